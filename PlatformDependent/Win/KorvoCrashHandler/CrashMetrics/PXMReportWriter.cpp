/*
 * Keeps the crash event file and its backup up to date and writes the plain details for the bug
 * reporter. CreateAndPrepareCrashFile must succeed first: it splits and checks the event, opens
 * the file and sets created_, without which updates and the bug reporter's file are skipped.
 * UpdateCrashDetails then replaces the details inside the parsed event and rewrites the file
 * through the same handle, until Close ends it.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/PXMReportWriter.h"

#include "Modules/JSONSerialize/Public/JSONWrite.h"
#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/CrashMetricsEvent.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashFileUtilities.h"
#include "Runtime/Logging/ConsolePrint.h"
#include "Runtime/Strings/StringConversions.h"

bool PXMReportWriter::CreateAndPrepareCrashFile() {
  const std::string& event = config_.crashEventString;
  if (event.empty()) {
    ConsolePrintf("CreateAndPrepareCrashFile: No crash event string received from editor\n");
    return false;
  }
  if (config_.pxmCrashFilePath.empty()) {
    ConsolePrintf("CreateAndPrepareCrashFile: No crash file path configured\n");
    return false;
  }
  const size_t newline = event.find('\n');
  if (newline == std::string::npos) {
    ConsolePrintf("CreateAndPrepareCrashFile: No newline separator in crash event string\n");
    return false;
  }
  // The header is kept without its newline, which WriteCrashFile puts back. In an event of H, a
  // newline and {}, newline is 1, the header takes one character and the body starts at 2.
  headerLine_.Assign(event.data(), newline);
  const size_t body = event.find('{', newline + 1);
  if (body == std::string::npos) {
    ConsolePrintf("CreateAndPrepareCrashFile: No JSON object after newline in crash event string\n");
    return false;
  }
  // A text nested too deeply to parse safely fails like any other.
  const rapidjson::ParseResult parsed = ParseJSONDocument(eventDocument_, event.data() + body, event.size() - body);
  if (parsed.IsError() || !eventDocument_.IsObject()) {
    ConsolePrintf("CreateAndPrepareCrashFile: Failed to parse event body JSON (error %u at offset %zu)\n",
                  static_cast<unsigned>(parsed.Code()), parsed.Offset());
    return false;
  }
  // UpdateCrashDetails relies on this lookup succeeding, so an event without a place for the
  // details is turned away before a file is created.
  if (FindCrashDetailsValue(eventDocument_) == nullptr) return false;

  const std::wstring path = StdUTF8ToWide(config_.pxmCrashFilePath);
  CreateParentFolders(path);
  // Share mode 0 keeps other processes from opening the file until Close; CREATE_ALWAYS empties
  // one left from before.
  file_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
  if (file_ == INVALID_HANDLE_VALUE) {
    ConsolePrintf("CreateAndPrepareCrashFile: Failed to create file \"%s\" (error %lu)\n",
                  config_.pxmCrashFilePath.c_str(), GetLastError());
    return false;
  }
  // Set before the first write, because WriteCrashFile returns at once without it.
  created_ = true;
  WriteCrashFile();
  return true;
}

void PXMReportWriter::WriteCrashFile() {
  if (!created_) return;
  EngineString json(kMemCrashDetails);
  JSONWrite(eventDocument_, kMemCrashDetails).OutputToString(json);
  EngineString text(headerLine_, kMemCrashDetails);
  text.PushBack('\n');
  text.Append(json.view());

  const char* path = config_.pxmCrashFilePath.c_str();
  if (SetFilePointer(file_, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
    ConsolePrintf("Failed to set file pointer to beginning for \"%s\" (error %lu)\n", path, GetLastError());
    return;
  }
  size_t written = 0;
  if (!WriteAllBytes(file_, text.data(), text.size(), &written)) {
    ConsolePrintf("Failed to write JSON to \"%s\" (WriteFile failed, error %lu, bytesWritten %lu, expected %lu)\n",
                  path, GetLastError(), static_cast<unsigned long>(written), static_cast<unsigned long>(text.size()));
    return;
  }
  // A shorter text would otherwise keep the old tail: 700 bytes over 900 leave 200 stale ones. The
  // cut falls at the file pointer, which the write has just moved to the end of the new text.
  if (!SetEndOfFile(file_)) {
    ConsolePrintf("Failed to truncate file \"%s\" after write (SetEndOfFile failed, error %lu)\n", path,
                  GetLastError());
  }
  if (!FlushFileBuffers(file_)) {
    ConsolePrintf("Failed to flush file buffers for \"%s\" (FlushFileBuffers failed, error %lu)\n", path,
                  GetLastError());
  }
  // Reached only after the whole text went into the main file; a failed truncate or flush is
  // printed and does not stop the backup.
  WriteBackupFile(text);
}

bool PXMReportWriter::WriteBackupFile(const EngineString& text) {
  if (backupPath_.empty()) return false;
  const std::wstring path = StdUTF8ToWide(backupPath_.ToStd());
  CreateParentFolders(path);
  DWORD error = 0;
  switch (OverwriteFile(path, text, &error)) {
    case FileWriteResult::kWritten:
      return true;
    case FileWriteResult::kNotCreated:
      ConsolePrintf("Failed to create backup file \"%s\" (error %lu)\n", backupPath_.c_str(), error);
      return false;
    case FileWriteResult::kNotWritten:
      ConsolePrintf("Failed to write backup file \"%s\" (error %lu)\n", backupPath_.c_str(), error);
      return false;
  }
  return false;
}

void PXMReportWriter::UpdateCrashDetails(CrashDetailsData& details) {
  if (!created_) return;
  // Both writers set the flag themselves, since each leaves its own value behind in the caller's
  // details.
  details.is_hashed = true;
  const EngineString text = SerializeCrashDetails(details);
  // The details become a JSON string inside the event, not a nested object, so their quotes are
  // escaped on output. Passing the allocator makes the document copy the text, which ends with
  // this function.
  FindCrashDetailsValue(eventDocument_)
      ->SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), eventDocument_.GetAllocator());
  WriteCrashFile();
}

bool PXMReportWriter::WriteBugReporterJson(CrashDetailsData& details, const std::wstring& path) {
  if (!created_) return false;
  const int folderResult = CreateParentFolders(path);
  // An existing folder is fine. Other failures are printed, and the write below decides the
  // result.
  if (folderResult != ERROR_SUCCESS && folderResult != ERROR_FILE_EXISTS && folderResult != ERROR_ALREADY_EXISTS) {
    ConsolePrintf("Failed to create directory for crash report file: %s (HRESULT: 0x%lx)\n",
                  StdWideToUTF8(StripLastPathComponent(path)).c_str(),
                  static_cast<unsigned long>(HRESULT_FROM_WIN32(folderResult)));
  }
  details.is_hashed = false;
  const EngineString text = SerializeCrashDetails(details);
  DWORD error = 0;
  if (OverwriteFile(path, text, &error) != FileWriteResult::kWritten) {
    ConsolePrintf("Failed to write JSON to file: %s \n", StdWideToUTF8(path).c_str());
    return false;
  }
  return true;
}

void PXMReportWriter::Close() {
  // Cleared first, so updates after Close do nothing; the invalid handle set at the end lets a
  // second Close return early.
  created_ = false;
  if (file_ == INVALID_HANDLE_VALUE) return;
  if (!CloseHandle(file_)) {
    ConsolePrintf("Failed to close file handle for \"%s\" (error %lu)\n", config_.pxmCrashFilePath.c_str(),
                  GetLastError());
  }
  file_ = INVALID_HANDLE_VALUE;
}
