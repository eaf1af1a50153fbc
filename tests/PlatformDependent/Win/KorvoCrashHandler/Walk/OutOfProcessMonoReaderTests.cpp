// The Mono reader against the runtime stand-in, with this test process as
// the game: the layouts the stand-in reads live in the test's own memory.
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/OutOfProcessMonoReader.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Walk/CrashStackWalker.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/MonoJitRegistration.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/MonoRuntimeBinding.h"
#include "Runtime/Strings/StringConversions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MonoStandIn/MonoStandInLayout.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestFolder.h"

namespace {

// No process maps its first page.
constexpr uint64_t kUnreadable = 0x10;

// The test process plays the game, so one of its own pointers, widened to 64 bits, already is a
// valid address for the reader's reads through `process_`.
uint64_t Address(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

std::string StandIn(const wchar_t* variant = L"") {
  const std::wstring name = std::wstring(L"KorvoMonoStandIn") + variant + L".dll";
  return StdWideToUTF8(SiblingProgramPath(name.c_str()));
}

// The game's side: a chain of tables and the frame details.
struct GameLayout {
  // Offsets from the begin of a table, shared by the tables of the layout. The gaps matter to the
  // tests: offset 0x44 falls in the second entry, 0x30 between the two, and 0x80 and up past both.
  RUNTIME_FUNCTION entries[2] = {{0x10, 0x20, 0}, {0x40, 0x80, 0}};
  // The tables link to each other and to `entries` by absolute address, so the vector must keep
  // its size after construction, and a copy of the layout would still point into the original.
  std::vector<MonoStandIn::Table> tables;
  std::vector<MonoStandIn::Method> methods;
  MonoStandIn::Frames frames{0, 0};

  // Table i covers 0x100 bytes from 0x50000000 + i * 0x1000: the second one is
  // 0x50001000-0x50001100. The last table's link is 0, which ends the chain.
  explicit GameLayout(size_t tableCount) : tables(tableCount) {
    for (size_t i = 0; i < tableCount; ++i) {
      const uint64_t begin = 0x50000000 + i * 0x1000;
      tables[i] = {i + 1 < tableCount ? Address(&tables[i + 1]) : 0, begin, begin + 0x100, Address(entries), 2, 1};
    }
  }
  // An empty chain is the address 0, the same value a game without JIT tables would record.
  uint64_t first() const { return tables.empty() ? 0 : Address(&tables[0]); }
  // Adds a method that covers 0x10 bytes from `begin`. An empty name stays an empty string in the
  // record, which lets a test ask for the reader's fallback names.
  void AddMethod(uint64_t begin, const char* className, const char* methodName, const char* moduleName = "",
                 const char* imagePath = "") {
    MonoStandIn::Method method{begin, begin + 0x10, {}, {}, {}, {}};
    snprintf(method.className, sizeof(method.className), "%s", className);
    snprintf(method.methodName, sizeof(method.methodName), "%s", methodName);
    snprintf(method.moduleName, sizeof(method.moduleName), "%s", moduleName);
    snprintf(method.imagePath, sizeof(method.imagePath), "%s", imagePath);
    methods.push_back(method);
    // Adding a method can move the vector's storage, so the count and address are renewed each
    // time. The address of `frames` itself stays the same and can be handed to `Bind`.
    frames = {methods.size(), Address(methods.data())};
  }
};

// Binds a reader to this very process. The handle is a real one with just the rights to read
// memory and query, so a reader that needed more would fail here.
class MonoReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    process_ = OpenProcess(PROCESS_VM_READ | PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(process_, nullptr);
  }
  void TearDown() override { CloseHandle(process_); }

  // Binds `library` with the record's two Mono addresses.
  int Bind(const std::string& library, uint64_t frameDetails, uint64_t firstTable) {
    // Zeroed first, so that the two Mono addresses are the record's sole content.
    CrashDataBlock record{};
    record.monoFrameDetailsAddress = frameDetails;
    record.monoJitTablesAddress = firstTable;
    // Takes what the binding prints off the test's own output and keeps it in `printed_` for the
    // failure messages.
    StdoutCapture capture;
    const int status = BindMonoRuntime(library, process_, record, &reader_);
    printed_ = capture.Finish();
    return status;
  }

  HANDLE process_ = nullptr;
  std::unique_ptr<OutOfProcessMono::Reader> reader_;
  std::string printed_;
};

// The status tells how far the binding got. Without a usable library there is no reader; once the
// library is bound, the reader exists even if the table exports are missing or the tables cannot
// be read.
TEST_F(MonoReaderTest, LoadStatusOfEverySetUp) {
  TestFolder folder;
  const std::wstring notALibrary = folder.Child(L"mono.dll");
  // The file exists and starts like a program image but ends after three bytes, so the check for
  // the file passes and the loading fails.
  WriteFileBytes(notALibrary, {'M', 'Z', 0});
  GameLayout game(2);
  GameLayout badEntries(1);
  // Here the table itself can be read and just its entries cannot. The "unreadable table" case
  // fails one step earlier, at the chain's first address.
  badEntries.tables[0].entries = kUnreadable;

  struct Case {
    const char* name;
    std::string library;
    uint64_t firstTable;
    int status;
    size_t tables;
  };
  const Case cases[] = {
      {"no path", "", game.first(), OutOfProcessMono::kMonoNoPath, 0},
      {"no file", StdWideToUTF8(folder.Child(L"missing.dll")), game.first(), OutOfProcessMono::kMonoNoFile, 0},
      {"not a library", StdWideToUTF8(notALibrary), game.first(), OutOfProcessMono::kMonoFileNotBound, 0},
      // Found in the working folder, but never loaded from there.
      {"relative path", "KorvoMonoStandIn.dll", game.first(), OutOfProcessMono::kMonoFileNotBound, 0},
      {"no init export", StdWideToUTF8(SiblingProgramPath(L"kernlib.dll")), game.first(),
       OutOfProcessMono::kMonoFileNotBound, 0},
      {"no table exports", StandIn(L"NoTables"), game.first(), OutOfProcessMono::kMonoNoTableFunctions, 0},
      {"tables", StandIn(), game.first(), OutOfProcessMono::kMonoLoaded, 2},
      {"no tables", StandIn(), 0, OutOfProcessMono::kMonoLoaded, 0},
      {"unreadable entries", StandIn(), badEntries.first(), OutOfProcessMono::kMonoReadFailed, 0},
      {"unreadable table", StandIn(), kUnreadable, OutOfProcessMono::kMonoReadFailed, 0},
  };
  // The relative path names a library in the working folder.
  wchar_t saved[MAX_PATH];
  // The working folder belongs to the whole process, so it is saved here and put back after the
  // loop for the tests that follow.
  GetCurrentDirectoryW(MAX_PATH, saved);
  const std::wstring library = SiblingProgramPath(L"KorvoMonoStandIn.dll");
  // With the bare name present in the working folder, the expected status shows a load that was
  // refused. Elsewhere the case could end as a missing file and prove nothing about relative
  // paths.
  SetCurrentDirectoryW(library.substr(0, library.find_last_of(L'\\')).c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Bind(c.library, 0, c.firstTable), c.status) << printed_;
    // These are the statuses that come after the library was bound, so a reader must exist for
    // them and for no others.
    const bool bound = c.status == OutOfProcessMono::kMonoLoaded || c.status == OutOfProcessMono::kMonoNoTableFunctions ||
                       c.status == OutOfProcessMono::kMonoReadFailed;
    EXPECT_EQ(reader_ != nullptr, bound);
    if (reader_) {
      EXPECT_EQ(reader_->tables().size(), c.tables);
    }
  }
  SetCurrentDirectoryW(saved);
}

