#pragma once

// Removes every argument after the program path that equals option, compared
// case-insensitively as a whole argument. The array is compacted in place and
// count updated; returns whether the option was present.
bool RemoveOption(int& count, wchar_t** arguments, const wchar_t* option);
