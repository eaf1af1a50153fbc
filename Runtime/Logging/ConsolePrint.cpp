#include "Runtime/Logging/ConsolePrint.h"

#include <atomic>
#include <cstdio>

#include "Runtime/Logging/FormattedLine.h"

ConsolePrintHookFunction ConsolePrintHook = nullptr;

namespace {

// Looked up on the first print and kept: a console set up later takes over
// the same stream object. Threads printing for the first time at once agree
// on one stream.
std::atomic<FILE*> ConsoleStream{nullptr};

FILE* Stream() {
  FILE* stream = ConsoleStream.load(std::memory_order_acquire);
  if (stream) return stream;
  FILE* expected = nullptr;
  ConsoleStream.compare_exchange_strong(expected, stdout, std::memory_order_acq_rel);
  return ConsoleStream.load(std::memory_order_acquire);
}

}  // namespace

void ConsolePrintfV(int32_t logType, const char* format, va_list arguments) {
  WithFormattedLine(format, arguments, [logType](const char* text, int length) {
    if (ConsolePrintHook && !ConsolePrintHook(logType, text, length)) return;
    FILE* stream = Stream();
    if (!stream) return;
    fputs(text, stream);
    fflush(stream);
  });
}

bool ConsoleStreamIsSet() { return ConsoleStream.load(std::memory_order_acquire) != nullptr; }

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
