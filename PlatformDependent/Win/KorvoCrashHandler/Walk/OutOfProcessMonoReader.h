#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "PlatformDependent/Win/KorvoCrashHandler/Walk/CallstackEntry.h"

namespace OutOfProcessMono {

// A read of the game's memory that failed.
struct ReadException {
  HANDLE process;
  uint64_t address;
  uint64_t size;
};

// One JIT function table of the game, copied: its code range and its
// entries, sorted by their begin offsets, which are relative to `begin`.
struct JitFunctionTable {
  uint64_t begin = 0;
  uint64_t end = 0;
  std::unique_ptr<RUNTIME_FUNCTION[]> entries;
  size_t entryCount = 0;
};

// mono_load_status values of the crash details.
inline constexpr int kMonoLoaded = 0;
inline constexpr int kMonoNoPath = 1;
inline constexpr int kMonoFileNotBound = 2;
inline constexpr int kMonoNoFile = 3;
inline constexpr int kMonoNoTableFunctions = 4;
inline constexpr int kMonoReadFailed = 5;

// Bounds on what the game's memory may claim.
inline constexpr uint64_t kMaxTableEntries = uint64_t{1} << 20;
inline constexpr uint32_t kMaxTables = 65536;
inline constexpr uint64_t kMaxTableSize = uint64_t{1} << 32;

// What copying the game's JIT tables may cost in all while the game is
// frozen: the bytes of their entries (so their number) and the time.
struct JitTableBudget {
  uint64_t entryBytes = uint64_t{64} << 20;
  uint64_t milliseconds = 500;
};

// Reads the game's Mono runtime out of process through the game's own
// Mono runtime library, loaded into the handler: the JIT function tables,
// and the names of managed frames.
class Reader {
 public:
  // `library` stays loaded for the rest of the run; `process` is not owned.
  Reader(HMODULE library, HANDLE process, uint64_t frameDetailsAddress)
      : library_(library), process_(process), frameDetailsAddress_(frameDetailsAddress) {}

  // kMonoLoaded, kMonoNoTableFunctions or kMonoReadFailed, which also
  // stands for tables past the budget (left unread, with a log line);
  // tables read before stay. The tables are kept sorted by address.
  int LoadJitTables(uint64_t firstTable, const JitTableBudget& budget = JitTableBudget());
  // The table whose range holds `address`, or null. Ranges of one runtime
  // never overlap; of overlapping ones, the one beginning last before
  // `address` is the one looked at.
  const JitFunctionTable* FindFunctionTable(uint64_t address) const;
  // Names a managed frame; false when neither the library nor the tables
  // know `pc`. Throws ReadException.
  bool ResolveMonoFrame(uint64_t pc, CallstackEntry& entry);

  const std::vector<JitFunctionTable>& tables() const { return tables_; }

 private:
  // LoadJitTables' status, unsorted. Throws ReadException.
  int LoadDynamicFunctionTables(uint64_t firstTable, const JitTableBudget& budget);

  HMODULE library_;
  HANDLE process_;
  uint64_t frameDetailsAddress_;
  std::vector<JitFunctionTable> tables_;
};

// The table's entry covering `address`, or null; as for the tables, of
// overlapping entries the one beginning last before it.
const RUNTIME_FUNCTION* FindFunctionEntry(const JitFunctionTable& table, uint64_t address);

// The callbacks the game's Mono runtime library reads the game through;
// `userData` is the game's process handle.
bool ReadMemoryCallback(void* buffer, uint64_t* bytesRead, uint64_t address, uint64_t size, void* userData);
[[noreturn]] void ThrowReadExceptionCallback(uint64_t address, uint64_t size, void* userData);

// The symbol engine's function-entry callback for JIT code; `context` is
// the Reader.
PVOID CALLBACK MonoFunctionTableCallback(HANDLE process, ULONG64 address, ULONG64 context);

}  // namespace OutOfProcessMono
