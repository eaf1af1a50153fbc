#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CommandLineOptions.h"

#include <cwchar>

bool RemoveOption(int& count, wchar_t** arguments, const wchar_t* option) {
  int kept = count > 0 ? 1 : 0;
  for (int i = 1; i < count; ++i) {
    if (_wcsicmp(arguments[i], option) != 0) arguments[kept++] = arguments[i];
  }
  bool removed = kept != count;
  count = kept;
  return removed;
}
