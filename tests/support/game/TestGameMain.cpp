// A stand-in game process for the handler's tests.
//   KorvoTestGame exit-after-input CODE   lives until its standard input
//                                         ends, then exits with CODE
#include <windows.h>

#include <cwchar>

namespace {

int ExitAfterInput(const wchar_t* codeText) {
  const int code = static_cast<int>(wcstol(codeText, nullptr, 10));
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(input, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
  }
  return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && wcscmp(argv[1], L"exit-after-input") == 0) return ExitAfterInput(argv[2]);
  return 2;
}
