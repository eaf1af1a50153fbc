/*
 * Redirects descriptor 1 to a temporary file, and reads that file back in Finish. Finish and the
 * destructor both go through Restore, where a descriptor of -1 marks work already done.
 */
#include "tests/support/StdoutCapture.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>

StdoutCapture::StdoutCapture() {
  wchar_t folder[MAX_PATH];
  wchar_t file[MAX_PATH];
  if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"out", 0, file) == 0) return;
  path_ = file;
  fileDescriptor_ = _wopen(file, _O_RDWR | _O_BINARY | _O_TRUNC, _S_IREAD | _S_IWRITE);
  if (fileDescriptor_ < 0) return;
  // Text buffered earlier must go to the old output, or it would end up in the capture.
  fflush(stdout);
  savedDescriptor_ = _dup(1);
  _dup2(fileDescriptor_, 1);
}

StdoutCapture::~StdoutCapture() {
  Restore();
  if (fileDescriptor_ >= 0) _close(fileDescriptor_);
  if (!path_.empty()) DeleteFileW(path_.c_str());
}

std::string StdoutCapture::Finish() {
  Restore();
  std::string text;
  if (fileDescriptor_ < 0) return text;
  // Writes through descriptor 1 moved the shared file position.
  _lseek(fileDescriptor_, 0, SEEK_SET);
  char chunk[4096];
  for (int n; (n = _read(fileDescriptor_, chunk, sizeof(chunk))) > 0;) text.append(chunk, n);
  _close(fileDescriptor_);
  fileDescriptor_ = -1;
  return text;
}

void StdoutCapture::Restore() {
  if (savedDescriptor_ < 0) return;
  // Flushed while descriptor 1 still leads to the file, so buffered text is captured.
  fflush(stdout);
  _dup2(savedDescriptor_, 1);
  _close(savedDescriptor_);
  savedDescriptor_ = -1;
}
