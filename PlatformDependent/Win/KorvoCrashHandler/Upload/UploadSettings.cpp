#include "PlatformDependent/Win/KorvoCrashHandler/Upload/UploadSettings.h"

#include <string>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/TestOverride.h"
#include "Runtime/Strings/StringConversions.h"

#ifndef KORVO_REPORTS_BASE_URL
#error "KORVO_REPORTS_BASE_URL must be set by the build"
#endif
#ifndef KORVO_EVENTS_URL
#error "KORVO_EVENTS_URL must be set by the build"
#endif

namespace {

// An empty override counts as none, so a variable set to nothing cannot blank the address.
EngineString SettingWithTestOverride(const wchar_t* name, const char* builtIn) {
  const std::wstring value = TestOverride(name);
  if (value.empty()) return EngineString(builtIn);
  return EngineString(StdWideToUTF8(value), kMemGeneral);
}

}  // namespace

const EngineString& ReportsBaseUrl() {
  // The static is filled on the first call, so a later change of the environment has no effect.
  static const EngineString url = SettingWithTestOverride(L"KORVO_REPORTS_BASE_URL", KORVO_REPORTS_BASE_URL);
  return url;
}

const EngineString& DefaultEventsUrl() {
  static const EngineString url = SettingWithTestOverride(L"KORVO_EVENTS_URL", KORVO_EVENTS_URL);
  return url;
}
