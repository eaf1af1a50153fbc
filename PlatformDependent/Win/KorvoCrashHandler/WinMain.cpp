/*
 * Hands the wide command line to CrashHandlerMain and returns its result.
 */
#include <windows.h>

#include "PlatformDependent/Win/KorvoCrashHandler/CrashHandlerMain.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return CrashHandlerMain(GetCommandLineW()); }
