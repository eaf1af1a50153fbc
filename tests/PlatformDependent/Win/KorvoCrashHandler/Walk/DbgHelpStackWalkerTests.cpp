#include "PlatformDependent/Win/KorvoCrashHandler/Walk/DbgHelpStackWalker.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Crash/GameThreads.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/EndlessStackRule.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/FrameCollection.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/ProcessModules.h"
#include "Runtime/Strings/StringConversions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/WaitingGame.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestFolder.h"

namespace {

// Keeps every text line and every entry the walker produces.
class RecordingWalker : public DbgHelpStackWalker {
 public:
  using DbgHelpStackWalker::DbgHelpStackWalker;

  struct Entry {
    uint32_t type;
    std::string module;
    std::string name;
  };
  std::vector<std::string> lines;
  std::vector<Entry> entries;
  bool withNames = true;

  size_t CountLines(const std::string& prefix) const {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  }
  bool HasFrame(const std::string& name) const {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const Entry& entry) { return entry.name.find(name) != std::string::npos; });
  }

 protected:
  bool WantsNativeSymbolNames() const override { return withNames; }
  void OnOutputText(const char* text) override { lines.push_back(text); }
  void OnCallstackEntry(uint32_t type, CallstackEntry& entry) override {
    DbgHelpStackWalker::OnCallstackEntry(type, entry);
    entries.push_back({type, entry.moduleName, entry.name});
  }
};

TEST(DbgHelpStackWalker, PicksTheSystemLibraryUnlessTheDebuggingToolsHaveOne) {
  TestFolder folder;
  const std::wstring program = folder.Child(L"handler.exe");
  const std::wstring tools = folder.Child(L"tools");
  CreateDirectoryW(tools.c_str(), nullptr);
  EXPECT_EQ(ChooseDbgHelpLibrary(program, tools), L"");

  const std::wstring x86Tools = tools + L"\\Debugging Tools for Windows";
  CreateDirectoryW(x86Tools.c_str(), nullptr);
  WriteFileBytes(x86Tools + L"\\dbghelp.dll", {1});
  EXPECT_EQ(ChooseDbgHelpLibrary(program, tools), x86Tools + L"\\dbghelp.dll");
  // The x64 folder comes first.
  const std::wstring x64Tools = tools + L"\\Debugging Tools for Windows (x64)";
  CreateDirectoryW(x64Tools.c_str(), nullptr);
  WriteFileBytes(x64Tools + L"\\dbghelp.dll", {1});
  EXPECT_EQ(ChooseDbgHelpLibrary(program, tools), x64Tools + L"\\dbghelp.dll");

  // A .local redirection, or no path of its own, keeps the system one.
  WriteFileBytes(program + L".local", {});
  EXPECT_EQ(ChooseDbgHelpLibrary(program, tools), L"");
  EXPECT_EQ(ChooseDbgHelpLibrary(L"", tools), L"");
}

TEST(DbgHelpStackWalker, EndlessStackRuleStopsAfterTheRepeatLimit) {
  EndlessStackRule rule(1000);
  for (int step = 1; step <= 1001; ++step) ASSERT_TRUE(rule.Accept(0x1234, 0x1234)) << step;
  EXPECT_FALSE(rule.Accept(0x1234, 0x1234));

  EndlessStackRule reset(2);
  for (int round = 0; round < 5; ++round) {
    EXPECT_TRUE(reset.Accept(8, 8));
    EXPECT_TRUE(reset.Accept(8, 8));
    EXPECT_TRUE(reset.Accept(8, 8));
    EXPECT_TRUE(reset.Accept(8, 16));  // another step starts the count again
  }

  EndlessStackRule never(0);
  for (int step = 0; step < 5000; ++step) ASSERT_TRUE(never.Accept(8, 8));
}