// Two outcomes are told apart. A table that is not describable or has an unusable range is skipped
// and the chain goes on, which leaves two tables. An entry count past the limits ends the reading
// as failed, and just the first table stays. A table with no entries is still kept, and a link
// back to the first table ends the chain after two.
TEST_F(MonoReaderTest, TablesFromTheGameAreBounded) {
  // Each case changes the second of three tables.
  struct Case {
    const char* name;
    void (*change)(GameLayout&);
    int status;
    size_t tables;
  };
  const Case cases[] = {
      {"as laid out", [](GameLayout&) {}, OutOfProcessMono::kMonoLoaded, 3},
      {"not described", [](GameLayout& g) { g.tables[1].describable = 0; }, OutOfProcessMono::kMonoLoaded, 2},
      {"no entries", [](GameLayout& g) { g.tables[1].entryCount = 0; }, OutOfProcessMono::kMonoLoaded, 3},
      {"empty range", [](GameLayout& g) { g.tables[1].end = g.tables[1].begin; }, OutOfProcessMono::kMonoLoaded, 2},
      {"4 GiB range", [](GameLayout& g) { g.tables[1].end = g.tables[1].begin + (uint64_t{1} << 32); },
       OutOfProcessMono::kMonoLoaded, 2},
      {"a cycle", [](GameLayout& g) { g.tables[1].next = Address(&g.tables[0]); }, OutOfProcessMono::kMonoLoaded, 2},
      {"more entries than bytes", [](GameLayout& g) { g.tables[1].entryCount = 0x101; },
       OutOfProcessMono::kMonoReadFailed, 1},
      {"more than 2^20 entries",
       [](GameLayout& g) {
         // The range grows to 16 MiB so that 2^20 + 1 entries are still fewer than its bytes.
         // Otherwise the rule of the case above would refuse the table and the entry limit would
         // go untested.
         g.tables[1].end = g.tables[1].begin + (uint64_t{1} << 24);
         g.tables[1].entryCount = (uint64_t{1} << 20) + 1;
       },
       OutOfProcessMono::kMonoReadFailed, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh layout for each case, since the change is made in place.
    GameLayout game(3);
    c.change(game);
    EXPECT_EQ(Bind(StandIn(), 0, game.first()), c.status);
    ASSERT_NE(reader_, nullptr);
    EXPECT_EQ(reader_->tables().size(), c.tables);
  }
}

TEST_F(MonoReaderTest, FunctionTableCallbackFindsTheCoveringEntry) {
  GameLayout game(2);
  ASSERT_EQ(Bind(StandIn(), 0, game.first()), OutOfProcessMono::kMonoLoaded);
  // The callback receives its reader as a plain number, the context, so the reader must outlive
  // any use of it.
  const ULONG64 context = Address(reader_.get());
  const uint64_t begin = game.tables[1].begin;
  const auto* entry = static_cast<const RUNTIME_FUNCTION*>(
      OutOfProcessMono::MonoFunctionTableCallback(process_, begin + 0x44, context));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->BeginAddress, 0x40u);
  // Game and reader share one process here, so a pointer into the game's own array would be
  // readable too. Comparing addresses is what shows that the callback returns memory the reader
  // owns.
  EXPECT_EQ(entry, &reader_->tables()[1].entries[1]) << "the reader's own copy";
  // Offset 0x30 lies inside the table but in the gap between its entries.
  EXPECT_EQ(OutOfProcessMono::MonoFunctionTableCallback(process_, begin + 0x30, context), nullptr);
  // 0x50006000 lies past both tables.
  EXPECT_EQ(OutOfProcessMono::MonoFunctionTableCallback(process_, begin + 0x1000 * 5, context), nullptr);
  // The table look-up goes by the table's range alone, so the gap that has no entry still has a
  // table.
  EXPECT_EQ(reader_->FindFunctionTable(begin + 0x30), &reader_->tables()[1]);
}

