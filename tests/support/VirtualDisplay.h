#pragma once

#include <string>

// The X display the Windows tests' windows open on (virtual_display.py,
// started with the tests).

// True when this test run has the display, so windows can open.
bool HasVirtualDisplay();

// Takes a picture of the whole screen as <name>.png in the display's
// screenshot folder, where it stays as the test's output. Returns its path,
// or an empty text when no picture came.
std::wstring TakeScreenshot(const std::wstring& name);
