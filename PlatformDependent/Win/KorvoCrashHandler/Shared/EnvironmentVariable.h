#pragma once

#include <string>

// The value of an environment variable; empty when it is not set.
std::wstring GetEnvironmentVariableText(const wchar_t* name);
