/*
 * Builds the text of the progress window's title, first choosing the name and then joining and
 * cutting it.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Crash/ProgressDialogTitle.h"

namespace {

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

std::wstring ProgressDialogName(const std::wstring& executablePath, const std::wstring& name) {
  if (!name.empty()) return name;
  const size_t separator = executablePath.find_last_of(L"\\/");
  return separator == std::wstring::npos ? executablePath : executablePath.substr(separator + 1);
}

std::wstring ProgressDialogTitle(const std::wstring& name, const std::wstring& info) {
  std::wstring title = name + L" - " + info;
  if (title.size() >= kProgressDialogTitleCapacity) {
    // One place stays free for the terminating null, so 600 characters become 511, or 510 when the
    // cut splits a surrogate pair.
    title.resize(kProgressDialogTitleCapacity - 1);
    // Half a character would show as garbage.
    if (IsHighSurrogate(title.back())) title.pop_back();
  }
  return title;
}
