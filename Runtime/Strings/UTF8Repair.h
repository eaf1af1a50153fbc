#pragma once

#include <string>

#include "Runtime/Strings/StringView.h"

// `text` with every ill-formed UTF-8 sequence (a stray byte, a cut
// sequence, an overlong form, a surrogate, a code point past U+10FFFF)
// replaced by U+FFFD, one replacement per maximal ill-formed subpart.
// Well-formed text comes back unchanged.
std::string ReplaceInvalidUTF8(StringView text);
