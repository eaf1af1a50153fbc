/*
 * Prints the arguments attach mode expects and returns the usage exit code, so a caller can return
 * this call's result directly.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Attach/Usage.h"

#include <string>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/ExitCodes.h"
#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Strings/StringConversions.h"

int PrintUsage(const wchar_t* programPath) {
  // A null program path is printed as an empty name.
  std::string path = programPath ? StdWideToUTF8(programPath) : std::string();
  ConsolePrintf("Usage: %s <process ID> <shared region address>\n", path.c_str());
  return kExitUsageError;
}
