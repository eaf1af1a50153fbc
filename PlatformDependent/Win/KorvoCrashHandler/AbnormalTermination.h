#pragma once

#include <cstdint>

// Switches off the system's critical-error and fault dialogs and installs
// the C runtime failure handlers below.
void InstallAbnormalTerminationHandlers();

// Each prints one line and ends the process at once: no cleanup runs.
void OnInvalidParameter(const wchar_t* expression, const wchar_t* function, const wchar_t* file, unsigned int line,
                        uintptr_t reserved);
void OnAbortSignal(int signal);
