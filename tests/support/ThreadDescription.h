#pragma once

#include <windows.h>

#include <string>

// The name a thread was given for debuggers; empty when it has none.
std::wstring ThreadDescription(HANDLE thread);
