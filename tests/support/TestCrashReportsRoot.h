#pragma once

#include <string>

// The cloud reports' root for the handler code running inside this test
// process. The handler works the root out once per process, so every test
// that caches or uploads in-process shares this one folder, set before its
// first use; each such test empties the cache folder first.
const std::wstring& UseTestCrashReportsRoot();
