#pragma once

#include "PlatformDependent/Win/KorvoCrashHandler/CloudReport/CrashReport.h"
#include "Runtime/Strings/EngineString.h"

// The report's JSON text for the reports service: one compact object whose
// members follow the order of CrashReport::Transfer. The managed-exception,
// native-crash and ANR sections appear only when their flags are set. Empty
// only when the JSON layer cannot render the document.
EngineString SerializeCrashReport(const CrashReport& report);

// Fills `report` from a JSON text, member by member, with the reader's
// conversions; whatever is missing or does not parse keeps its value.
void ReadCrashReport(const char* json, CrashReport& report);
