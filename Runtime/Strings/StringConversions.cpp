/*
 * Converts between UTF-8 or another code page and UTF-16 with the Windows conversion calls. Each
 * conversion calls the platform twice: once with no buffer to learn the length, then again to fill
 * a target of exactly that size. The EngineString versions write into a caller's string and can
 * reuse its block, while the standard-string versions return a new string and give an empty one on
 * failure.
 */
#include "Runtime/Strings/StringConversions.h"

#include <windows.h>

#include <climits>

namespace {

template <typename CharT>
void ClearConversionTarget(BasicEngineString<CharT>& out) {
  if (out.kind() != BasicEngineString<CharT>::Kind::Invalid) out.Clear();
}

// The platform writes into the buffer, so it must be one the string owns.
template <typename CharT>
CharT* PrepareConversionTarget(BasicEngineString<CharT>& out, int length) {
  // Replaces the borrowed buffer with an owned copy under the same label, so the conversion cannot
  // write into memory belonging to someone else.
  if (out.kind() == BasicEngineString<CharT>::Kind::External) out = BasicEngineString<CharT>(out.view(), out.label());
  // Also places the terminator, which the platform does not add when it is given an explicit input
  // length.
  out.Resize(static_cast<size_t>(length));
  return out.data();
}

}  // namespace

void ConvertUTF8ToWide(StringView text, EngineWString& out) {
  if (out.kind() == EngineWString::Kind::Invalid) return;
  // The platform takes int lengths, so longer input is treated as empty and clears the target
  // rather than being cut by the cast.
  int inputLength = text.length() <= INT_MAX ? static_cast<int>(text.length()) : 0;
  int length = inputLength > 0 ? MultiByteToWideChar(CP_UTF8, 0, text.data(), inputLength, nullptr, 0) : 0;
  if (length <= 0) {
    ClearConversionTarget(out);
    return;
  }
  MultiByteToWideChar(CP_UTF8, 0, text.data(), inputLength, PrepareConversionTarget(out, length), length);
}

void ConvertWideToMultiByte(WideStringView text, EngineString& out, unsigned codePage) {
  if (out.kind() == EngineString::Kind::Invalid) return;
  int inputLength = text.length() <= INT_MAX ? static_cast<int>(text.length()) : 0;
  int length = inputLength > 0
                   ? WideCharToMultiByte(codePage, 0, text.data(), inputLength, nullptr, 0, nullptr, nullptr)
                   : 0;
  if (length <= 0) {
    ClearConversionTarget(out);
    return;
  }
  // The length must match the measuring call above, so the text, code page and flags are the same
  // in both.
  WideCharToMultiByte(codePage, 0, text.data(), inputLength, PrepareConversionTarget(out, length), length, nullptr,
                      nullptr);
}

EngineString WideToEngineString(const wchar_t* text) {
  EngineString result(kMemGeneral);
  ConvertWideToMultiByte(WideStringView(text), result, CP_UTF8);
  return result;
}

EngineWString EngineStringToWide(const EngineString& text) {
  EngineWString result(kMemGeneral);
  ConvertUTF8ToWide(text.view(), result);
  return result;
}

std::string StdWideToUTF8(std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  int inputLength = static_cast<int>(text.size());
  // Lengths count code units, not characters: one wide unit for U+00E9 needs 2 bytes here. The
  // last two arguments must be null for CP_UTF8.
  int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), inputLength, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string result(static_cast<size_t>(length), '\0');
  // A count that differs from the measured one means the buffer was not filled as planned, so
  // nothing partial is returned.
  if (WideCharToMultiByte(CP_UTF8, 0, text.data(), inputLength, result.data(), length, nullptr, nullptr) != length)
    return {};
  return result;
}

std::wstring StdUTF8ToWide(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  int inputLength = static_cast<int>(text.size());
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), inputLength, nullptr, 0);
  if (length <= 0) return {};
  std::wstring result(static_cast<size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, text.data(), inputLength, result.data(), length) != length) return {};
  return result;
}
