#pragma once

#include <windows.h>

#include <string>

// What a test does to a window as a user would see it.

// The visible top-level window with exactly this title, once one appears
// within the time; null otherwise.
HWND WaitForWindow(const std::wstring& title, DWORD milliseconds);

// Presses and releases the left mouse button over the window's close
// button, again each second the window stays, as a user would; a click right
// after a window appeared can go unseen. True once the window is gone; false
// when it has no close button or is still there after the time.
bool ClickCloseButton(HWND window, DWORD milliseconds = 10000);

// Held by a test while its windows are on the display. Tests that run at the
// same time share one screen and one mouse, so a window of one could take
// the click meant for another's; holders take turns. A holder that died
// leaves the lock free.
class ScopedDisplayWindows {
 public:
  ScopedDisplayWindows();
  ~ScopedDisplayWindows();
  ScopedDisplayWindows(const ScopedDisplayWindows&) = delete;
  ScopedDisplayWindows& operator=(const ScopedDisplayWindows&) = delete;

 private:
  HANDLE mutex_;
};
