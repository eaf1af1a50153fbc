#include "PlatformDependent/Win/KorvoCrashHandler/CrashMetrics/ModulePathChecks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ModulePathChecks, FileNameOfPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Proj\\Library\\lib.dll", "lib.dll"},
      {"C:/Proj/mixed\\game.exe", "game.exe"},
      {"game.dll", "game.dll"},
      {"C:\\Proj\\", ""},
      {"", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(FileNameOfPath(path).ToStd(), name) << path;
}

TEST(ModulePathChecks, IsInDirectoryNamed) {
  struct Case {
    const char* path;
    bool draskCache;
  };
  const Case cases[] = {
      {"C:/Proj/Library/DraskCache/lib.dll", true},
      {"C:\\Proj\\draskcache\\Sub\\Deeper\\LIB.DLL", true},
      {"draskcache/lib.dll", true},
      {"C:/Proj/draskcache.dll", false},
      {"C:/Proj/DraskCache/lib.so", false},
      {"C:/Proj/DraskCacheOld/lib.dll", false},
      {"C:/Proj/Drask/lib.dll", false},
      {"C:/Proj/DraskCache/.dll", true},
      {"C:/Proj/DraskCache/dll", false},
      {"lib.dll", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsInDirectoryNamed(c.path, "draskcache"), c.draskCache) << c.path;
  EXPECT_TRUE(IsInDirectoryNamed("D:/Library/PackageCache/com.korvo.ui/Runtime.dll", "packagecache"));
}

TEST(ModulePathChecks, HasGuidInName) {
  const std::string hex31 = "0123456789abcdefABCDEF012345678";
  struct Case {
    std::string path;
    bool guid;
  };
  const Case cases[] = {
      {"C:/Temp/" + hex31 + ".dll", false},
      {"C:/Temp/" + hex31 + "9.dll", true},
      {"C:/Temp/Assembly-" + hex31 + "9f-extra.dll", true},
      {"C:/Temp/" + hex31 + "x" + hex31 + ".dll", false},
      // Only the file name counts, never its folders.
      {"C:/" + hex31 + "9/lib.dll", false},
      {"", false},
      // Long names are scanned in one pass, with no recursion.
      {"C:/" + std::string(1000, 'g') + hex31 + "0", true},
      {"C:/" + std::string(1000, 'a') + "z", true},
      {"C:/" + std::string(1000, 'z'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasGuidInName(c.path), c.guid) << c.path.substr(0, 80);
}

}  // namespace
