#include "Runtime/Strings/UTF8Repair.h"

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

struct SequenceShape {
  int length;  // 0: not a lead byte
  unsigned char secondLow;
  unsigned char secondHigh;
};

// The well-formed sequences by their lead byte; the second byte's range
// rules out overlong forms, surrogates and code points past U+10FFFF.
SequenceShape ShapeOf(unsigned char lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string ReplaceInvalidUTF8(StringView text) {
  std::string result;
  result.reserve(text.length());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.length();
  size_t i = 0;
  while (i < size) {
    const SequenceShape shape = ShapeOf(bytes[i]);
    if (shape.length == 0) {
      result += kReplacement;
      ++i;
      continue;
    }
    // Take the lead byte and every byte that may follow it so far.
    size_t taken = 1;
    while (static_cast<int>(taken) < shape.length && i + taken < size) {
      const unsigned char next = bytes[i + taken];
      const unsigned char low = taken == 1 ? shape.secondLow : 0x80;
      const unsigned char high = taken == 1 ? shape.secondHigh : 0xBF;
      if (next < low || next > high) break;
      ++taken;
    }
    if (static_cast<int>(taken) == shape.length) {
      result.append(text.data() + i, taken);
    } else {
      result += kReplacement;
    }
    i += taken;
  }
  return result;
}
