#pragma once

#include <malloc.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Formats one line and hands it to sink(text, length). Lines that fit
// kFormattedLineStackSize with their terminator stay on the stack; a
// format error calls nothing.
inline constexpr size_t kFormattedLineStackSize = 2000;

template <typename Sink>
void WithFormattedLine(const char* format, va_list arguments, Sink&& sink) {
  va_list counting;
  va_copy(counting, arguments);
  int length = vsnprintf(nullptr, 0, format, counting);
  va_end(counting);
  if (length < 0) return;
  size_t size = static_cast<size_t>(length) + 1;
  char stackBuffer[kFormattedLineStackSize];
  char* buffer = size < kFormattedLineStackSize ? stackBuffer : static_cast<char*>(_aligned_malloc(size, 16));
  vsnprintf(buffer, size, format, arguments);
  sink(static_cast<const char*>(buffer), length);
  if (buffer != stackBuffer) _aligned_free(buffer);
}
