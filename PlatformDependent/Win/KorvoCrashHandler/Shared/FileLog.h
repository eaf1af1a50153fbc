#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "Modules/NativeKernel/Locks/ReentrantLock.h"

// The handler's own log file: every console line of one run, kept only
// when the run had something worth reading (a crash, a failed upload).
struct FileLog {
  std::wstring folder;
  FILE* stream = nullptr;
  std::wstring path;
  bool keepLogFile = false;
  // Around every write and the close.
  ReentrantLock lock;
};

// The log folder (KORVO_CRASH_HANDLER_LOGS_DIR when it holds 1 to 259
// characters, else "<temporary folder>KorvoCrashHandlerLogs"), stored in
// `log.folder` and created with every missing level; returns
// "<folder>\KorvoCrashHandler_<word>_<pid>_<timestamp>.log".
std::wstring MakeLogFilePath(FileLog& log, const wchar_t* word);

// Deletes the folder's KorvoCrashHandler_*.log files last written more than
// a day ago. Folders and failures are skipped.
void DeleteOldLogFiles(const FileLog& log);

// The whole opening: path, clean-up of old files, the file itself, and the
// console-print hook. A file that cannot be opened leaves no hook and says
// nothing.
void OpenFileLog(FileLog& log, const wchar_t* word);

// The console-print hook: copies the text into the open log file. Always
// true, so the text reaches standard output as well.
bool WriteLogText(int32_t logType, const char* text, int32_t length);

// Removes the hook, closes the file and deletes it unless it is kept.
void CloseFileLog(FileLog& log);

// Keeps the open log file past its close; nothing when no log file is open.
void SetKeepLogFile();
