/*
 * Asks for screenshots through files: a .request file goes into the display's screenshots folder,
 * and polling then looks for a .png or .failed file of the same name.
 */
#include "tests/support/VirtualDisplay.h"

#include <windows.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

namespace {

constexpr DWORD kScreenshotPatienceMs = 20000;
constexpr DWORD kPollMs = 20;

std::wstring DisplayFolder() { return SiblingProgramPath(L"virtual-display"); }

}  // namespace

bool HasVirtualDisplay() { return PathExists(DisplayFolder() + L"\\display"); }

std::wstring TakeScreenshot(const std::wstring& name) {
  const std::wstring folder = DisplayFolder() + L"\\screenshots\\";
  const std::wstring picture = folder + name + L".png";
  // An old picture or failure mark of this name would end the wait at once, so both go before the
  // request.
  DeleteFileW(picture.c_str());
  DeleteFileW((folder + name + L".failed").c_str());
  WriteFileBytes(folder + name + L".request", {});
  for (DWORD waited = 0; waited < kScreenshotPatienceMs; waited += kPollMs) {
    if (PathExists(picture)) return picture;
    if (PathExists(folder + name + L".failed")) return std::wstring();
    Sleep(kPollMs);
  }
  return std::wstring();
}
