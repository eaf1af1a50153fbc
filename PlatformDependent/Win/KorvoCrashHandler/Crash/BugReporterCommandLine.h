#pragma once

#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Attach/CrashHandlerConfig.h"

// The bug reporter's command line from the game's template. Its tokens are
// not expanded yet: the template is used as it stands.
std::wstring BuildBugReporterCommandLine(const std::string& commandTemplate, const CrashHandlerConfig& config,
                                         const std::vector<std::wstring>& reportFiles, const std::string& crashHash,
                                         const std::string& clientReportId);
