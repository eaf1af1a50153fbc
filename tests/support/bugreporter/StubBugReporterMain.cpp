// A bug reporter that only tells what it was given: its raw command line
// and the arguments CommandLineToArgvW splits it into, as UTF-16 texts each
// ended by a NUL, in the file that KORVO_STUB_REPORTER_RECORD names. The
// file appears whole (written beside it, then moved there).
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

int wmain() {
  wchar_t target[MAX_PATH * 4];
  const DWORD length = GetEnvironmentVariableW(L"KORVO_STUB_REPORTER_RECORD", target, MAX_PATH * 4);
  if (length == 0 || length >= MAX_PATH * 4) return 2;
  const wchar_t* commandLine = GetCommandLineW();
  std::wstring record = commandLine;
  record.push_back(L'\0');
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(commandLine, &count);
  for (int i = 0; arguments && i < count; ++i) {
    record += arguments[i];
    record.push_back(L'\0');
  }
  if (arguments) LocalFree(arguments);

  const std::wstring partial = std::wstring(target) + L".partial";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const DWORD size = static_cast<DWORD>(record.size() * sizeof(wchar_t));
  const bool ok = WriteFile(file, record.data(), size, &written, nullptr) && written == size;
  CloseHandle(file);
  if (!ok || !MoveFileExW(partial.c_str(), target, MOVEFILE_REPLACE_EXISTING)) return 4;
  return 0;
}
