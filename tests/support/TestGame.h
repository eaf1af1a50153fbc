#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestFolder.h"

// How the test game starts its handler.
struct HandlerOptions {
  uint64_t recordAddress = 0;
  std::vector<std::wstring> extraArguments;
  // Off unless a test is about uploads, so nothing leaves the machine.
  bool crashReporting = false;
};

// What a game does around its crash handler: it creates the crash, response
// and termination events for its process id, starts the handler attached to
// itself with a pipe as the handler's standard input, and writes messages
// into that pipe. The handler runs with the log folder, TEMP, TMP and the
// cloud reports' root inside a test folder of its own.
class TestGame {
 public:
  // Long enough for a slow machine; a test that waits this long has failed.
  static constexpr DWORD kPatienceMs = 60000;

  // The game is this process unless the id of another one is given.
  explicit TestGame(uint32_t gamePid = GetCurrentProcessId());
  ~TestGame();
  TestGame(const TestGame&) = delete;
  TestGame& operator=(const TestGame&) = delete;

  uint32_t pid() const { return pid_; }
  const TestFolder& folder() const { return folder_; }
  // The handler's (and its upload copy's) cache of cloud reports, in the
  // test folder.
  std::wstring CachedReportsFolder() const;
  // Added to the handler's environment when it starts.
  void SetHandlerEnvironment(const std::wstring& name, const std::wstring& value) { environment_[name] = value; }
  // The handler program to start, in place of the one beside the tests.
  void SetHandlerProgram(const std::wstring& path) { program_ = path; }
  ChildProcess& handler() { return handler_; }
  HANDLE responseEvent() const { return response_; }

  // "--attach <pid> <address>" and the extra arguments.
  bool StartHandler(const HandlerOptions& options = HandlerOptions());
  // The handler with exactly these arguments; its standard input is the
  // pipe, or nothing at all when `withPipe` is false.
  bool StartHandlerWithArguments(const std::vector<std::wstring>& arguments, bool withPipe = true);

  // False once the handler has stopped reading.
  bool Send(const std::vector<std::string>& strings);
  bool SendRaw(const std::string& bytes);
  // Waits until the handler printed the payload line of this message, the
  // first time it did.
  bool WaitUntilHandled(const std::vector<std::string>& strings);
  // Sends a command that changes nothing and waits until the handler has
  // handled it, so every message sent before has been handled.
  bool Sync();
  void ClosePipe() { handler_.CloseInput(); }

  void SignalCrash() { SetEvent(crash_); }
  void SignalTerminate() { SetEvent(terminate_); }

  bool WaitForOutput(const std::string& text) { return handler_.WaitForOutput(text, kPatienceMs); }
  // The handler's full exit code once it ended (ended by force when it
  // outlives the patience).
  uint32_t WaitForExit();
  std::string Output() { return handler_.Output(); }
  // Once the handler has ended: waits for the programs it started (its
  // upload copy) to end. False when one outlives the patience.
  bool WaitForHandlerChildren();

 private:
  uint32_t pid_;
  TestFolder folder_;
  HANDLE crash_ = nullptr;
  HANDLE response_ = nullptr;
  HANDLE terminate_ = nullptr;
  unsigned syncCount_ = 0;
  std::map<std::wstring, std::wstring> environment_;
  std::wstring program_ = SiblingProgramPath(L"KorvoCrashHandler64.exe");
  ChildProcess handler_;
};

// "KorvoCrashHandler_<pid>" and its siblings.
std::wstring CrashEventName(const wchar_t* prefix, uint32_t pid);
