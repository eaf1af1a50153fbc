#pragma once

#include <string>

// Where crash-metrics files wait for upload mode:
// "<temporary folder>KorvoPXMCrashes\", ending with a separator.
std::wstring GetPendingCrashFolder();

// The fallback header in that folder, "<pending folder>.header".
std::wstring GetFallbackHeaderPath();
