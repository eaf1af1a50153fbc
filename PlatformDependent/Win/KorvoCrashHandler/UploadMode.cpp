/*
 * Ignores its arguments, uploads nothing and reports success.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/UploadMode.h"

#include "PlatformDependent/Win/KorvoCrashHandler/ExitCodes.h"

int RunUploadMode(int, wchar_t**) { return kExitSuccess; }
