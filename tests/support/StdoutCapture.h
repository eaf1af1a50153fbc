#pragma once

#include <string>

// Sends the process's standard output (descriptor 1, and so stdout) to a
// temporary file for the life of the object; Finish() restores it and
// returns what was written.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::string Finish();

 private:
  void Restore();

  std::wstring path_;
  int savedDescriptor_ = -1;
  int fileDescriptor_ = -1;
};
