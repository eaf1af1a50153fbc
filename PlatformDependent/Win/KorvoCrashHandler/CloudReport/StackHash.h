#pragma once

#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CrashReport.h"
#include "Runtime/Strings/EngineString.h"

// A fingerprint of where the crash happened: 64 lower-case hex digits of the
// SHA-256 over the native frames under the root of every crashed thread in
// `native_crash`. Only module identity and module-relative addresses go in,
// so the value does not change with load addresses. 64 zeros when no frame
// counts.
EngineString ComputeStackHash(const CrashReport& report);
