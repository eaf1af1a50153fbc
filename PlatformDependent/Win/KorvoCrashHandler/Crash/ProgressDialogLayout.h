#pragma once

#include <windows.h>

// Sizes of the progress window in pixels for one screen scale (1.0 at 96
// DPI): the two icons, the least width of the bar, its height and the margin
// around everything.
struct ProgressDialogMetrics {
  int bigIconSize;
  int smallIconSize;
  int minBarWidth;
  int barHeight;
  int margin;
};
ProgressDialogMetrics MetricsForScale(float scale);

// Where the controls go, in client coordinates, and the client area that
// holds them: the big icon centred over the bar's least width, the small icon
// on its top-left corner, the bar one margin below the big icon.
struct ProgressDialogLayout {
  RECT bigIcon;
  RECT smallIcon;
  RECT bar;
  RECT client;
};
ProgressDialogLayout ComputeProgressDialogLayout(SIZE bigIcon, SIZE smallIcon, int minBarWidth, int barHeight,
                                                 int margin);

// Sizes the dialog around its controls for the icons they hold (128 and 32
// pixels square when a control holds none) and moves the controls.
void LayoutProgressDialog(HWND dialog, int minBarWidth, int barHeight, int margin);

// The window's DPI over 96; 1.0 where the system has no per-window DPI.
float GetDpiScale(HWND window);
