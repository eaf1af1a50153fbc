#pragma once

#include "Runtime/Strings/EngineString.h"

// Where uploads go. The built-in values come from the build
// (KORVO_REPORTS_BASE_URL and KORVO_EVENTS_URL in CMake); in a test build
// the environment variables of the same names replace them (TestOverride.h).

// The reports API's base address, without a trailing "/".
const EngineString& ReportsBaseUrl();
// The crash-metrics events endpoint used when upload mode is given none.
const EngineString& DefaultEventsUrl();
