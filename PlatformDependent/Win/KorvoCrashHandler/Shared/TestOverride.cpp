#include "PlatformDependent/Win/KorvoCrashHandler/Shared/TestOverride.h"

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/EnvironmentVariable.h"

std::wstring TestOverride(const wchar_t* name) {
#if defined(KORVO_TEST_OVERRIDES) && KORVO_TEST_OVERRIDES
  return GetEnvironmentVariableText(name);
#else
  static_cast<void>(name);
  return std::wstring();
#endif
}