TEST(DbgHelpStackWalker, WalksAThreadOfAnotherProcessByName) {
  WaitingGame game;
  ASSERT_TRUE(game.started());
  RecordingWalker walker(game.process().process(), game.process().processId(), 0x3F, 1000);
  ASSERT_TRUE(walker.LoadProcessModules(false));
  EXPECT_EQ(walker.CountLines("SymInit: Symbol-SearchPath: '.;"), 1u);
  EXPECT_GE(walker.CountLines("Z:\\"), 1u) << "the game's own module line";
  EXPECT_TRUE(walker.HasSymbolSession());
  ASSERT_NE(walker.library(), nullptr);

  GameThreads threads(game.process().processId());
  ASSERT_FALSE(threads.handles().empty());
  HANDLE main = threads.handles()[0];
  EXPECT_TRUE(walker.WalkCallstack(main));
  EXPECT_TRUE(walker.HasFrame("ExitAfterInput")) << ::testing::PrintToString(walker.lines);
  EXPECT_TRUE(walker.HasFrame("wmain"));
  ASSERT_FALSE(walker.entries.empty());
  EXPECT_EQ(walker.entries[0].type, 0u);
  EXPECT_EQ(walker.entries[1].type, 1u);
  // The thread runs again: suspending it now finds it running.
  EXPECT_EQ(SuspendThread(main), 0u);
  ResumeThread(main);
}

TEST(DbgHelpStackWalker, AThreadWithoutItsContextIsMissingAndResumed) {
  WaitingGame game;
  ASSERT_TRUE(game.started());
  GameThreads threads(game.process().processId());
  ASSERT_FALSE(threads.handles().empty());
  const DWORD threadId = GetThreadId(threads.handles()[0]);
  HANDLE noContext = OpenThread(THREAD_SUSPEND_RESUME | THREAD_QUERY_INFORMATION, FALSE, threadId);
  ASSERT_NE(noContext, nullptr);
  RecordingWalker walker(game.process().process(), game.process().processId(), 0, 1000);
  ASSERT_TRUE(walker.LoadProcessModules(false));
  EXPECT_FALSE(walker.WalkCallstack(noContext));
  EXPECT_EQ(walker.lines.back(), "<Missing stacktrace information>\n");
  EXPECT_TRUE(walker.entries.empty());
  EXPECT_EQ(SuspendThread(threads.handles()[0]), 0u);
  ResumeThread(threads.handles()[0]);
  CloseHandle(noContext);

  // Nor does a handle that cannot even suspend leave the thread suspended.
  HANDLE queryOnly = OpenThread(THREAD_QUERY_INFORMATION, FALSE, threadId);
  EXPECT_FALSE(walker.WalkCallstack(queryOnly));
  EXPECT_EQ(SuspendThread(threads.handles()[0]), 0u);
  ResumeThread(threads.handles()[0]);
  CloseHandle(queryOnly);
}

TEST(DbgHelpStackWalker, ResolvesFramesUpToAZeroAddressWithOneReload) {
  WaitingGame game;
  ASSERT_TRUE(game.started());
  RecordingWalker walker(game.process().process(), game.process().processId(), 0, 1000);
  ASSERT_TRUE(walker.LoadProcessModules(false));
  // Two frames outside every module, then the end, then a frame never
  // reached.
  const uint64_t addresses[] = {0x10000, 0x10010, 0, 0x140001000};
  walker.lines.clear();
  ASSERT_TRUE(walker.ResolveFrames(addresses, 4));
  ASSERT_EQ(walker.entries.size(), 3u);
  EXPECT_EQ(walker.entries[0].type, 0u);
  EXPECT_EQ(walker.entries[1].type, 1u);
  EXPECT_EQ(walker.entries[2].type, 2u);
  EXPECT_EQ(walker.entries[0].module, "(<unknown>)");
  EXPECT_EQ(walker.entries[0].name, "(function-name not available)");
  EXPECT_EQ(walker.CountLines("0x0000000000010000 ((<unknown>)) (function-name not available)\n"), 1u);
  // The first failed look-up reloads the modules once for the whole pass.
  EXPECT_EQ(walker.CountLines("SymInit: "), 1u);
  EXPECT_EQ(walker.CountLines("Z:\\"), 0u) << "the reload registers only modules that came since";
  EXPECT_EQ(walker.CountLines("ERROR: SymGetSymFromAddr64, GetLastError: "), 2u);
  EXPECT_EQ(walker.CountLines("ERROR: SymGetModuleInfo64, GetLastError: 1114 (Address: 0000000000010010)"), 1u);

  // A pass that covers every counted frame has no end marker.
  walker.entries.clear();
  ASSERT_TRUE(walker.ResolveFrames(addresses, 1));
  ASSERT_EQ(walker.entries.size(), 1u);
  walker.entries.clear();
  ASSERT_TRUE(walker.ResolveFrames(addresses, 0));
  ASSERT_EQ(walker.entries.size(), 1u);
  EXPECT_EQ(walker.entries[0].type, 2u);
}

