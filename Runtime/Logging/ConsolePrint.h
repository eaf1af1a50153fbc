#pragma once

#include <cstdarg>
#include <cstdint>

// Every line of text goes through ConsolePrintf: it is offered to the hook
// first and then written to standard output and flushed.

// Sees each formatted text with its length; returning false keeps that text
// off standard output.
using ConsolePrintHookFunction = bool (*)(int32_t logType, const char* text, int32_t length);
extern ConsolePrintHookFunction ConsolePrintHook;

inline constexpr int32_t kConsoleLogTypeDefault = 5;

void ConsolePrintf(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
void ConsolePrintfWithType(int32_t logType, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
// True once a print has taken its output stream; code that runs before the
// program is set up (the allocator's start-up) stays quiet until then.
bool ConsoleStreamIsSet();

// A format error prints nothing.
void ConsolePrintfV(int32_t logType, const char* format, va_list arguments) __attribute__((format(gnu_printf, 2, 0)));
