/*
 * Plays the game's side of the handler protocol for a given pid. The constructor creates the named
 * events, StartHandler launches the handler on a pipe, and Send frames messages into it. Waiting
 * works through the handler's printed output, which is matched as exact text, and through its
 * process handle. Handler files go to folder_, so the handler has to end before that folder is
 * removed.
 */
#include "tests/support/TestGame.h"

#include <tlhelp32.h>

#include <vector>

#include "tests/support/MessageFrames.h"

namespace {

// Exit code of a handler ended by force, so that a test can tell it from an ordinary exit.
constexpr uint32_t kOutlivedPatience = 0xDEADDEAD;

}  // namespace

std::wstring CrashEventName(const wchar_t* prefix, uint32_t pid) { return prefix + std::to_wstring(pid); }

TestGame::TestGame(uint32_t gamePid) : pid_(gamePid) {
  crash_ = CreateEventW(nullptr, FALSE, FALSE, CrashEventName(L"KorvoCrashHandler_", pid_).c_str());
  response_ = CreateEventW(nullptr, FALSE, FALSE, CrashEventName(L"KorvoCrashHandlerResp_", pid_).c_str());
  terminate_ = CreateEventW(nullptr, FALSE, FALSE, CrashEventName(L"KorvoCrashHandlerTerm_", pid_).c_str());
}

TestGame::~TestGame() {
  // A closed pipe ends the handler; it must be gone before its folder is.
  ClosePipe();
  // Null when no handler was started; there is nothing to wait for then.
  if (handler_.process() != nullptr) WaitForExit();
  for (HANDLE event : {crash_, response_, terminate_}) {
    if (event != nullptr) CloseHandle(event);
  }
}

bool TestGame::StartHandler(const HandlerOptions& options) {
  std::vector<std::wstring> arguments = {L"--attach", std::to_wstring(pid_), std::to_wstring(options.recordAddress)};
  arguments.insert(arguments.end(), options.extraArguments.begin(), options.extraArguments.end());
  if (!StartHandlerWithArguments(arguments)) return false;
  // Reporting is switched off by a message, so a failed send also counts as a failed start.
  return options.crashReporting || Send({"SetCrashReportingEnabled", "false"});
}

bool TestGame::StartHandlerWithArguments(const std::vector<std::wstring>& arguments, bool withPipe) {
  ChildProcess::Options options;
  options.arguments = arguments;
  options.environment = {
      {L"KORVO_CRASH_HANDLER_LOGS_DIR", folder_.Child(L"logs")},
      {L"TEMP", folder_.path()},
      {L"TMP", folder_.path()},
      {L"KORVO_CRASH_REPORTS_ROOT", folder_.Child(L"reports")},
  };
  // Applied after the defaults, so a test's value replaces a default of the same name.
  for (const auto& [name, value] : environment_) options.environment[name] = value;
  options.pipeStandardInput = withPipe;
  CreateDirectoryW(folder_.Child(L"logs").c_str(), nullptr);
  return handler_.Start(program_, options);
}

std::wstring TestGame::CachedReportsFolder() const { return folder_.Child(L"reports\\Korvo\\CrashReports\\"); }

bool TestGame::Send(const std::vector<std::string>& strings) { return SendRaw(EncodeFrame(strings)); }

bool TestGame::SendRaw(const std::string& bytes) { return handler_.WriteInput(bytes.data(), bytes.size()); }

bool TestGame::WaitUntilHandled(const std::vector<std::string>& strings) {
  // Must match the handler's print exactly, including the space after each string: {"RemoveFile",
  // "SyncMarker1"} gives "Message payload [2]: 'RemoveFile' 'SyncMarker1' " and a newline.
  std::string line = "Message payload [" + std::to_string(strings.size()) + "]: ";
  for (const std::string& text : strings) line += "'" + text + "' ";
  return WaitForOutput(line + "\n");
}

// The number rises with each call, so the line an earlier Sync left in the output cannot satisfy
// this wait.
bool TestGame::Sync() {
  // No file of that name was attached, so the command changes nothing.
  const std::vector<std::string> marker = {"RemoveFile", "SyncMarker" + std::to_string(++syncCount_)};
  return Send(marker) && WaitUntilHandled(marker);
}

uint32_t TestGame::WaitForExit() {
  if (!handler_.Wait(kPatienceMs)) handler_.Terminate(kOutlivedPatience);
  return handler_.exitCode();
}

bool TestGame::WaitForHandlerChildren() {
  const DWORD handlerPid = handler_.processId();
  std::vector<HANDLE> children;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != handlerPid || entry.th32ProcessID == handlerPid) continue;
    // Waiting needs no more than SYNCHRONIZE. A child that ended since the snapshot cannot be
    // opened and is skipped.
    HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID);
    if (child) children.push_back(child);
  }
  CloseHandle(snapshot);
  bool ended = true;
  for (HANDLE child : children) {
    // The wait stands left of &&, so the remaining children are still waited for after one has
    // timed out.
    ended = WaitForSingleObject(child, kPatienceMs) == WAIT_OBJECT_0 && ended;
    CloseHandle(child);
  }
  return ended;
}