// Entries and tables that the game lists in any order are found, each at
// its own range and no further.
TEST_F(MonoReaderTest, UnsortedTablesAndEntriesAreFound) {
  constexpr size_t kTables = 40;
  constexpr DWORD kEntries = 300;
  std::vector<RUNTIME_FUNCTION> entries;
  // Pushes the entries from the highest offset down. Each covers the first 8 of its 16 bytes, so
  // there is a gap behind each one. The test comes before the decrement, which lets the unsigned
  // counter stop after 0.
  for (DWORD i = kEntries; i-- > 0;) entries.push_back({i * 0x10, i * 0x10 + 0x8, 0});
  GameLayout game(kTables);
  for (size_t i = 0; i < kTables; ++i) {
    // The chain runs from the highest range down.
    const uint64_t begin = 0x60000000 + (kTables - 1 - i) * 0x10000;
    game.tables[i].begin = begin;
    // The range is 300 * 0x10 = 0x12C0 bytes, well under the 0x10000 between two tables, so the
    // ranges neither touch nor overlap.
    game.tables[i].end = begin + kEntries * 0x10;
    game.tables[i].entries = Address(entries.data());
    game.tables[i].entryCount = kEntries;
  }
  ASSERT_EQ(Bind(StandIn(), 0, game.first()), OutOfProcessMono::kMonoLoaded);
  ASSERT_EQ(reader_->tables().size(), kTables);
  const ULONG64 context = Address(reader_.get());
  // Here `t` counts in address order, the reverse of the chain: `t` = 0 is the table the chain
  // lists last.
  for (size_t t = 0; t < kTables; ++t) {
    const uint64_t begin = 0x60000000 + t * 0x10000;
    for (DWORD i = 0; i < kEntries; ++i) {
      const auto* entry = static_cast<const RUNTIME_FUNCTION*>(
          OutOfProcessMono::MonoFunctionTableCallback(process_, begin + i * 0x10 + 0x7, context));
      ASSERT_NE(entry, nullptr) << t << " " << i;
      EXPECT_EQ(entry->BeginAddress, i * 0x10);
      // An entry's end is exclusive: offset 0x7 is the last byte it covers and 0x8 already belongs
      // to the gap.
      EXPECT_EQ(OutOfProcessMono::MonoFunctionTableCallback(process_, begin + i * 0x10 + 0x8, context), nullptr);
    }
    // The reader sorts what it read, so its index follows the addresses and not the chain.
    EXPECT_EQ(reader_->FindFunctionTable(begin), &reader_->tables()[t]) << "kept in address order";
    // A table's range includes its begin and excludes its end.
    EXPECT_EQ(reader_->FindFunctionTable(begin - 1), nullptr);
    EXPECT_EQ(reader_->FindFunctionTable(begin + kEntries * 0x10), nullptr);
  }
}

