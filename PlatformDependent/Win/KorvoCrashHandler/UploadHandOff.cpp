#include "PlatformDependent/Win/KorvoCrashHandler/UploadHandOff.h"

// Nothing is pending before reports are cached, so there is no copy to start.
void LaunchUploadMode(int, wchar_t**, const CrashHandlerConfig&) {}
