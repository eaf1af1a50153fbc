/*
 * Starts a Windows program with its standard output sent to a pipe and lets a test wait, with a
 * time limit, for its end or for a piece of output. Start sets up the pipes, command line and
 * environment, creates the process and then a reader thread. That thread appends to output_ under
 * mutex_ and signals outputChanged_, on which Wait and WaitForOutput sleep. The destructor ends
 * the child and the reader before it closes the handles they use. RunProgram does all of this for
 * a single run.
 */
#include "tests/support/ChildProcess.h"

#include <chrono>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CommandLineQuoting.h"

namespace {

// Exit code of a child that is killed on a time-out or by the destructor.
constexpr uint32_t kTerminatedByTest = 0xDEAD;

// The test's environment with the overrides applied, as a block of
// "NAME=value\0" entries ending in an extra NUL.
std::wstring BuildEnvironment(const std::map<std::wstring, std::wstring>& overrides) {
  // The map keeps one value per name and writes the block sorted by name.
  std::map<std::wstring, std::wstring> variables;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; entry && *entry; entry += wcslen(entry) + 1) {
    std::wstring text(entry);
    // Entries such as "=C:=C:\" start with '='; the name ends at the next one.
    size_t equals = text.find(L'=', 1);
    if (equals == std::wstring::npos) continue;
    variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  if (block) FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : overrides) variables[name] = value;
  std::wstring result;
  // The NUL is appended as a character; as part of a string literal it would only end the literal
  // and not reach the block.
  for (const auto& [name, value] : variables) result += name + L"=" + value + L'\0';
  result += L'\0';
  return result;
}

// Drops a carriage return only if a line feed follows directly. One at the very end stays, since
// its line feed may not have been read yet.
std::string WithLineFeeds(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') result += text[i];
  }
  return result;
}

// Resets the handle to null, so a second call on the same handle does nothing.
void CloseIfOpen(HANDLE& handle) {
  if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

std::wstring QuoteArgument(const std::wstring& argument) {
  // An empty argument must go on to be quoted, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  return QuoteCommandLineArgument(argument);
}

std::wstring SiblingProgramPath(const wchar_t* fileName) {
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  size_t slash = path.find_last_of(L"\\/");
  return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + fileName;
}

ChildProcess::~ChildProcess() {
  if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) Terminate(kTerminatedByTest);
  CloseInput();
  if (reader_) {
    // A program the child started may still hold the pipe open.
    bool ended;
    {
      // If the flag is not set yet, the loop below cancels the reader's blocked read every 100 ms.
      // One cancel may not be enough, as it has no effect when it comes between two reads.
      std::lock_guard<std::mutex> lock(mutex_);
      ended = outputEnded_;
    }
    while (!ended && WaitForSingleObject(reader_, 100) == WAIT_TIMEOUT) CancelSynchronousIo(reader_);
    // The reader uses the pipe, the mutex and the output string, so it must be gone before any of
    // them is.
    WaitForSingleObject(reader_, INFINITE);
    CloseHandle(reader_);
  }
  CloseHandles();
}

bool ChildProcess::Start(const std::wstring& program, const Options& options) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE outputWrite = nullptr;
  HANDLE inputRead = nullptr;
  if (!CreatePipe(&outputRead_, &outputWrite, &inherit, 0)) {
    startError_ = GetLastError();
    return false;
  }
  // Both ends of the pipe were created inheritable. The parent's end is taken out again, so that
  // the child gets only the end it writes to.
  SetHandleInformation(outputRead_, HANDLE_FLAG_INHERIT, 0);
  if (options.pipeStandardInput) {
    if (!CreatePipe(&inputRead, &inputWrite_, &inherit, 0)) {
      startError_ = GetLastError();
      CloseIfOpen(outputWrite);
      CloseHandles();
      return false;
    }
    // If the child inherited this write end, its standard input would stay open after CloseInput,
    // and it would never see the end of the input.
    SetHandleInformation(inputWrite_, HANDLE_FLAG_INHERIT, 0);
  } else if (options.standardInput) {
    // Makes an inheritable copy for the child; the caller keeps its own handle and stays
    // responsible for closing it.
    if (!DuplicateHandle(GetCurrentProcess(), options.standardInput, GetCurrentProcess(), &inputRead, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
      startError_ = GetLastError();
      CloseIfOpen(outputWrite);
      CloseHandles();
      return false;
    }
  }

  std::wstring commandLine = QuoteArgument(program);
  for (const std::wstring& argument : options.arguments) commandLine += L" " + QuoteArgument(argument);
  std::wstring environment = BuildEnvironment(options.environment);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inputRead;
  startup.hStdOutput = outputWrite;
  // Error output is not captured: it goes to the test's own error stream and does not appear in
  // Output.
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  // CreateProcessW may write to the command line, so it needs the string's own buffer, not a
  // constant.
  BOOL created = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &info);
  // The error must be read before the handles are closed, since those calls can replace it.
  startError_ = created ? 0 : GetLastError();
  // The child holds its own copies; ours must go so the pipe ends with it.
  CloseIfOpen(outputWrite);
  CloseIfOpen(inputRead);
  if (!created) {
    CloseHandles();
    return false;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  processId_ = info.dwProcessId;
  reader_ = CreateThread(nullptr, 0, ReadOutputThread, this, 0, nullptr);
  return true;
}

