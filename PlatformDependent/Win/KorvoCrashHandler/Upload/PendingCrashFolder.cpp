/*
 * Derives both paths from the temporary folder on each call; nothing here creates the folder.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/PendingCrashFolder.h"

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashFileUtilities.h"

std::wstring GetPendingCrashFolder() { return GetTempDir() + L"KorvoPXMCrashes\\"; }

std::wstring GetFallbackHeaderPath() { return GetPendingCrashFolder() + L".header"; }
