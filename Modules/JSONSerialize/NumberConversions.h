#pragma once

// Conversions the JSON reader applies when a member's number or text does
// not match its target type. Every input has a defined result.

#include <cstdint>

#include "Runtime/Strings/StringView.h"

// Truncates toward zero; values beyond the 64-bit range saturate and NaN
// gives 0.
int64_t TruncateToInt64(double value);

// As TruncateToInt64 for negative values, whose two's complement is kept
// (-1 gives all bits set); non-negative values use the whole unsigned range,
// saturating above it.
uint64_t TruncateToUInt64(double value);

// Skips spaces and bytes 9 to 13, takes one optional sign, then accumulates
// decimal digits in 64 bits (wrapping), negated for '-'.
uint64_t ParseDecimalUInt64(StringView text);
