#include "PlatformDependent/Win/KorvoCrashHandler/CommandLineQuoting.h"

std::wstring QuoteCommandLineArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes only escape when a quote follows them.
    const size_t written = c == L'"' ? 2 * backslashes + 1 : backslashes;
    quoted.append(written, L'\\');
    quoted.push_back(c);
    backslashes = 0;
  }
  // The closing quote must not be escaped by trailing backslashes.
  quoted.append(2 * backslashes, L'\\');
  quoted.push_back(L'"');
  return quoted;
}
