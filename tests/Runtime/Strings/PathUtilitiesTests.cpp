/*
 * Table tests for joining two path parts and for cutting a path back to its parent and
 * grandparent. JoinPath writes into a string the caller supplies, so the tests also check that
 * string's memory label and capacity, while the parent function returns a view into the path it
 * was given.
 */
#include "Runtime/Strings/PathUtilities.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PathUtilities, JoinPathTable) {
  struct Case {
    const char* a;
    const char* b;
    const char* expected;
  };
  const Case cases[] = {
      {"a/", "/b", "a/b"}, {"", "b", "b"},   {"a", "", "a"},     {"", "", ""},
      {"a", "b", "a/b"},   {"a/", "b", "a/b"}, {"a", "/b", "a/b"}, {"/", "/", "/"},
      {"C:/Users/someone/AppData/Local", "Korvo/Crashes", "C:/Users/someone/AppData/Local/Korvo/Crashes"},
  };
  for (const Case& c : cases) {
    EngineString out(kMemFileSystem);
    JoinPath(c.a, c.b, out);
    EXPECT_EQ(out, StringView(c.expected)) << c.a << " + " << c.b;
    EXPECT_EQ(out.label(), kMemFileSystem);
  }
}

TEST(PathUtilities, JoinPathReservesBothPartsAndSeparator) {
  std::string a(20, 'a');
  std::string b(20, 'b');
  // 20 + 1 + 20 = 41 characters is more than a string holds inline, so the capacity shows that
  // exactly enough was reserved for the joined path.
  EngineString out(kMemGeneral);
  JoinPath(a, b, out);
  EXPECT_EQ(out.capacity(), 41u);
  EXPECT_EQ(out.ToStd(), a + "/" + b);
}

TEST(PathUtilities, ParentPathTable) {
  struct Case {
    const char* path;
    const char* parent;
    const char* grandparent;
  };
  const Case cases[] = {
      {"/a/b", "/a", "/"},
      {"/a", "/", ""},
      {"a/b/", "a", ""},
      {"C:/x", "C:", ""},
      {"C:/a/b/c/d", "C:/a/b/c", "C:/a/b"},
      {"abc", "", ""},
      {"/", "", ""},
      {"///", "", ""},
      {"", "", ""},
      {"a//b", "a", ""},
      {"//a", "/", ""},
      {"C:/a/b//", "C:/a", "C:"},
  };
  for (const Case& c : cases) {
    StringView path(c.path);
    StringView parent = GetParentPath(path);
    EXPECT_EQ(parent, StringView(c.parent)) << c.path;
    // An empty parent is compared by content only; where its data pointer points is left open.
    if (!parent.empty()) {
      EXPECT_EQ(parent.data(), path.data()) << c.path;  // a view into the input
    }
    EXPECT_EQ(GetGrandparentPath(path), StringView(c.grandparent)) << c.path;
  }
}

}  // namespace
