/*
 * Formats, compares, parses and rewrites short pieces of text. Functions that produce an
 * EngineString give it the general label, while both ReplaceAll overloads edit a standard string
 * in place through one shared template. Parsing reports no errors: StringToInt stops at the first
 * character it cannot use, and the hex reader counts a bad digit as zero.
 */
#include "Runtime/Strings/StringOperations.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

EngineString FormatToEngineString(const char* format, ...) {
  char buffer[kFormatBufferSize];
  va_list arguments;
  va_start(arguments, format);
  int count = vsnprintf(buffer, sizeof(buffer), format, arguments);
  va_end(arguments);
  // vsnprintf returns the length the full text would have had, so a longer result is cut to what
  // the buffer holds; a negative count gives an empty string.
  size_t length = count < 0 ? 0 : std::min(static_cast<size_t>(count), sizeof(buffer) - 1);
  return EngineString(buffer, length, kMemGeneral);
}

EngineString ToLowerASCII(StringView text) {
  EngineString result(text, kMemGeneral);
  for (size_t i = 0; i < result.size(); ++i) result[i] = static_cast<char>(LowerASCII(result[i]));
  return result;
}

int CompareCStringsNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned x = LowerASCII(*a);
    unsigned y = LowerASCII(*b);
    // When one string is a prefix of the other, its terminator differs from the other's next
    // character, so the shorter sorts first.
    if (x != y || x == 0) return static_cast<int>(x) - static_cast<int>(y);
  }
}

bool EndsWith(StringView text, const char* suffix) {
  const size_t length = std::strlen(suffix);
  // The length test comes first because the subtraction would wrap for a text shorter than the
  // suffix.
  return text.length() >= length && std::memcmp(text.data() + text.length() - length, suffix, length) == 0;
}

bool EndsWithNoCase(StringView text, const char* suffix) {
  const size_t length = std::strlen(suffix);
  return text.length() >= length && StringView(text.data() + text.length() - length, length).CompareNoCase(suffix) == 0;
}

int32_t StringToInt(StringView text) {
  size_t i = 0;
  while (i < text.length() && (text[i] == ' ' || (text[i] >= 9 && text[i] <= 13))) ++i;
  bool negative = false;
  if (i < text.length() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t value = 0;
  for (; i < text.length() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  // Overflow wraps modulo 2^32, so "4294967297" gives 1. Negating while unsigned lets
  // "-2147483648" come out exactly.
  uint32_t low = static_cast<uint32_t>(value);
  return static_cast<int32_t>(negative ? 0u - low : low);
}

namespace {

uint8_t HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return 0;
}

template <typename Text, typename View>
void ReplaceAllIn(Text& text, View from, View to) {
  // An empty pattern would be found again after every insertion, and the loop would not end.
  if (from.empty()) return;
  // Searching resumes after the inserted text, so replacing "a" by "aa" does not match its own
  // output.
  for (size_t at = text.find(from); at != Text::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

void HexStringToBytes(StringView text, uint8_t out[8]) {
  // Missing digits read as zero: "1a2" gives 0x1a, 0x20 and then six zero bytes. Digits past the
  // sixteenth are ignored.
  auto digit = [&](size_t i) { return i < text.length() ? HexDigitValue(text[i]) : uint8_t{0}; };
  for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(digit(2 * i) << 4 | digit(2 * i + 1));
}

EngineString BytesToHexString(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  EngineString text(kMemGeneral);
  char* out = text.Reserve(2 * count);
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  // The digits were written beyond the recorded size; this sets the size and terminator without
  // moving the buffer, since the capacity is already there.
  text.Resize(2 * count);
  return text;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) { ReplaceAllIn(text, from, to); }

void ReplaceAll(std::wstring& text, std::wstring_view from, std::wstring_view to) { ReplaceAllIn(text, from, to); }
