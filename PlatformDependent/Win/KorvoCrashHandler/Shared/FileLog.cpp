#include "PlatformDependent/Win/KorvoCrashHandler/Shared/FileLog.h"

#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <ctime>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashFileUtilities.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/EnvironmentVariable.h"
#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Strings/StringConversions.h"
#include "Runtime/VirtualFileSystem/VirtualFileSystem.h"

namespace {

constexpr size_t kMaxLogsDirLength = 259;
constexpr time_t kOldLogSeconds = 86400;

// The log that WriteLogText writes to; any printing thread reads it.
std::atomic<FileLog*> HookTarget{nullptr};

std::wstring LogFolder() {
  const std::wstring configured = GetEnvironmentVariableText(L"KORVO_CRASH_HANDLER_LOGS_DIR");
  if (!configured.empty() && configured.size() <= kMaxLogsDirLength) return configured;
  return GetTempDir() + L"KorvoCrashHandlerLogs";
}

}  // namespace

std::wstring MakeLogFilePath(FileLog& log, const wchar_t* word) {
  log.folder = LogFolder();
  CreateDirectoryRecursive(StringView(StdWideToUTF8(log.folder)));
  wchar_t name[128];
  swprintf(name, sizeof(name) / sizeof(name[0]), L"KorvoCrashHandler_%ls_%lu_%ls.log", word,
           static_cast<unsigned long>(GetCurrentProcessId()), FormatTimestamp().c_str());
  return log.folder + L"\\" + name;
}

void DeleteOldLogFiles(const FileLog& log) {
  if (log.folder.empty()) return;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((log.folder + L"\\KorvoCrashHandler_*.log").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  const time_t now = time(nullptr);
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::wstring path = log.folder + L"\\" + found.cFileName;
    struct _stat64 status;
    if (_wstat64(path.c_str(), &status) != 0) continue;
    if (now - status.st_mtime > kOldLogSeconds) DeleteFileW(path.c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

void OpenFileLog(FileLog& log, const wchar_t* word) {
  log.path = MakeLogFilePath(log, word);
  // The new file does not exist yet, so it is never a candidate.
  DeleteOldLogFiles(log);
  log.stream = _wfopen(log.path.c_str(), L"w");
  if (!log.stream) return;
  setvbuf(log.stream, nullptr, _IONBF, 0);
  HookTarget.store(&log);
  ConsolePrintHook = WriteLogText;
}

bool WriteLogText(int32_t, const char* text, int32_t length) {
  FileLog* log = HookTarget.load();
  if (!log) return true;
  ReentrantLockScope scope(log->lock);
  if (log->stream && length > 0) fwrite(text, 1, static_cast<size_t>(length), log->stream);
  return true;
}

void CloseFileLog(FileLog& log) {
  // Unhooked before the lock is taken: no write starts once the close has.
  ConsolePrintHook = nullptr;
  HookTarget.store(nullptr);
  ReentrantLockScope scope(log.lock);
  if (log.stream) {
    fclose(log.stream);
    log.stream = nullptr;
    if (!log.keepLogFile) DeleteFileW(log.path.c_str());
  }
  log.folder.clear();
  log.path.clear();
}

void SetKeepLogFile() {
  FileLog* log = HookTarget.load();
  if (!log) return;
  ReentrantLockScope scope(log->lock);
  log->keepLogFile = true;
}
