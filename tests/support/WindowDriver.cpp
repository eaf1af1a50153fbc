/*
 * Drives windows through real mouse input, so a click lands on whatever is on top at that point of
 * the screen. ClickCloseButton finds the button by asking the window itself, clicks, then polls
 * until the window is gone. ScopedDisplayWindows keeps other holders off the shared mouse
 * meanwhile.
 */
#include "tests/support/WindowDriver.h"

namespace {

constexpr DWORD kPollMs = 20;
constexpr DWORD kClickRepeatMs = 1000;

void SendMouse(DWORD flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  SendInput(1, &input, sizeof(input));
}

// A point inside the window's close button, in screen coordinates; false
// when its caption has none.
bool FindCloseButton(HWND window, POINT* point) {
  RECT frame;
  if (!GetWindowRect(window, &frame)) return false;
  POINT clientTop = {0, 0};
  ClientToScreen(window, &clientTop);
  // Along the middle of the caption, from the right edge inwards.
  const LONG y = (frame.top + clientTop.y) / 2;
  // The first hit is the button's right edge, so the point moves a third of a caption button's
  // width further in.
  for (LONG x = frame.right - 1; x > frame.left; --x) {
    if (SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == HTCLOSE) {
      *point = {x - GetSystemMetrics(SM_CXSIZE) / 3, y};
      return true;
    }
  }
  return false;
}

}  // namespace

HWND WaitForWindow(const std::wstring& title, DWORD milliseconds) {
  for (DWORD waited = 0;; waited += kPollMs) {
    HWND window = FindWindowW(nullptr, title.c_str());
    if (window != nullptr && IsWindowVisible(window)) return window;
    if (waited >= milliseconds) return nullptr;
    Sleep(kPollMs);
  }
}

bool ClickCloseButton(HWND window, DWORD milliseconds) {
  for (DWORD waited = 0; waited < milliseconds;) {
    POINT point;
    // A window that closed in the meantime has no button either, but counts as success.
    if (!FindCloseButton(window, &point)) return !IsWindow(window);
    SetForegroundWindow(window);
    SetCursorPos(point.x, point.y);
    SendMouse(MOUSEEVENTF_LEFTDOWN);
    SendMouse(MOUSEEVENTF_LEFTUP);
    // 50 polls of 20 ms between clicks, so the default 10000 ms allows ten clicks.
    for (DWORD step = 0; step < kClickRepeatMs; step += kPollMs, waited += kPollMs) {
      if (!IsWindow(window)) return true;
      Sleep(kPollMs);
    }
  }
  return false;
}

ScopedDisplayWindows::ScopedDisplayWindows()
    : mutex_(CreateMutexW(nullptr, FALSE, L"Local\\KorvoTestDisplayWindows")) {
  // The mutex is created unowned; this wait takes it, whether or not another process created it
  // first.
  if (mutex_ != nullptr) WaitForSingleObject(mutex_, INFINITE);
}

ScopedDisplayWindows::~ScopedDisplayWindows() {
  if (mutex_ == nullptr) return;
  // Only the thread that took the mutex can release it, so the object must be destroyed on the
  // thread that made it.
  ReleaseMutex(mutex_);
  CloseHandle(mutex_);
}
