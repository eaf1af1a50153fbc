#include "Runtime/Strings/UTF8Cut.h"

namespace {

constexpr size_t kMaxContinuationBytes = 3;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

size_t UTF8CutLength(StringView text, size_t maxBytes) {
  if (text.length() <= maxBytes) return text.length();
  // The byte at `cut` is the first one left out; when it continues a
  // sequence, the sequence's lead byte goes too.
  size_t cut = maxBytes;
  while (cut > 0 && maxBytes - cut < kMaxContinuationBytes && IsContinuationByte(text[cut])) --cut;
  return IsContinuationByte(text[cut]) ? maxBytes : cut;
}
