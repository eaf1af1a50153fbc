#pragma once

#include <cstddef>
#include <cstdint>

#include "PlatformDependent/Win/KorvoCrashHandler/Walk/CallstackEntry.h"

// The text lines of the stack walker's base class, each cut at 1023
// characters.

inline constexpr size_t kWalkerLineCapacity = 1024;
using WalkerLine = char[kWalkerLineCapacity];

// "SymInit: ..." with the search path read back, the options and the user.
void FormatSymbolsInitializedLine(WalkerLine& line, const char* searchPath, uint32_t symbolOptions,
                                  const char* userName);
// "OS-Version: ..." from the first IsOsVersionAtLeast probe that matches,
// probed once per process; false when none does.
bool FormatOsVersionLine(WalkerLine& line);
// One module's line; the file version is left out when it is 0.
void FormatModuleLine(WalkerLine& line, const char* imagePath, const char* moduleName, uint64_t base, uint32_t size,
                      uint32_t result, const char* symbolType, const char* pdbName, uint64_t fileVersion);
// The line of a frame (types 0 and 1 with a pc); fills in the names the
// line shows, in the record itself. False for other entries.
bool FormatCallstackLine(uint32_t type, CallstackEntry& entry, WalkerLine& line);
void FormatDbgHelpErrorLine(WalkerLine& line, const char* function, uint32_t error, uint64_t address);
