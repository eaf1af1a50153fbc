// The progress window in this process, on the tests' virtual display.
#include "PlatformDependent/Win/KorvoCrashHandler/Crash/WinProgressDialog.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <thread>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Crash/ProgressDialogResources.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/WindowDriver.h"

namespace {

// The longest wait for a window to appear, in milliseconds.
constexpr DWORD kPatienceMs = 30000;

struct Color {
  int red;
  int green;
  int blue;
};

// The pixel of an icon control's image, top-down.
Color IconPixel(HWND dialog, int control, int x, int y) {
  // The icon still belongs to the control, so it is not destroyed here.
  HICON icon = reinterpret_cast<HICON>(SendDlgItemMessageW(dialog, control, STM_GETIMAGE, IMAGE_ICON, 0));
  ICONINFO info{};
  // No pixel has a channel of -1, and it is more than 16 away from each of the colours expected
  // below, so ExpectNear fails.
  if (icon == nullptr || !GetIconInfo(icon, &info)) return {-1, -1, -1};
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.bmiHeader.biWidth = bitmap.bmWidth;
  // A negative height asks for the top row first, which lets y * width + x count from the top.
  format.bmiHeader.biHeight = -bitmap.bmHeight;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<uint32_t> pixels(static_cast<size_t>(bitmap.bmWidth) * bitmap.bmHeight);
  HDC screen = GetDC(nullptr);
  GetDIBits(screen, info.hbmColor, 0, bitmap.bmHeight, pixels.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  // GetIconInfo creates both bitmaps for the caller, who has to delete them.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  const uint32_t pixel = pixels[static_cast<size_t>(y) * bitmap.bmWidth + x];
  // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x28AA3C gives 40, 170, 60, the
  // test game's disc.
  return {static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
          static_cast<int>(pixel & 0xFF)};
}

// Each channel may be off by 16, so a red of 200 accepts 184 to 216.
void ExpectNear(Color actual, Color expected, const char* what) {
  EXPECT_NEAR(actual.red, expected.red, 16) << what;
  EXPECT_NEAR(actual.green, expected.green, 16) << what;
  EXPECT_NEAR(actual.blue, expected.blue, 16) << what;
}

RECT ChildRect(HWND dialog, int control) {
  RECT rect;
  GetWindowRect(GetDlgItem(dialog, control), &rect);
  // Treats the rectangle as two points and converts them from screen to client coordinates, in
  // which the layout is given.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

int BarPosition(HWND dialog) {
  return static_cast<int>(SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_GETPOS, 0, 0));
}

// The colours the icons are drawn in: the handler's own background, the
// test game's disc and the badge's red.
constexpr Color kHandlerBackground = {38, 50, 72};
constexpr Color kTestGameDisc = {40, 170, 60};
constexpr Color kBadgeRed = {200, 40, 40};

class WinProgressDialogTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(HasVirtualDisplay()) << "windows need the tests' display: run through ctest"; }

  // The window of a dialog that Show opened, found by its title.
  HWND ShowAndFind(const std::wstring& path, const std::wstring& name, const std::wstring& title) {
    EXPECT_TRUE(dialog_.Show(path, name, L"Level 3 failed to load"));
    return WaitForWindow(title, kPatienceMs);
  }

  // Taken before the dialog and let go after it closed.
  ScopedDisplayWindows displayWindows_;
  WinProgressDialog dialog_;
};

