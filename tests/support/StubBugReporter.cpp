/*
 * Names a record file in an environment variable, waits for a run of the stub to create it, and
 * splits its contents into the command line and arguments.
 */
#include "tests/support/StubBugReporter.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

StubBugReporter::StubBugReporter() : record_(folder_.Child(L"run.bin")) {
  SetEnvironmentVariableW(L"KORVO_STUB_REPORTER_RECORD", record_.c_str());
}

StubBugReporter::~StubBugReporter() { SetEnvironmentVariableW(L"KORVO_STUB_REPORTER_RECORD", nullptr); }

std::wstring StubBugReporter::ProgramPath() { return SiblingProgramPath(L"KorvoStubBugReporter.exe"); }

bool StubBugReporter::WaitForRun(BugReporterRun* run, DWORD milliseconds) {
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  while (!PathExists(record_)) {
    // Checked after the file test, so even a wait of 0 looks once.
    if (GetTickCount64() >= deadline) return false;
    Sleep(10);
  }
  const std::vector<uint8_t> bytes = ReadFileBytes(record_);
  DeleteFileW(record_.c_str());
  std::vector<std::wstring> texts;
  std::wstring text;
  // Two bytes make one character, low byte first, and a NUL ends each string: 61 00 00 00 is "a".
  // Text without a closing NUL is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const wchar_t c = static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
    if (c != L'\0') {
      text.push_back(c);
      continue;
    }
    texts.push_back(text);
    text.clear();
  }
  if (texts.empty()) return false;
  run->commandLine = texts[0];
  run->arguments.assign(texts.begin() + 1, texts.end());
  return true;
}
