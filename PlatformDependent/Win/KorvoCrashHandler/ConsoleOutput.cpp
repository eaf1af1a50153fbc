#include "PlatformDependent/Win/KorvoCrashHandler/ConsoleOutput.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

void OpenConsoleForOutput() {
  if (!AllocConsole()) return;
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!output || output == INVALID_HANDLE_VALUE) return;
  int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(output), _O_TEXT);
  if (descriptor < 0) return;
  FILE* stream = _fdopen(descriptor, "w");
  if (!stream) return;
  setvbuf(stream, nullptr, _IONBF, 1);
  // The standard-output object itself takes over the stream, so everything
  // that already holds stdout writes to the console.
  *stdout = *stream;
}
