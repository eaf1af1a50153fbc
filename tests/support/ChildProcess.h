#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// A Windows program started by a test: its standard output is captured
// through a pipe (read on a thread of its own so the child never blocks),
// its standard input is a pipe the test writes, a handle the test gives, or
// nothing, and its full 32-bit exit code is read with GetExitCodeProcess. A
// child still running when the object dies is terminated.
class ChildProcess {
 public:
  struct Options {
    std::vector<std::wstring> arguments;             // quoted where needed
    std::map<std::wstring, std::wstring> environment;  // added to (or replacing in) the test's own
    // A pipe that WriteInput and CloseInput feed.
    bool pipeStandardInput = false;
    // Without the pipe: this handle (duplicated for the child) is its
    // standard input; null gives it none at all.
    HANDLE standardInput = nullptr;
  };

  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Returns false (with startError()) when the process could not be started.
  bool Start(const std::wstring& program, const Options& options);

  bool WriteInput(const void* data, size_t size);
  void CloseInput();

  // True when the process ended within the time; the output is then complete.
  bool Wait(DWORD milliseconds);
  // True when the output holds text within the time.
  bool WaitForOutput(const std::string& text, DWORD milliseconds);
  void Terminate(uint32_t exitCode);

  uint32_t exitCode() const { return exitCode_; }
  DWORD startError() const { return startError_; }
  DWORD processId() const { return processId_; }
  HANDLE process() const { return process_; }
  // Standard output so far, with the text-mode "\r\n" turned into "\n".
  std::string Output();

 private:
  static DWORD WINAPI ReadOutputThread(void* self);
  void ReadOutput();
  void CloseHandles();

  HANDLE process_ = nullptr;
  HANDLE outputRead_ = nullptr;
  HANDLE inputWrite_ = nullptr;
  DWORD processId_ = 0;
  DWORD startError_ = 0;
  uint32_t exitCode_ = STILL_ACTIVE;
  HANDLE reader_ = nullptr;
  std::mutex mutex_;
  std::condition_variable outputChanged_;
  std::string output_;
  bool outputEnded_ = false;
};

// The command-line form of one argument as CommandLineToArgvW reads it back:
// quoted only when it is empty or holds blanks or quotes.
std::wstring QuoteArgument(const std::wstring& argument);

// A program beside the running test program (in build/windows/bin).
std::wstring SiblingProgramPath(const wchar_t* fileName);

struct ProgramRun {
  bool started = false;
  bool exited = false;
  uint32_t exitCode = 0;
  std::string output;
};

// Starts program, waits for it to end (terminating it after the time) and
// returns its output and exit code.
ProgramRun RunProgram(const std::wstring& program, const ChildProcess::Options& options,
                      DWORD milliseconds = 60000);
