/*
 * Replaces the contents of an open file without creating a second one, and tries to put the old
 * text back when that fails. The caller supplies both texts and the function that writes them.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/InPlaceRewrite.h"

#include "Runtime/Logging/ConsolePrint.h"

namespace {

bool WriteFromStart(HANDLE file, StringView text, WriteBytesFunction write, size_t* written) {
  *written = 0;
  const LARGE_INTEGER start{};
  // The file is cut only after a full write. Without the cut, 80 bytes written over 100 would
  // leave the last 20 old bytes behind.
  return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && write(file, text.data(), text.size(), written) &&
         SetEndOfFile(file);
}

}  // namespace

bool RewriteInPlace(HANDLE file, StringView text, StringView original, const char* path, WriteBytesFunction write) {
  size_t written = 0;
  if (WriteFromStart(file, text, write, &written)) {
    FlushFileBuffers(file);
    return true;
  }
  // Read before the restore, whose own calls could replace it.
  const DWORD error = GetLastError();
  // The original text already had its room on the disk, so it fits again
  // where the longer text did not.
  size_t restored = 0;
  const bool restoredWhole = WriteFromStart(file, original, write, &restored);
  if (restoredWhole) FlushFileBuffers(file);
  ConsolePrintf("PXM: Failed to rewrite \"%s\" (error %lu, %zu of %zu bytes written), %s\n", path,
                static_cast<unsigned long>(error), written, text.size(),
                restoredWhole ? "original text restored" : "original text not restored");
  return false;
}
