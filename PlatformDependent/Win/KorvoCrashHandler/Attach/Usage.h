#pragma once

// Prints the attach-mode usage line and returns kExitUsageError.
int PrintUsage(const wchar_t* programPath);