// Loads a library into another process through a thread of its own there;
// returns its base address, 0 on failure.
uint64_t LoadLibraryInto(HANDLE process, DWORD processId, const std::wstring& path) {
  const size_t bytes = (path.size() + 1) * sizeof(wchar_t);
  void* remotePath = VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT, PAGE_READWRITE);
  if (remotePath == nullptr) return 0;
  uint64_t base = 0;
  // kernel32 lies at the same address in every process.
  auto* loadLibrary = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")));
  if (WriteProcessMemory(process, remotePath, path.c_str(), bytes, nullptr)) {
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, loadLibrary, remotePath, 0, nullptr);
    if (thread != nullptr) {
      WaitForSingleObject(thread, 10000);
      CloseHandle(thread);
    }
    const std::string name = StdWideToUTF8(path.substr(path.find_last_of(L"\\/") + 1));
    EnumerateModulesWithToolHelp(processId, [&](const char*, const char* moduleName, uint64_t moduleBase, uint32_t) {
      if (_stricmp(moduleName, name.c_str()) == 0) base = moduleBase;
    });
  }
  VirtualFreeEx(process, remotePath, 0, MEM_RELEASE);
  return base;
}

// Without names, a module that the game loaded after the registration shows
// as a frame without module information, which reloads the modules once for
// the pass.
TEST(DbgHelpStackWalker, WithoutNamesALateModuleStillGetsItsModuleInfo) {
  WaitingGame game;
  ASSERT_TRUE(game.started());
  RecordingWalker walker(game.process().process(), game.process().processId(), 0, 1000);
  walker.withNames = false;
  ASSERT_TRUE(walker.LoadProcessModules(false));
  const uint64_t base = LoadLibraryInto(game.process().process(), game.process().processId(),
                                        SiblingProgramPath(L"KorvoMonoStandInNoTables.dll"));
  ASSERT_NE(base, 0u);

  const uint64_t addresses[] = {base + 0x1000, 0x10000, base + 0x1010, 0x10010};
  walker.lines.clear();
  ASSERT_TRUE(walker.ResolveFrames(addresses, 4));
  ASSERT_EQ(walker.entries.size(), 4u);
  EXPECT_STRCASEEQ(walker.entries[0].module.c_str(), "KorvoMonoStandInNoTables");
  EXPECT_EQ(walker.entries[1].module, "(<unknown>)");
  EXPECT_EQ(walker.entries[2].module, walker.entries[0].module);
  EXPECT_EQ(walker.entries[3].module, "(<unknown>)");
  for (const RecordingWalker::Entry& entry : walker.entries) EXPECT_EQ(entry.name, "(function-name not available)");
  // The first frame without module information reloads, and only that one;
  // frames outside every module stay so.
  EXPECT_EQ(walker.CountLines("SymInit: "), 1u);
  EXPECT_EQ(walker.CountLines("Z:\\"), 1u) << "the late module alone is registered";
  EXPECT_EQ(walker.CountLines("ERROR: SymGetModuleInfo64, GetLastError: "), 2u);
  EXPECT_EQ(walker.CountLines("ERROR: SymGetSymFromAddr64"), 0u) << "no name look-ups";
}

