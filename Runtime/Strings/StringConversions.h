#pragma once

#include <string>
#include <string_view>

#include "Runtime/Strings/EngineString.h"

// UTF-8 <-> UTF-16 through the platform (code page 65001, no flags). Empty
// input or a conversion the platform rejects clears the target.
void ConvertUTF8ToWide(StringView text, EngineWString& out);
void ConvertWideToMultiByte(WideStringView text, EngineString& out, unsigned codePage);

EngineString WideToEngineString(const wchar_t* text);
EngineWString EngineStringToWide(const EngineString& text);

std::string StdWideToUTF8(std::wstring_view text);
std::wstring StdUTF8ToWide(std::string_view text);
