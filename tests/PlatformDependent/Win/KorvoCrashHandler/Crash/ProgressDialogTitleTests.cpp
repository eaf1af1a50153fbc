/*
 * Checks how the window title is put together as "name - info", with the executable's file name
 * used when no name is given, and how it is cut to a fixed capacity.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Crash/ProgressDialogTitle.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressDialogTitle, AnEmptyNameIsTheExecutablesFileName) {
  const struct {
    const wchar_t* path;
    const wchar_t* name;
    const wchar_t* shown;
  } cases[] = {
      {L"C:\\Games\\Demo\\Demo.exe", L"", L"Demo.exe"},
      {L"C:/Games/Demo/Demo.exe", L"", L"Demo.exe"},
      {L"Demo.exe", L"", L"Demo.exe"},
      {L"", L"", L""},
      {L"C:\\Games\\Demo\\Demo.exe", L"Korvo Demo", L"Korvo Demo"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressDialogName(c.path, c.name), c.shown) << c.path;
  EXPECT_EQ(ProgressDialogTitle(ProgressDialogName(L"C:\\Games\\Demo\\Demo.exe", L""), L"Level 3"),
            L"Demo.exe - Level 3");
}

// The capacity includes the terminating null. "Demo - " takes 7 characters, so capacity - 8 remain
// for the info.
TEST(ProgressDialogTitle, ALongTitleIsCutToItsBuffer) {
  const std::wstring info(600, L'i');
  const std::wstring title = ProgressDialogTitle(L"Demo", info);
  ASSERT_EQ(title.size(), kProgressDialogTitleCapacity - 1);
  EXPECT_EQ(title, L"Demo - " + info.substr(0, kProgressDialogTitleCapacity - 8));
  // Exactly full stays whole.
  const std::wstring fits(kProgressDialogTitleCapacity - 8, L'i');
  EXPECT_EQ(ProgressDialogTitle(L"Demo", fits), L"Demo - " + fits);

  // A character of two UTF-16 units is left out rather than halved.
  std::wstring pairs = std::wstring(kProgressDialogTitleCapacity - 9, L'i') + L"\U0001F600";
  // After 7 + (capacity - 9) units one is still free, but the emoji needs two, so the title ends
  // one short of full.
  EXPECT_EQ(ProgressDialogTitle(L"Demo", pairs), L"Demo - " + std::wstring(kProgressDialogTitleCapacity - 9, L'i'));
}

}  // namespace
