#include "PlatformDependent/Win/KorvoCrashHandler/Crash/ProgressDialogLayout.h"

#include <algorithm>

#include "PlatformDependent/Win/KorvoCrashHandler/Crash/ProgressDialogResources.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/LibraryFunction.h"

namespace {

constexpr float kBaseDpi = 96.0f;
constexpr SIZE kDefaultBigIcon = {128, 128};
constexpr SIZE kDefaultSmallIcon = {32, 32};

RECT RectAt(LONG left, LONG top, LONG width, LONG height) { return {left, top, left + width, top + height}; }

// The size of the color bitmap of the icon a static control shows.
SIZE ControlIconSize(HWND dialog, int control, SIZE fallback) {
  // The control keeps this icon, so it is only looked at here and not destroyed.
  HICON icon = reinterpret_cast<HICON>(SendDlgItemMessageW(dialog, control, STM_GETIMAGE, IMAGE_ICON, 0));
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return fallback;
  SIZE size = fallback;
  BITMAP bitmap{};
  // A black-and-white icon has no color bitmap, so the fallback size stands.
  if (info.hbmColor != nullptr && GetObjectA(info.hbmColor, sizeof(bitmap), &bitmap) != 0) {
    size = {bitmap.bmWidth, bitmap.bmHeight};
  }
  // GetIconInfo creates copies of both bitmaps for the caller; without these calls each layout
  // would leak them.
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return size;
}

void PlaceControl(HWND dialog, int control, const RECT& rect, HWND insertAfter, UINT flags) {
  SetWindowPos(GetDlgItem(dialog, control), insertAfter, rect.left, rect.top, rect.right - rect.left,
               rect.bottom - rect.top, flags | SWP_NOACTIVATE);
}

}  // namespace

ProgressDialogMetrics MetricsForScale(float scale) {
  // Fractions are cut off: scale 1.5 gives icons of 192 and 48, a bar of 510 by 12 and a margin of
  // 37 (from 37.5).
  return {static_cast<int>(scale * 128), static_cast<int>(scale * 32), static_cast<int>(scale * 340),
          static_cast<int>(scale * 8), static_cast<int>(scale * 25)};
}

ProgressDialogLayout ComputeProgressDialogLayout(SIZE bigIcon, SIZE smallIcon, int minBarWidth, int barHeight,
                                                 int margin) {
  ProgressDialogLayout layout;
  // With a 128 pixel icon, a 340 pixel bar 8 high and a margin of 25, the icon starts at 25 + 106
  // = 131 and ends at 153 down, the bar spans 25 to 365 across and 178 to 186 down, and the client
  // area becomes 390 by 211.
  layout.bigIcon = RectAt(margin + (minBarWidth - bigIcon.cx) / 2, margin, bigIcon.cx, bigIcon.cy);
  layout.smallIcon = RectAt(layout.bigIcon.left, layout.bigIcon.top, smallIcon.cx, smallIcon.cy);
  layout.bar = RectAt(margin, margin + layout.bigIcon.bottom, std::max<LONG>(minBarWidth, bigIcon.cx), barHeight);
  UnionRect(&layout.client, &layout.bigIcon, &layout.bar);
  InflateRect(&layout.client, margin, margin);
  return layout;
}

void LayoutProgressDialog(HWND dialog, int minBarWidth, int barHeight, int margin) {
  const ProgressDialogLayout layout = ComputeProgressDialogLayout(
      ControlIconSize(dialog, IDC_PROGRESS_BIG_ICON, kDefaultBigIcon),
      ControlIconSize(dialog, IDC_PROGRESS_SMALL_ICON, kDefaultSmallIcon), minBarWidth, barHeight, margin);
  RECT window = layout.client;
  // Grows the client area by the frame and caption. Left and top may turn negative, so only the
  // differences are used as the window's size.
  AdjustWindowRect(&window, static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE)), FALSE);
  SetWindowPos(dialog, nullptr, 0, 0, window.right - window.left, window.bottom - window.top,
               SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE);
  PlaceControl(dialog, IDC_PROGRESS_BIG_ICON, layout.bigIcon, nullptr, SWP_NOZORDER);
  // Raised to the top of the z-order because it overlaps the big icon, which could otherwise cover
  // it.
  PlaceControl(dialog, IDC_PROGRESS_SMALL_ICON, layout.smallIcon, HWND_TOP, 0);
  PlaceControl(dialog, IDC_PROGRESS_BAR, layout.bar, nullptr, SWP_NOZORDER);
}

float GetDpiScale(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  // Windows 10 and later only: looked up so that older systems keep 1.0.
  HMODULE user32 = LoadLibraryA("User32.dll");
  if (user32 == nullptr) return 1.0f;
  float scale = 1.0f;
  auto getDpiForWindow = GetLibraryFunction<GetDpiForWindowFunction>(user32, "GetDpiForWindow");
  // A window at 144 DPI gives 1.5.
  if (getDpiForWindow != nullptr) scale = static_cast<float>(getDpiForWindow(window)) / kBaseDpi;
  FreeLibrary(user32);
  return scale;
}
