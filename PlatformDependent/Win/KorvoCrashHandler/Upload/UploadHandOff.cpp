/*
 * Starts another process to do the uploading and leaves it a header to repair pending files with.
 * LaunchUploadMode builds the command line from the given arguments and the configuration, writes
 * the fallback header, and then creates the process without waiting for it.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/UploadHandOff.h"

#include <windows.h>

#include <cwchar>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CommandLineQuoting.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CrashFileUtilities.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/PXMHeader.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Upload/PendingCrashFolder.h"
#include "Runtime/Strings/StringConversions.h"

namespace {

void AppendPiece(std::wstring& line, const std::wstring& piece) {
  line += piece;
  line += L' ';
}

}  // namespace

std::wstring BuildUploadCommandLine(int count, wchar_t** arguments, const wchar_t* rawCommandLine,
                                    const CrashHandlerConfig& config) {
  std::wstring line;
  for (int i = 0; i < count; ++i) AppendPiece(line, QuoteCommandLineArgument(arguments[i]));
  // These options are searched for anywhere in the raw command line, as plain substrings.
  for (const wchar_t* option : {L"--console", L"--wait-for-debugger", L"--enable-file-log"}) {
    if (wcsstr(rawCommandLine, option)) AppendPiece(line, option);
  }
  AppendPiece(line, QuoteCommandLineArgument(L"pxmUrl=" + StdUTF8ToWide(config.pxmUrl)));
  if (!config.pxmBackupFilePath.empty()) {
    AppendPiece(line, QuoteCommandLineArgument(L"pxmBackup=" + StdUTF8ToWide(config.pxmBackupFilePath)));
  }
  return line;
}

void WriteFallbackHeader(const std::string& crashEventString) {
  const size_t newline = crashEventString.find('\n');
  // Without a line feed or a valid header, a fallback header from an earlier crash stays in place.
  if (newline == std::string::npos) return;
  const StringView line(crashEventString.data(), newline);
  if (!ReadPXMHeader(line).IsValid()) return;
  const std::wstring headerPath = GetFallbackHeaderPath();
  // Writing beside the target and renaming keeps a reader from finding a half-written header.
  const std::wstring temporaryPath = headerPath + L".tmp";
  // A write that failed half-way leaves no temporary file behind.
  if (!WriteWholeFile(temporaryPath, EngineString(line, kMemGeneral))) {
    DeleteFileW(temporaryPath.c_str());
    return;
  }
  if (!MoveFileExW(temporaryPath.c_str(), headerPath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(temporaryPath.c_str());
  }
}

void LaunchUploadMode(int count, wchar_t** arguments, const CrashHandlerConfig& config) {
  std::wstring commandLine = BuildUploadCommandLine(count, arguments, GetCommandLineW(), config);
  // Has to come before the launch, because the new process may read the header right away.
  WriteFallbackHeader(config.crashEventString);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  // CreateProcessW may modify the command line, hence the writable buffer. With no application
  // name given, the first argument names the program.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return;
  }
  // Closing the handles does not end the process.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}
