#pragma once

#include <cstddef>

#include "Runtime/Strings/StringView.h"

// The length of the longest prefix of `text` of at most `maxBytes` bytes that
// does not end inside a UTF-8 sequence. Text that is not valid UTF-8 around
// the cut is cut at `maxBytes`.
size_t UTF8CutLength(StringView text, size_t maxBytes);
