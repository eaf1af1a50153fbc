#pragma once

#include <string>

// `argument` in double quotes, escaped so that CommandLineToArgvW reads it
// back as exactly one argument, whatever quotes and backslashes it holds.
std::wstring QuoteCommandLineArgument(const std::wstring& argument);
