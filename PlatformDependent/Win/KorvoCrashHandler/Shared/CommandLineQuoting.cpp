#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CommandLineQuoting.h"

std::wstring EscapeInsideQuotes(const std::wstring& argument) {
  std::wstring escaped;
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes only escape when a quote follows them.
    const size_t written = c == L'"' ? 2 * backslashes + 1 : backslashes;
    escaped.append(written, L'\\');
    escaped.push_back(c);
    backslashes = 0;
  }
  escaped.append(backslashes, L'\\');
  return escaped;
}

std::wstring QuoteCommandLineArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"" + EscapeInsideQuotes(argument);
  // The closing quote must not be escaped by trailing backslashes.
  const size_t last = argument.find_last_not_of(L'\\');
  quoted.append(last == std::wstring::npos ? argument.size() : argument.size() - last - 1, L'\\');
  quoted.push_back(L'"');
  return quoted;
}
