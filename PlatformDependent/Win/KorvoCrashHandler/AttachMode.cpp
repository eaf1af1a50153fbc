/*
 * Accepts exactly three arguments, program path included; any other count returns what PrintUsage
 * returns.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/AttachMode.h"

#include "PlatformDependent/Win/KorvoCrashHandler/ExitCodes.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Usage.h"

int RunAttachMode(int count, wchar_t** arguments) {
  if (count != 3) return PrintUsage(arguments[0]);
  return kExitSuccess;
}
