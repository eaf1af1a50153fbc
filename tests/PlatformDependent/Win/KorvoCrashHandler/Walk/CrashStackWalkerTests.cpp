/*
 * Checks the path from a walked stack to the crash report: the walker resolves frames of a waiting
 * game process and tells a list of listeners, of which one builds the report and a probe records
 * what it hears. The first tests feed entries to the report listener by hand; the later ones walk
 * a real process. They also check that costly lookups depend on what the listeners read, and that
 * a fault inside a listener ends one walk without leaving a lock held or a thread suspended.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/CrashStackWalker.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Crash/GameThreads.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/CrashReportListener.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/DbgHelpLock.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/OutOfProcessMonoReader.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/PdbSignature.h"
#include "Runtime/Logging/Win32Error.h"
#include "Runtime/Strings/StringConversions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/WaitingGame.h"
#include "tests/support/StdoutCapture.h"

namespace {

// Records what it is told; from its `faultAt`th frame on it faults, or
// throws when `throwInstead`.
class ProbeListener final : public StackWalkListener {
 public:
  // Frames are counted from 1, so 0 turns the fault off. With 3, the first two entries pass and
  // the third faults, after its name has been recorded.
  int faultAt = 0;
  bool throwInstead = false;
  bool readsNames = true;
  bool readsOutput = true;
  int frames = 0;
  int threads = 0;
  std::vector<std::string> errors;
  std::vector<std::string> output;
  std::vector<std::string> names;

  void OnWalkerError(const char* function, const char* errorText, uint64_t) override {
    errors.push_back(std::string(function) + ": " + errorText);
  }
  void OnWalkerOutput(const char* text) override { output.push_back(text); }
  void OnCallstackEntry(uint32_t type, CallstackEntry& entry) override {
    if (type == kEndMarker) return;
    names.push_back(entry.name);
    if (++frames == faultAt) {
      if (throwInstead) throw OutOfProcessMono::ReadException{nullptr, 0x10, 8};
      *static_cast<volatile int*>(nullptr) = frames;
    }
  }
  void OnThreadBegin(uint32_t, const char*, bool) override {
    ++threads;
    // The count starts again with each thread, so faultAt applies to every walk, while the
    // recorded names, errors and output add up over all of them.
    frames = 0;
  }
  void OnThreadEnd() override {}
  bool ReadsNativeSymbolNames() const override { return readsNames; }
  bool ReadsWalkerOutput() const override { return readsOutput; }
};

// A crash walker of the game whose listeners are a probe, then a report.
struct ListenedWalk {
  explicit ListenedWalk(ChildProcess& game)
      : walker(game.process(), game.processId(), CrashStackWalker::kCrashOptions, CrashStackWalker::kCrashMaxRecursion,
               nullptr) {
    // The probe comes first, so an entry on which it faults has not yet reached the report
    // listener and is missing from the report.
    listeners.Add(&probe);
    listeners.Add(&reportListener);
    walker.SetListener(&listeners);
  }

  // The members point at one another: the walker at the list, the list at both listeners, and the
  // report listener at the report, which therefore stands before it. A copy would still point into
  // the struct it was copied from.
  CrashStackWalker walker;
  CrashReport report;
  CrashReportListener reportListener{&report};
  ProbeListener probe;
  StackWalkListenerList listeners;
};

// The module name and the build data are fixed, so the tests can compare them in the report;
// address, base and image path vary by case.
CallstackEntry NativeEntry(uint64_t pc, uint64_t base, const char* image) {
  CallstackEntry entry;
  entry.pc = pc;
  entry.imageBase = base;
  CopyEntryText(entry.moduleName, "game");
  CopyEntryText(entry.pdbId, "0123456789ABCDEF0123456789ABCDEF1");
  CopyEntryText(entry.pdbPath, "C:\\b\\game.pdb");
  CopyEntryText(entry.loadedImageName, image);
  return entry;
}

TEST(CrashReportListener, TurnsEntriesIntoReportFrames) {
  CrashReport report;
  CrashReportListener listener(&report);
  // Creating the listener is enough to mark the report as a native crash. The root path stays
  // empty because this is not an editor's report.
  EXPECT_TRUE(report.has_native_crash);
  EXPECT_TRUE(listener.rootPath().empty());

  CallstackEntry outside = NativeEntry(0x1000, 0, "");
  listener.OnCallstackEntry(0, outside);  // no thread yet: dropped
  listener.OnThreadBegin(3, "Thread 77", true);
  listener.OnThreadBegin(4, "Thread 78", false);  // ignored while building
  CallstackEntry native = NativeEntry(0x140001234, 0x140000000, "C:\\Games\\game.exe");
  listener.OnCallstackEntry(0, native);
  CallstackEntry managed;
  // The script entry has an address, yet its frame must come out with all addresses 0 and just the
  // name as its description.
  managed.pc = 0x50001000;
  managed.isManaged = 1;
  CopyEntryText(managed.name, "Player.Update");
  listener.OnCallstackEntry(1, managed);
  listener.OnCallstackEntry(2, managed);  // the end marker adds nothing
  listener.OnThreadEnd();

  // One thread, although two were begun: a second begin counts only after the first thread has
  // ended.
  ASSERT_EQ(report.native_crash.threads.size(), 1u);
  const Thread& thread = report.native_crash.threads[0];
  EXPECT_EQ(thread.number, 3u);
  EXPECT_EQ(thread.name.ToStd(), "Thread 77");
  EXPECT_TRUE(thread.crashed);
  ASSERT_EQ(thread.frames.size(), 2u);
  const StackFrame& frame = thread.frames[0];
  EXPECT_EQ(frame.image_uuid.ToStd(), "0123456789ABCDEF0123456789ABCDEF1");
  EXPECT_EQ(frame.image_name.ToStd(), "game");
  EXPECT_EQ(frame.image_base_address, 0x140000000u);
  EXPECT_EQ(frame.pdb_name.ToStd(), "C:\\b\\game.pdb");
  EXPECT_EQ(frame.absolute_pc, 0x140001234u);
  // The address less the image base: 0x140001234 - 0x140000000 = 0x1234.
  EXPECT_EQ(frame.relative_pc, 0x1234u);
  EXPECT_FALSE(frame.managed);
  EXPECT_FALSE(frame.is_user_image);
  // Outside the editor a frame counts as under the root wherever its image lies.
  EXPECT_TRUE(frame.isUnderRoot);
  const StackFrame& script = thread.frames[1];
  EXPECT_TRUE(script.managed);
  EXPECT_EQ(script.managed_frame_desc.ToStd(), "Player.Update");
  EXPECT_EQ(script.absolute_pc, 0u);
  EXPECT_EQ(script.relative_pc, 0u);
  EXPECT_EQ(script.image_base_address, 0u);
  EXPECT_TRUE(script.image_name.empty());
  EXPECT_TRUE(script.isUnderRoot);
}

TEST(CrashReportListener, KeepsAtMost1024Threads) {
  CrashReport report;
  CrashReportListener listener(&report);
  // The numbers run from 0 to 1024, one more than fits. The last is dropped and the earlier ones
  // stay, so index 1023 holds number 1023.
  for (uint32_t i = 0; i < 1025; ++i) {
    listener.OnThreadBegin(i, "Thread", false);
    listener.OnThreadEnd();
  }
  ASSERT_EQ(report.native_crash.threads.size(), 1024u);
  EXPECT_EQ(report.native_crash.threads[1023].number, 1023u);
}

TEST(CrashReportListener, EditorFramesCountOnlyUnderTheEditorsFolder) {
  CrashReport report;
  report.is_editor = true;
  CrashReportListener listener(&report);
  // Two levels above the folder of this program, with backslashes.
  wchar_t program[MAX_PATH];
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::string root(program, program + wcslen(program));
  // The first cut removes the file name and the next two climb two folders: C:\a\b\c\t.exe becomes
  // C:\a\b\c, then C:\a\b, then C:\a.
  for (int level = 0; level < 3; ++level) root.resize(root.find_last_of('\\'));
  EXPECT_EQ(listener.rootPath().ToStd(), root);

  listener.OnThreadBegin(0, "Thread 1", true);
  CallstackEntry own = NativeEntry(0x140001000, 0x140000000, (root + "\\bin\\Editor.exe").c_str());
  listener.OnCallstackEntry(0, own);
  CallstackEntry system = NativeEntry(0x170001000, 0x170000000, "C:\\windows\\system32\\ntdll.dll");
  listener.OnCallstackEntry(1, system);
  listener.OnThreadEnd();
  const Thread& thread = report.native_crash.threads[0];
  EXPECT_TRUE(thread.frames[0].isUnderRoot);
  EXPECT_FALSE(thread.frames[1].isUnderRoot);
}

TEST(CrashStackWalker, ListenersSeeTheNamesTheLineShows) {
  WaitingGame game;
  ASSERT_TRUE(game.started());
  ListenedWalk walk(game.process());
  CrashStackWalker& walker = walk.walker;
  CrashReport& report = walk.report;
  ProbeListener& probe = walk.probe;
  StackWalkListenerList& listeners = walk.listeners;
  // The modules are loaded before any frame is resolved, and each walker needs this once. The
  // probe hears of them through its output lines.
  ASSERT_TRUE(walker.LoadProcessModules(false));
  EXPECT_FALSE(probe.output.empty()) << "the module lines";

  listeners.OnThreadBegin(0, "Thread 1", false);
  // The first address lies in no module. The 0 after it gives no output line, as the line for
  // 0x10000 is still the last one below.
  const uint64_t outside[] = {0x10000, 0};
  ASSERT_TRUE(walker.ResolveFrames(outside, 2));
  listeners.OnThreadEnd();
  const StackFrame& frame = report.native_crash.threads[0].frames[0];
  EXPECT_EQ(frame.image_name.ToStd(), "(<unknown>)");
  // Without a module there is no base to subtract, so the relative address equals the absolute
  // one.
  EXPECT_EQ(frame.relative_pc, 0x10000u);
  EXPECT_EQ(frame.absolute_pc, 0x10000u);
  // The unknown module's name has parentheses of its own and the line adds another pair, hence the
  // double ones.
  EXPECT_EQ(probe.output.back(), "0x0000000000010000 ((<unknown>)) (function-name not available)\n");
  // System texts reach the listener cut after their last period.
  ASSERT_FALSE(probe.errors.empty());
  for (const std::string& error : probe.errors) EXPECT_EQ(error.back(), '.') << error;

  probe.errors.clear();
  // A code for which the system has no text. The replacement text has no period, so there is
  // nothing to cut after and it must arrive whole; the ASSERT below makes sure of that premise.
  walker.OnDbgHelpError("Probe", 0x2345678, 0);
  const std::string unknown = Win32ErrorToString(0x2345678).ToStd();
  ASSERT_EQ(unknown.find('.'), std::string::npos) << unknown;
  ASSERT_EQ(probe.errors.size(), 1u);
  EXPECT_EQ(probe.errors[0], "Probe: " + unknown);
}

// The report holds no native names, so a walk for it alone looks none up,
// and its frames come out the same, the game's with the build id of its
// image (which Wine's library, names or not, never gives).
TEST(CrashStackWalker, LooksUpNativeNamesOnlyForAListenerThatReadsThem) {
  WaitingGame game;
  ASSERT_TRUE(game.started());
  GameThreads threads(game.process().processId());
  ASSERT_FALSE(threads.handles().empty());
  const PdbSignature image = ReadPdbSignature(StdWideToUTF8(SiblingProgramPath(L"KorvoTestGame.exe")).c_str());
  ASSERT_TRUE(image.found);
  ASSERT_NE(std::string(image.pdbId), std::string(32, '0') + "1");
  // Index 0 takes the frames of the walk with names and index 1 those without. Both walks are of
  // the same thread in one process, so the lists can be compared line by line at the end.
  std::vector<std::string> reportFrames[2];
  for (const bool readsNames : {true, false}) {
    SCOPED_TRACE(readsNames);
    ListenedWalk walk(game.process());
    walk.probe.readsNames = readsNames;
    // The list also holds the report listener. It answers false once the probe does, which shows
    // that the report listener asks for no names itself.
    EXPECT_EQ(walk.listeners.ReadsNativeSymbolNames(), readsNames) << "the list answers for its listeners";
    ASSERT_TRUE(walk.walker.LoadProcessModules(false));
    walk.listeners.OnThreadBegin(0, "Thread 1", false);
    EXPECT_TRUE(walk.walker.WalkCallstack(threads.handles()[0]));
    walk.listeners.OnThreadEnd();

    const auto named = [&](const std::string& name) {
      return std::count(walk.probe.names.begin(), walk.probe.names.end(), name);
    };
    // Rules out an empty walk, for which the check that all names are the placeholder would pass
    // with 0 equal to 0.
    ASSERT_GT(walk.probe.names.size(), 2u);
    if (readsNames) {
      EXPECT_EQ(named("ExitAfterInput"), 1) << ::testing::PrintToString(walk.probe.names);
      EXPECT_EQ(named("wmain"), 1);
    } else {
      EXPECT_EQ(named("(function-name not available)"), static_cast<long>(walk.probe.names.size()))
          << ::testing::PrintToString(walk.probe.names);
      // A lookup that was tried and failed would leave the same placeholder but also report an
      // error under this function's name. No such error means that none was tried.
      for (const std::string& error : walk.probe.errors) EXPECT_EQ(error.find("SymGetSymFromAddr64"), std::string::npos) << error;
    }
    size_t gameFrames = 0;
    for (const StackFrame& frame : walk.report.native_crash.threads[0].frames) {
      // Compared without regard to case, since Windows file names may come back in another one.
      if (_stricmp(frame.image_name.c_str(), "KorvoTestGame") == 0) {
        ++gameFrames;
        EXPECT_EQ(frame.image_uuid.ToStd(), image.pdbId);
        EXPECT_EQ(frame.pdb_name.ToStd(), image.pdbPath);
      }
      reportFrames[readsNames ? 0 : 1].push_back(frame.image_name.ToStd() + " " + std::to_string(frame.relative_pc) +
                                                 " " + frame.image_uuid.ToStd() + " " + frame.pdb_name.ToStd());
    }
    // Makes sure that the build id checks in the loop ran at all.
    EXPECT_GE(gameFrames, 2u) << "ExitAfterInput and wmain";
  }
  EXPECT_EQ(reportFrames[0], reportFrames[1]);
}

// Only the module lines show file versions, so they are read only for a
// listener that reads the lines (this one gets the lines either way).
TEST(CrashStackWalker, ReadsFileVersionsOnlyForAListenerThatReadsTheLines) {
  WaitingGame game;
  ASSERT_TRUE(game.started());
  for (const bool readsOutput : {true, false}) {
    SCOPED_TRACE(readsOutput);
    ListenedWalk walk(game.process());
    walk.probe.readsOutput = readsOutput;
    EXPECT_EQ(walk.listeners.ReadsWalkerOutput(), readsOutput) << "the list answers for its listeners";
    ASSERT_TRUE(walk.walker.LoadProcessModules(false));
    const std::vector<std::string>& lines = walk.probe.output;
    const auto linesWith = [&](const char* part) {
      return std::count_if(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    // The module lines themselves must come in both rounds, so a missing version below means that
    // it was left out and not that the lines were.
    EXPECT_GE(linesWith(", size: "), 3) << ::testing::PrintToString(lines);
    // Wine's own libraries carry versions.
    if (readsOutput) {
      EXPECT_GE(linesWith(", fileVersion: "), 1) << ::testing::PrintToString(lines);
    } else {
      EXPECT_EQ(linesWith(", fileVersion: "), 0) << ::testing::PrintToString(lines);
    }
  }
}

TEST(GuardedStackWalk, AFaultEndsOnlyThatThreadsWalk) {
  WaitingGame game;
  ASSERT_TRUE(game.started());
  GameThreads threads(game.process().processId());
  ASSERT_FALSE(threads.handles().empty());
  HANDLE thread = threads.handles()[0];
  ListenedWalk walk(game.process());
  CrashStackWalker& walker = walk.walker;
  CrashReport& report = walk.report;
  ProbeListener& probe = walk.probe;
  StackWalkListenerList& listeners = walk.listeners;
  ASSERT_TRUE(walker.LoadProcessModules(false));

  struct Case {
    bool throwInstead;
    const char* printed;
  };
  // 0xC0000005 is the access violation; 0xE06D7363 is the code under which a thrown C++ exception
  // travels as a structured one. The guard must catch both and print the code.
  for (const Case& c : {Case{false, "Exception 0xC0000005 during stack walk\n"},
                        Case{true, "Exception 0xE06D7363 during stack walk\n"}}) {
    SCOPED_TRACE(c.printed);
    probe.faultAt = 3;
    probe.throwInstead = c.throwInstead;
    listeners.OnThreadBegin(0, "Thread 1", true);
    StdoutCapture capture;
    // Starts as true so that the false below has to come from GuardedStackWalk.
    bool walked = true;
    EXPECT_FALSE(GuardedStackWalk(walker, thread, &walked));
    EXPECT_EQ(capture.Finish(), c.printed);
    EXPECT_FALSE(walked);
    // The fault ends the walk but not the thread in the report. Without this call the next begin
    // would be ignored, as the listener would still be building this one.
    listeners.OnThreadEnd();
    // A lock left held by the fault would show here as a depth above 0.
    EXPECT_EQ(DbgHelpLockDepth(), 0u);
    // SuspendThread returns the suspend count from before the call, so 0 means that the thread was
    // running. ResumeThread then takes back this test's own suspension.
    EXPECT_EQ(SuspendThread(thread), 0u) << "the walked thread runs again";
    ResumeThread(thread);
  }
  ASSERT_EQ(report.native_crash.threads.size(), 2u);
  // The probe faulted on its third frame, so the report keeps 2.
  EXPECT_EQ(report.native_crash.threads[0].frames.size(), 2u) << "the frames before the fault stay";

  // The next walk is whole.
  probe.faultAt = 0;
  listeners.OnThreadBegin(1, "Thread 1", false);
  bool walked = false;
  EXPECT_TRUE(GuardedStackWalk(walker, thread, &walked));
  EXPECT_TRUE(walked);
  listeners.OnThreadEnd();
  // Index 2 is the third thread, after the two that faulted. More than 3 frames shows that the
  // walk went past the point where the others ended.
  EXPECT_GT(report.native_crash.threads[2].frames.size(), 3u);
}

}  // namespace