// Tables that claim as many entries as they may, again and again over one
// readable region: the reading stops at the budget, and the tables read
// before stay. So does a budget of no time at all.
TEST_F(MonoReaderTest, TheTablesAreReadWithinABudget) {
  // With 2^20 entries of 12 bytes each this is 12 MiB. The 64 tables share it, and so claim 768
  // MiB while the test commits just 12.
  constexpr uint64_t kRegion = OutOfProcessMono::kMaxTableEntries * sizeof(RUNTIME_FUNCTION);
  void* region = VirtualAlloc(nullptr, kRegion, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(region, nullptr);
  GameLayout game(64);
  for (size_t i = 0; i < game.tables.size(); ++i) {
    // The ranges are 16 MiB each and lie back to back. They hold more bytes than the table has
    // entries, so the per-table limits pass and the budget alone can stop the reading.
    game.tables[i].begin = 0x100000000000 + (uint64_t{i} << 24);
    game.tables[i].end = game.tables[i].begin + (uint64_t{1} << 24);
    game.tables[i].entries = Address(region);
    game.tables[i].entryCount = OutOfProcessMono::kMaxTableEntries;
  }
  struct Case {
    const char* name;
    OutOfProcessMono::JitTableBudget budget;
    size_t tables;
    const char* line;
  };
  // Five tables take 60 MiB and a sixth would make 72, past the default budget of 64 MiB. A budget
  // of 0 ms stops before the first table.
  const Case cases[] = {
      {"64 MiB", {}, 5, "The Mono JIT tables hold more than 67108864 bytes of entries; the rest are left unread\n"},
      {"no time", {uint64_t{64} << 20, 0}, 0, "Reading the Mono JIT tables took more than 0 ms; the rest are left unread\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Binds with an empty chain first, so that the reader starts without tables and the load below
    // is the one that runs under the case's budget.
    ASSERT_EQ(Bind(StandIn(), 0, 0), OutOfProcessMono::kMonoLoaded);
    StdoutCapture capture;
    EXPECT_EQ(reader_->LoadJitTables(game.first(), c.budget), OutOfProcessMono::kMonoReadFailed);
    EXPECT_EQ(capture.Finish(), c.line);
    EXPECT_EQ(reader_->tables().size(), c.tables);
  }
  VirtualFree(region, 0, MEM_RELEASE);
}

// The runtime's name comes first, with a placeholder for a missing class, method or module. An
// address that the runtime does not know still counts as managed if a table entry covers it.
TEST_F(MonoReaderTest, ManagedFramesAreNamedByTheRuntime) {
  GameLayout game(1);
  const uint64_t base = game.tables[0].begin;
  game.AddMethod(base + 0x10, "PlayerController", "Update", "Assembly-CSharp");
  game.AddMethod(base + 0x40, "Enemy", "");
  // This method ends at offset 0x70 while the second entry runs to 0x80, so offset 0x78 is JIT
  // code without a known method.
  game.AddMethod(base + 0x60, "", "Spawn");
  ASSERT_EQ(Bind(StandIn(), Address(&game.frames), game.first()), OutOfProcessMono::kMonoLoaded);

  struct Case {
    uint64_t pc;
    bool resolved;
    const char* name;
    const char* module;
  };
  const Case cases[] = {
      {base + 0x14, true, "PlayerController.Update", "Assembly-CSharp"},
      {base + 0x44, true, "Enemy.<unknown method>", "Mono JIT Code"},
      {base + 0x64, true, "<unknown class>.Spawn", "Mono JIT Code"},
      // Not a method the runtime knows, but inside a table entry.
      {base + 0x78, true, "<unknown class>.<unknown method>", "Mono JIT Code"},
      {base + 0x30, false, "", ""},
      {0x7000, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallstackEntry entry;
    EXPECT_EQ(reader_->ResolveMonoFrame(c.pc, entry), c.resolved);
    // An address that is not resolved leaves the entry as it was constructed, with empty strings
    // and not marked as managed.
    EXPECT_STREQ(entry.name, c.name);
    EXPECT_STREQ(entry.moduleName, c.module);
    EXPECT_EQ(entry.isManaged, c.resolved ? 1u : 0u);
  }
}

TEST_F(MonoReaderTest, WithoutTheFrameDetailsExportTheTablesStillMarkManagedFrames) {
  GameLayout game(1);
  game.AddMethod(game.tables[0].begin + 0x10, "PlayerController", "Update");
  // Hides the second entry from the reader, so that offset 0x44 is inside the table's range but in
  // none of its entries.
  game.tables[0].entryCount = 1;
  ASSERT_EQ(Bind(StandIn(L"NoDetails"), Address(&game.frames), game.first()), OutOfProcessMono::kMonoLoaded);
  CallstackEntry entry;
  ASSERT_TRUE(reader_->ResolveMonoFrame(game.tables[0].begin + 0x14, entry));
  EXPECT_STREQ(entry.name, "<unknown class>.<unknown method>");
  EXPECT_STREQ(entry.moduleName, "Mono JIT Code");
  EXPECT_TRUE(entry.isManaged);
  // A table without entries resolves nothing.
  CallstackEntry outside;
  EXPECT_FALSE(reader_->ResolveMonoFrame(game.tables[0].begin + 0x44, outside));
}

TEST_F(MonoReaderTest, ManagedImagesGiveTheirPdbOrAWarning) {
  GameLayout game(1);
  const uint64_t base = game.tables[0].begin;
  const std::string image = StandIn();
  game.AddMethod(base + 0x10, "A", "B", "", image.c_str());
  game.AddMethod(base + 0x40, "C", "D", "", "C:\\missing\\Managed.dll");
  ASSERT_EQ(Bind(StandIn(), Address(&game.frames), game.first()), OutOfProcessMono::kMonoLoaded);

  CallstackEntry entry;
  StdoutCapture capture;
  ASSERT_TRUE(reader_->ResolveMonoFrame(base + 0x10, entry));
  EXPECT_EQ(capture.Finish(), "");
  EXPECT_STREQ(entry.managedImagePath, image.c_str());
  // The build id of the stand-in, which names no PDB file.
  EXPECT_EQ(strlen(entry.pdbId), 33u) << entry.pdbId;
  // A blank id of 32 zeros and a 1 has the right length too, so the length alone would not show
  // that an id was read from the image.
  EXPECT_NE(std::string(entry.pdbId), std::string(32, '0') + "1");

  CallstackEntry missing;
  StdoutCapture second;
  // A missing image costs the frame its PDB details and prints a warning, but the frame itself is
  // still resolved.
  ASSERT_TRUE(reader_->ResolveMonoFrame(base + 0x44, missing));
  const std::string printed = second.Finish();
  EXPECT_NE(printed.find("WARNING:  Failed to resolve PDB info for C:\\missing\\Managed.dll\n"), std::string::npos)
      << printed;
  EXPECT_STREQ(missing.pdbPath, "");
}

TEST_F(MonoReaderTest, AFailedReadOfTheFrameDetailsLeavesAsAReadException) {
  GameLayout game(1);
  game.AddMethod(game.tables[0].begin + 0x10, "A", "B");
  // Set after `AddMethod`, which would overwrite it. The header stays readable and just the list
  // it points to is not, so the binding still succeeds and the failure appears when a frame is
  // resolved.
  game.frames.methods = kUnreadable;
  ASSERT_EQ(Bind(StandIn(), Address(&game.frames), game.first()), OutOfProcessMono::kMonoLoaded);
  CallstackEntry entry;
  // Caught by hand, so that the fields of the exception can be checked: which process, which
  // address and how many bytes the failed read asked for.
  try {
    reader_->ResolveMonoFrame(game.tables[0].begin + 0x14, entry);
    FAIL() << "no exception";
  } catch (const OutOfProcessMono::ReadException& failure) {
    EXPECT_EQ(failure.process, process_);
    EXPECT_EQ(failure.address, kUnreadable);
    EXPECT_EQ(failure.size, sizeof(MonoStandIn::Method));
  }
}

// Gathers the walker's text in one string for an exact comparison and ignores the other events.
class OutputListener final : public StackWalkListener {
 public:
  std::string output;
  void OnWalkerError(const char*, const char*, uint64_t) override {}
  void OnWalkerOutput(const char* text) override { output += text; }
  void OnCallstackEntry(uint32_t, CallstackEntry&) override {}
  void OnThreadBegin(uint32_t, const char*, bool) override {}
  void OnThreadEnd() override {}
  bool ReadsNativeSymbolNames() const override { return true; }
  bool ReadsWalkerOutput() const override { return true; }
};

// The registration lasts one crash: gone, it leaves the session (which
// outlives it) without the modules and with a callback that answers
// nothing; the next crash registers the same ranges again.
TEST_F(MonoReaderTest, JitTablesJoinTheWalkersSymbolSessionForOneCrash) {
  GameLayout game(2);
  ASSERT_EQ(Bind(StandIn(), 0, game.first()), OutOfProcessMono::kMonoLoaded);
  CrashStackWalker walker(process_, GetCurrentProcessId(), 0, 1000, reader_.get());
  OutputListener listener;
  walker.SetListener(&listener);
  // Sets up the symbol session first, because the registrations below add their modules to it.
  ASSERT_TRUE(walker.LoadProcessModules(false));
  const uint64_t inEntry = game.tables[1].begin + 0x44;
  for (int crash = 0; crash < 2; ++crash) {
    SCOPED_TRACE(crash + 1);
    // Drops the lines of the module loading and of the round before, since the comparison below is
    // exact.
    listener.output.clear();
    IMAGEHLP_MODULE64 module;
    {
      // Lives until the end of the inner block, where its destructor takes the modules and the
      // callback's answers back. The checks after the block depend on that scope.
      const MonoJitRegistration registration(process_, *reader_, walker);
      EXPECT_EQ(listener.output,
                "Loaded virtual Mono module at 0x50000000-0x50000100[256].\r\n"
                "Loaded virtual Mono module at 0x50001000-0x50001100[256].\r\n"
                // Wine's library has no function-entry callbacks.
                "Failed to register the managed symbol callback.\n");
      ASSERT_TRUE(walker.GetModuleInfo(process_, 0x50001010, &module));
      EXPECT_STRCASEEQ(module.ModuleName, "Mono JIT Code");  // Wine lowers the case
      // Address 0x50001044 lies in the second table's second entry, and the answer is the reader's
      // own copy of it. The reader must therefore outlive the registration.
      EXPECT_EQ(RegisteredJitFunctionEntry(process_, inEntry, 0), &reader_->tables()[1].entries[1]);
    }
    // The walker and its session are still there, so a failed look-up here means that the module
    // itself was removed.
    EXPECT_FALSE(walker.GetModuleInfo(process_, 0x50001010, &module));
    EXPECT_EQ(RegisteredJitFunctionEntry(process_, inEntry, 0), nullptr);
  }
}

}  // namespace
