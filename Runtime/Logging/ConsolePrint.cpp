#include "Runtime/Logging/ConsolePrint.h"

#include <cstdio>

#include "Runtime/Logging/FormattedLine.h"

ConsolePrintHookFunction ConsolePrintHook = nullptr;

namespace {

// Looked up on the first print and kept: a console set up later takes over
// the same stream object.
FILE* ConsoleStream = nullptr;

}  // namespace

void ConsolePrintfV(int32_t logType, const char* format, va_list arguments) {
  WithFormattedLine(format, arguments, [logType](const char* text, int length) {
    if (ConsolePrintHook && !ConsolePrintHook(logType, text, length)) return;
    if (!ConsoleStream) ConsoleStream = stdout;
    if (!ConsoleStream) return;
    fputs(text, ConsoleStream);
    fflush(ConsoleStream);
  });
}

bool ConsoleStreamIsSet() { return ConsoleStream != nullptr; }

void ConsolePrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  ConsolePrintfV(kConsoleLogTypeDefault, format, arguments);
  va_end(arguments);
}

void ConsolePrintfWithType(int32_t logType, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  ConsolePrintfV(logType, format, arguments);
  va_end(arguments);
}
