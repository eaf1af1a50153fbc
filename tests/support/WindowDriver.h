#pragma once

#include <windows.h>

#include <string>

// What a test does to a window as a user would see it.

// The visible top-level window with exactly this title, once one appears
// within the time; null otherwise.
HWND WaitForWindow(const std::wstring& title, DWORD milliseconds);

// Presses and releases the left mouse button over the window's close
// button; false when it has none.
bool ClickCloseButton(HWND window);
