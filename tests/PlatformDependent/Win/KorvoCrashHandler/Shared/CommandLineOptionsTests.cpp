/*
 * Checks that RemoveOption compacts an argument list in place: matching arguments vanish, the
 * others keep their order, and the count passed in shrinks to fit. Each row is rebuilt as a
 * writable argv-style array before the call.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Shared/CommandLineOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// remaining lists the whole array after the call, program path included.
struct Case {
  std::vector<std::wstring> arguments;
  const wchar_t* option;
  bool removed;
  std::vector<std::wstring> remaining;
};

TEST(RemoveOption, RemovesEveryWholeArgumentIgnoringCase) {
  const Case cases[] = {
      {{L"handler.exe", L"--attach", L"--attach", L"1234", L"5678"}, L"--attach", true,
       {L"handler.exe", L"1234", L"5678"}},
      {{L"handler.exe", L"--ATTACH", L"1234", L"5678"}, L"--attach", true, {L"handler.exe", L"1234", L"5678"}},
      {{L"handler.exe", L"1", L"--Enable-File-Log", L"2", L"--enable-file-log"}, L"--enable-file-log", true,
       {L"handler.exe", L"1", L"2"}},
      {{L"handler.exe", L"--attachment", L"x--attach"}, L"--attach", false,
       {L"handler.exe", L"--attachment", L"x--attach"}},
      // The program path is never compared.
      {{L"--console", L"--console"}, L"--console", true, {L"--console"}},
      {{L"handler.exe"}, L"--console", false, {L"handler.exe"}},
  };
  for (const Case& c : cases) {
    std::vector<std::wstring> storage = c.arguments;
    std::vector<wchar_t*> arguments;
    // Taken by reference so that the pointers refer to the strings in storage; those strings must
    // stay unmoved until the comparison is done.
    for (std::wstring& argument : storage) arguments.push_back(argument.data());
    int count = static_cast<int>(arguments.size());

    EXPECT_EQ(RemoveOption(count, arguments.data(), c.option), c.removed);
    // An assertion, since a wrong count would send the loop below past the end of remaining.
    ASSERT_EQ(count, static_cast<int>(c.remaining.size()));
    for (int i = 0; i < count; ++i) EXPECT_EQ(std::wstring(arguments[i]), c.remaining[i]);
  }
}

TEST(RemoveOption, EmptyListStaysEmpty) {
  int count = 0;
  // With a count of zero the null array must not be read.
  EXPECT_FALSE(RemoveOption(count, nullptr, L"--attach"));
  EXPECT_EQ(count, 0);
}

}  // namespace
