#pragma once

// The demonstration of one crash: a test game crashes, the handler attached
// to it writes the crash folder into `folder`\crashes, and what the handler
// printed is shown and kept in `folder`\handler.log.
int RunCrashDemo(const wchar_t* folder);