// A module whose registration failed (its file had moved away) is not taken
// as registered: the reload of the pass registers it once its file is back.
TEST(DbgHelpStackWalker, AModuleWhoseRegistrationFailedIsRegisteredOnTheReload) {
  const TestFolder folder;
  const std::wstring library = folder.Child(L"KorvoMovedModule.dll");
  ASSERT_TRUE(CopyFileW(SiblingProgramPath(L"KorvoMonoStandInNoTables.dll").c_str(), library.c_str(), FALSE));
  WaitingGame game;
  ASSERT_TRUE(game.started());
  const uint64_t base = LoadLibraryInto(game.process().process(), game.process().processId(), library);
  ASSERT_NE(base, 0u);
  const std::wstring away = library + L".away";
  // The look-ups with names keep the file open, so that walk comes last.
  for (const bool withNames : {false, true}) {
    SCOPED_TRACE(withNames ? "with names" : "without names");
    ASSERT_TRUE(MoveFileW(library.c_str(), away.c_str()));
    RecordingWalker walker(game.process().process(), game.process().processId(), 0, 1000);
    walker.withNames = withNames;
    ASSERT_TRUE(walker.LoadProcessModules(false));
    const auto lineOf = [&] {
      const auto line = std::find_if(walker.lines.begin(), walker.lines.end(), [](const std::string& text) {
        return text.find("KorvoMovedModule.dll:") != std::string::npos;
      });
      return line != walker.lines.end() ? *line : std::string();
    };
    const std::string failed = lineOf();
    ASSERT_NE(failed, "") << ::testing::PrintToString(walker.lines);
    EXPECT_EQ(failed.find("(result: 0)"), std::string::npos) << failed;

    ASSERT_TRUE(MoveFileW(away.c_str(), library.c_str()));
    walker.lines.clear();
    const uint64_t addresses[] = {base + 0x1000, base + 0x1010};
    ASSERT_TRUE(walker.ResolveFrames(addresses, 2));
    ASSERT_EQ(walker.entries.size(), 2u);
    EXPECT_STRCASEEQ(walker.entries[0].module.c_str(), "KorvoMovedModule");
    EXPECT_STRCASEEQ(walker.entries[1].module.c_str(), "KorvoMovedModule");
    EXPECT_NE(lineOf().find("(result: 0)"), std::string::npos) << ::testing::PrintToString(walker.lines);
  }
}

// The session outlives its walker (Wine's library faults when it ends one
// that read a MinGW image's DWARF): the next walker of the game joins it.
TEST(DbgHelpStackWalker, ASecondWalkerOfTheSameGameJoinsItsSession) {
  WaitingGame game;
  ASSERT_TRUE(game.started());
  GameThreads threads(game.process().processId());
  ASSERT_FALSE(threads.handles().empty());
  for (int round = 0; round < 2; ++round) {
    RecordingWalker walker(game.process().process(), game.process().processId(), 0, 1000);
    ASSERT_TRUE(walker.LoadProcessModules(false));
    EXPECT_TRUE(walker.WalkCallstack(threads.handles()[0]));
    EXPECT_TRUE(walker.HasSymbolSession());
    EXPECT_TRUE(walker.HasFrame("ExitAfterInput")) << round;
  }
}

__attribute__((noinline)) void WaitInKnownFunction(HANDLE event) { WaitForSingleObject(event, INFINITE); }

DWORD WINAPI KnownFunctionThread(void* event) {
  WaitInKnownFunction(static_cast<HANDLE>(event));
  return 0;
}

// Only the collection: Wine's library faults reading the DWARF of this test
// program, so its frames are checked by address.
TEST(DbgHelpStackWalker, CollectsAThreadOfItsOwnProcessWithoutTheLibrarysWalk) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, KnownFunctionThread, event, 0, nullptr);
  Sleep(100);
  RecordingWalker walker(GetCurrentProcess(), GetCurrentProcessId(), 0, 1000);
  uint64_t addresses[kMaxWalkFrames] = {};
  uint32_t count = 0;
  EXPECT_TRUE(walker.CollectFrames(addresses, &count, thread));
  const uint64_t function = reinterpret_cast<uintptr_t>(&WaitInKnownFunction);
  EXPECT_TRUE(std::any_of(addresses, addresses + count,
                          [&](uint64_t address) { return address > function && address < function + 64; }))
      << count;
  // The thread runs again.
  EXPECT_EQ(SuspendThread(thread), 0u);
  ResumeThread(thread);
  SetEvent(event);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(event);
}

}  // namespace
