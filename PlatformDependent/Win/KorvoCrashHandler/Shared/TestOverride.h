#pragma once

#include <string>

// A test build (the KORVO_TEST_OVERRIDES option in CMake) lets the
// environment variable `name` replace a setting, which is how the tests and
// the demo point the handler at their own folders and receiver. Any other
// build reads no variable and always gets an empty text, so no process that
// starts a game decides where the user's reports go.
std::wstring TestOverride(const wchar_t* name);
