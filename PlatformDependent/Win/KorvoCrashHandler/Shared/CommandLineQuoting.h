#pragma once

#include <string>

// `argument` in double quotes, escaped so that CommandLineToArgvW reads it
// back as exactly one argument, whatever quotes and backslashes it holds.
std::wstring QuoteCommandLineArgument(const std::wstring& argument);

// The same without the surrounding quotes, for text that goes inside a
// quoted stretch someone else opened and closes: every quote escaped.
// Backslashes at the end are left single; the closing quote that follows
// must double them.
std::wstring EscapeInsideQuotes(const std::wstring& argument);
