#pragma once

#include <cstdint>

#include "Runtime/Strings/EngineString.h"

// The system's text for a Windows error code, as the system words it
// (trailing line break included); "Unknown error [code]" when it has none.
EngineString Win32ErrorToString(uint32_t code);
