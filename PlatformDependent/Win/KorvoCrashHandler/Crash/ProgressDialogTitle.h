#pragma once

#include <cstddef>
#include <string>

// Characters the window title holds, its terminating null included.
constexpr size_t kProgressDialogTitleCapacity = 512;

// The name the title shows: the game's own, or else the file name of its
// executable (the whole path when it has no separator).
std::wstring ProgressDialogName(const std::wstring& executablePath, const std::wstring& name);

// "<name> - <info>", cut to the title's capacity so that a long name or info
// text from the game cannot overflow it.
std::wstring ProgressDialogTitle(const std::wstring& name, const std::wstring& info);