TEST_F(WinProgressDialogTest, ShowsTheGamesIconAndTitleAndClampsTheProgress) {
  HWND window =
      ShowAndFind(SiblingProgramPath(L"KorvoTestGame.exe"), L"", L"KorvoTestGame.exe - Level 3 failed to load");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(dialog_.IsRunning());
  // The centre of the 128 pixel icon, where the disc is.
  ExpectNear(IconPixel(window, IDC_PROGRESS_BIG_ICON, 64, 64), kTestGameDisc, "the game's icon");
  ExpectNear(IconPixel(window, IDC_PROGRESS_SMALL_ICON, 8, 16), kBadgeRed, "the badge");

  EXPECT_EQ(BarPosition(window), 0);
  // Values outside 0 to 100 are set to the nearer end: 150 shows 100 and -5 shows 0.
  const std::pair<int, int> steps[] = {{40, 40}, {150, 100}, {-5, 0}, {100, 100}};
  for (const auto& [percent, shown] : steps) {
    dialog_.SetProgress(percent);
    // Read without waiting, so SetProgress must have moved the bar by the time it returns.
    EXPECT_EQ(BarPosition(window), shown) << percent;
  }

  // At 96 DPI: icons of 128 and 32 pixels, the bar 340 x 8, margins 25.
  const RECT bar = ChildRect(window, IDC_PROGRESS_BAR);
  EXPECT_EQ(bar.left, 25);
  EXPECT_EQ(bar.top, 25 + 25 + 128);
  EXPECT_EQ(bar.right - bar.left, 340);
  EXPECT_EQ(bar.bottom - bar.top, 8);
  const RECT big = ChildRect(window, IDC_PROGRESS_BIG_ICON);
  // Centred over the bar: 25 + 106 = 131.
  EXPECT_EQ(big.left, 25 + (340 - 128) / 2);
  EXPECT_EQ(big.right - big.left, 128);
  const RECT small = ChildRect(window, IDC_PROGRESS_SMALL_ICON);
  // The badge covers the big icon's top left corner.
  EXPECT_EQ(small.left, big.left);
  EXPECT_EQ(small.top, big.top);
  EXPECT_EQ(small.right - small.left, 32);
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 25 + 340 + 25);
  EXPECT_EQ(client.bottom, bar.bottom + 25);

  // One window per instance, even once it is gone.
  EXPECT_FALSE(dialog_.Show(L"", L"Again", L""));
  // Close still returns true when repeated, and so does Complete. On an instance that never had a
  // window both return false, as the last test shows.
  EXPECT_TRUE(dialog_.Close());
  EXPECT_FALSE(dialog_.IsRunning());
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(dialog_.Show(L"", L"Again", L""));
  EXPECT_TRUE(dialog_.Close());
  EXPECT_TRUE(dialog_.Complete());
}

TEST_F(WinProgressDialogTest, AnExecutableWithoutIconsLeavesTheHandlersOwn) {
  HWND window = ShowAndFind(SiblingProgramPath(L"KorvoTestDriver.exe"), L"Demo", L"Demo - Level 3 failed to load");
  ASSERT_NE(window, nullptr);
  // Near the top edge, where the handler's icon shows its background colour.
  ExpectNear(IconPixel(window, IDC_PROGRESS_BIG_ICON, 64, 8), kHandlerBackground, "the handler's icon");
  EXPECT_TRUE(dialog_.Close());
}

TEST_F(WinProgressDialogTest, CompleteFillsTheBarAndWaitsForTheCloseButton) {
  HWND window = ShowAndFind(L"", L"Demo", L"Demo - Level 3 failed to load");
  ASSERT_NE(window, nullptr);
  std::atomic<bool> completed{false};
  std::thread complete([&] { completed = dialog_.Complete(); });
  Sleep(300);
  EXPECT_FALSE(completed.load());
  EXPECT_EQ(BarPosition(window), 100);
  EXPECT_TRUE(dialog_.IsRunning());
  if (!ClickCloseButton(window)) {
    ADD_FAILURE() << "the close button did not close the window";
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  complete.join();
  EXPECT_TRUE(completed.load());
  EXPECT_FALSE(dialog_.IsRunning());
}

TEST(WinProgressDialog, WithoutAWindowEveryCallReturnsAtOnce) {
  WinProgressDialog dialog;
  dialog.SetProgress(50);
  EXPECT_FALSE(dialog.IsRunning());
  EXPECT_FALSE(dialog.Close());
  EXPECT_FALSE(dialog.Complete());
}

}  // namespace
