#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Runtime/Strings/EngineString.h"

// printf-style formatting into a new string (kMemGeneral). Text beyond
// kFormatBufferSize - 1 characters is cut.
inline constexpr size_t kFormatBufferSize = 10240;
EngineString FormatToEngineString(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// A new string (kMemGeneral) with 'A' to 'Z' lowered.
EngineString ToLowerASCII(StringView text);

// ASCII case-insensitive: the lowered unsigned byte difference at the first
// difference, 0 when equal.
int CompareCStringsNoCase(const char* a, const char* b);

// Whether text ends with suffix: byte for byte, or ASCII case-insensitive.
bool EndsWith(StringView text, const char* suffix);
bool EndsWithNoCase(StringView text, const char* suffix);

// Leading blanks (space, 9 to 13), one optional sign, then decimal digits.
// The low 32 bits of the value are returned; overflow wraps.
int32_t StringToInt(StringView text);

// Up to 16 hex digits into 8 bytes, high nibble first. Non-hex characters,
// and the digits missing past the text's end, count as 0.
void HexStringToBytes(StringView text, uint8_t out[8]);

// Two lower-case hex digits per byte, high nibble first (kMemGeneral).
EngineString BytesToHexString(const uint8_t* bytes, size_t count);

// Replaces every occurrence of from; text inserted by a replacement is never
// searched again. An empty from changes nothing.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);
void ReplaceAll(std::wstring& text, std::wstring_view from, std::wstring_view to);
