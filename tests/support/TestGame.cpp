#include "tests/support/TestGame.h"

#include "tests/support/MessageFrames.h"

std::wstring CrashEventName(const wchar_t* prefix, uint32_t pid) { return prefix + std::to_wstring(pid); }

TestGame::TestGame(uint32_t gamePid) : pid_(gamePid) {
  crash_ = CreateEventW(nullptr, FALSE, FALSE, CrashEventName(L"KorvoCrashHandler_", pid_).c_str());
  response_ = CreateEventW(nullptr, FALSE, FALSE, CrashEventName(L"KorvoCrashHandlerResp_", pid_).c_str());
  terminate_ = CreateEventW(nullptr, FALSE, FALSE, CrashEventName(L"KorvoCrashHandlerTerm_", pid_).c_str());
}

TestGame::~TestGame() {
  ClosePipe();
  // The handler must be gone before its folder is removed.
  handler_.WaitForExit();
  for (HANDLE event : {crash_, response_, terminate_}) {
    if (event != nullptr) CloseHandle(event);
  }
}

bool TestGame::StartHandler(const HandlerOptions& options) {
  std::wstring arguments = L"--attach " + std::to_wstring(pid_) + L" " + std::to_wstring(options.recordAddress);
  for (const std::wstring& extra : options.extraArguments) arguments += L" " + extra;
  if (!StartHandlerWithArguments(arguments)) return false;
  return options.crashReporting || Send({"SetCrashReportingEnabled", "false"});
}

bool TestGame::StartHandlerWithArguments(const std::wstring& arguments, bool withPipe) {
  HANDLE pipeRead = nullptr;
  if (withPipe && !CreatePipe(&pipeRead, &pipeWrite_, nullptr, 0)) return false;
  ChildProcess::Options options;
  options.commandLine = Quoted(ProgramDirectory() + L"\\KorvoCrashHandler64.exe") + L" " + arguments;
  options.environment = {
      {L"KORVO_CRASH_HANDLER_LOGS_DIR", folder_.Child(L"logs")},
      {L"TEMP", folder_.path()},
      {L"TMP", folder_.path()},
  };
  CreateDirectoryW(folder_.Child(L"logs").c_str(), nullptr);
  options.input = pipeRead;
  const bool started = handler_.Start(options);
  if (pipeRead != nullptr) CloseHandle(pipeRead);
  return started;
}

bool TestGame::Send(const std::vector<std::string>& strings) { return SendRaw(EncodeFrame(strings)); }

bool TestGame::SendRaw(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    DWORD wrote = 0;
    if (pipeWrite_ == nullptr ||
        !WriteFile(pipeWrite_, bytes.data() + sent, static_cast<DWORD>(bytes.size() - sent), &wrote, nullptr)) {
      return false;
    }
    sent += wrote;
  }
  return true;
}

bool TestGame::Sync() {
  const std::string marker = "SyncMarker" + std::to_string(++syncCount_);
  return Send({marker}) && handler_.WaitForOutput("  [0] " + marker + "\n");
}

void TestGame::ClosePipe() {
  if (pipeWrite_ != nullptr) CloseHandle(pipeWrite_);
  pipeWrite_ = nullptr;
}
