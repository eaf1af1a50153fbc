#include "tests/support/ChildProcess.h"

#include <chrono>
#include <vector>

namespace {

// Handles are made inheritable only while one child is created, so no child
// inherits the pipes meant for another.
std::mutex& LaunchMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<wchar_t> EnvironmentBlock(const std::map<std::wstring, std::wstring>& overrides) {
  std::map<std::wstring, std::wstring> variables;
  wchar_t* current = GetEnvironmentStringsW();
  for (const wchar_t* entry = current; *entry != 0; entry += wcslen(entry) + 1) {
    const std::wstring text(entry);
    const size_t equals = text.find(L'=', 1);
    if (equals == std::wstring::npos) continue;
    variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  FreeEnvironmentStringsW(current);
  for (const auto& [name, value] : overrides) {
    // Windows names are case-insensitive: drop any spelling of the name.
    for (auto it = variables.begin(); it != variables.end();) {
      it = _wcsicmp(it->first.c_str(), name.c_str()) == 0 ? variables.erase(it) : std::next(it);
    }
    variables[name] = value;
  }
  std::vector<wchar_t> block;
  for (const auto& [name, value] : variables) {
    const std::wstring entry = name + L"=" + value;
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(0);
  }
  block.push_back(0);
  return block;
}

HANDLE InheritableCopy(HANDLE handle) {
  if (handle == nullptr) return nullptr;
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
  return copy;
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (process_ != nullptr) {
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, kTimedOutExitCode);
    WaitForSingleObject(process_, INFINITE);
  }
  if (collector_.joinable()) collector_.join();
  if (outputRead_ != nullptr) CloseHandle(outputRead_);
  if (process_ != nullptr) CloseHandle(process_);
}

bool ChildProcess::Start(const Options& options) {
  HANDLE outputWrite = nullptr;
  if (!CreatePipe(&outputRead_, &outputWrite, nullptr, 0)) return false;
  std::vector<wchar_t> environment = EnvironmentBlock(options.environment);
  std::wstring commandLine = options.commandLine;

  PROCESS_INFORMATION info = {};
  BOOL started = FALSE;
  {
    std::lock_guard<std::mutex> lock(LaunchMutex());
    HANDLE childInput = InheritableCopy(options.input);
    HANDLE childOutput = InheritableCopy(outputWrite);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = childOutput;
    started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                             environment.data(), nullptr, &startup, &info);
    if (childInput != nullptr) CloseHandle(childInput);
    CloseHandle(childOutput);
  }
  CloseHandle(outputWrite);
  if (!started) return false;
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = info.dwProcessId;
  collector_ = std::thread(&ChildProcess::CollectOutput, this);
  return true;
}

void ChildProcess::CollectOutput() {
  char buffer[4096];
  DWORD got = 0;
  std::string pending;
  while (ReadFile(outputRead_, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    pending.append(buffer, got);
    // Text-mode output ends its lines with "\r\n"; keep a lone '\r' at the
    // end until its partner arrives.
    std::string text;
    size_t i = 0;
    for (; i < pending.size(); ++i) {
      if (pending[i] == '\r' && i + 1 == pending.size()) break;
      if (pending[i] == '\r' && pending[i + 1] == '\n') continue;
      text.push_back(pending[i]);
    }
    pending.erase(0, i);
    std::lock_guard<std::mutex> lock(mutex_);
    output_ += text;
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  output_ += pending;
  outputEnded_ = true;
  changed_.notify_all();
}

bool ChildProcess::WaitForOutput(const std::string& text) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
    return output_.find(text) != std::string::npos || outputEnded_;
  }) && output_.find(text) != std::string::npos;
}

uint32_t ChildProcess::WaitForExit() {
  if (WaitForSingleObject(process_, 60000) == WAIT_TIMEOUT) TerminateProcess(process_, kTimedOutExitCode);
  WaitForSingleObject(process_, INFINITE);
  if (collector_.joinable()) collector_.join();
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

std::string ChildProcess::Output() {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

std::wstring ProgramDirectory() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, sizeof(path) / sizeof(path[0]));
  std::wstring text(path, length);
  return text.substr(0, text.find_last_of(L"\\/"));
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }
