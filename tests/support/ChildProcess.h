#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// A program started by a test: its standard output and error are collected
// as they arrive, and its full 32-bit exit code can be read.
class ChildProcess {
 public:
  static constexpr uint32_t kTimedOutExitCode = 0xDEADDEAD;

  struct Options {
    std::wstring commandLine;  // program path first, quoted as needed
    // Set on top of this process's environment.
    std::map<std::wstring, std::wstring> environment;
    // Given to the child as its standard input. Null hands it no input at all.
    HANDLE input = nullptr;
  };

  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Start(const Options& options);

  uint32_t pid() const { return pid_; }
  HANDLE handle() const { return process_; }

  // Waits until the output holds `text` (line ends as "\n"). False when the
  // child ended without printing it, or after a long safety limit.
  bool WaitForOutput(const std::string& text);
  // Waits for the child to end and its output to be read; the exit code.
  // A child still running after a long safety limit is ended with
  // kTimedOutExitCode.
  uint32_t WaitForExit();
  std::string Output();

 private:
  void CollectOutput();

  HANDLE process_ = nullptr;
  uint32_t pid_ = 0;
  HANDLE outputRead_ = nullptr;
  std::thread collector_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  bool outputEnded_ = false;
};

// The directory of the running test program, where the handler and the
// support programs are built.
std::wstring ProgramDirectory();

// "path" in quotes, for a command line.
std::wstring Quoted(const std::wstring& text);
