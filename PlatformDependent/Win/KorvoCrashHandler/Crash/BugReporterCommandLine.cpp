#include "PlatformDependent/Win/KorvoCrashHandler/Crash/BugReporterCommandLine.h"

#include "Runtime/Strings/StringConversions.h"

std::wstring BuildBugReporterCommandLine(const std::string& commandTemplate, const CrashHandlerConfig&,
                                         const std::vector<std::wstring>&, const std::string&, const std::string&) {
  return StdUTF8ToWide(commandTemplate);
}
