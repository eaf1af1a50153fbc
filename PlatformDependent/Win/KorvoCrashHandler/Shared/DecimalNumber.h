#pragma once

#include <cstdint>

// Reads a number the way the game and the command line send them: decimal
// digits only, no sign and no blanks. An empty text is 0. Any other
// character, or a value that would pass `limit`, fails and leaves `value`
// alone.
template <typename CharT>
bool ParseDecimal(const CharT* text, uint64_t limit, uint64_t* value) {
  uint64_t result = 0;
  for (; *text != 0; ++text) {
    if (*text < '0' || *text > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(*text - '0');
    if (result > limit / 10 || result * 10 > limit - digit) return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}