// Sends at most 64 KiB at a time and goes on after a partial write. It blocks while the pipe is
// full and the child does not read. Without an open input pipe it returns true only for size 0.
bool ChildProcess::WriteInput(const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0 && inputWrite_) {
    DWORD written = 0;
    DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
    if (!WriteFile(inputWrite_, bytes, chunk, &written, nullptr)) return false;
    bytes += written;
    size -= written;
  }
  return size == 0;
}

void ChildProcess::CloseInput() { CloseIfOpen(inputWrite_); }

// The limit applies first to the exit and then again to the rest of the output, so a call can take
// twice as long. True means the child has exited, even if its output had not ended in time.
bool ChildProcess::Wait(DWORD milliseconds) {
  if (!process_ || WaitForSingleObject(process_, milliseconds) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  if (GetExitCodeProcess(process_, &code)) exitCode_ = code;
  // The child's end closes the last writer of the pipe; take what is left.
  std::unique_lock<std::mutex> lock(mutex_);
  outputChanged_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return outputEnded_; });
  return true;
}

bool ChildProcess::WaitForOutput(const std::string& text, DWORD milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  bool found = false;
  outputChanged_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
    // The output is searched with its line ends converted, so text must use plain line feeds.
    // Searching the whole output each time also finds text that came in two reads.
    found = WithLineFeeds(output_).find(text) != std::string::npos;
    return found || outputEnded_;
  });
  return found;
}

void ChildProcess::Terminate(uint32_t exitCode) {
  if (!process_) return;
  TerminateProcess(process_, exitCode);
  // TerminateProcess only requests the end, so this waits for it. If the child had already exited
  // by itself, its own exit code is kept.
  Wait(INFINITE);
}

std::string ChildProcess::Output() {
  std::lock_guard<std::mutex> lock(mutex_);
  return WithLineFeeds(output_);
}

DWORD WINAPI ChildProcess::ReadOutputThread(void* self) {
  static_cast<ChildProcess*>(self)->ReadOutput();
  return 0;
}

void ChildProcess::ReadOutput() {
  char chunk[4096];
  DWORD read = 0;
  // Reads without holding the mutex, so other threads can look at the output while this one is
  // blocked. The read fails, and the loop ends, once the last writer has closed the pipe.
  while (ReadFile(outputRead_, chunk, sizeof(chunk), &read, nullptr) && read > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    output_.append(chunk, read);
    outputChanged_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  outputEnded_ = true;
  outputChanged_.notify_all();
}

void ChildProcess::CloseHandles() {
  CloseIfOpen(process_);
  CloseIfOpen(outputRead_);
  CloseIfOpen(inputWrite_);
}

ProgramRun RunProgram(const std::wstring& program, const ChildProcess::Options& options, DWORD milliseconds) {
  ProgramRun run;
  ChildProcess child;
  run.started = child.Start(program, options);
  if (!run.started) return run;
  run.exited = child.Wait(milliseconds);
  // On a time-out run.exited stays false, but the output written up to the kill is still returned,
  // along with the child's exit code.
  if (!run.exited) child.Terminate(kTerminatedByTest);
  run.exitCode = child.exitCode();
  run.output = child.Output();
  return run;
}
