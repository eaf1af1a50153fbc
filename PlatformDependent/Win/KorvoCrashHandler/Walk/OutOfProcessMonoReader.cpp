#include "PlatformDependent/Win/KorvoCrashHandler/Walk/OutOfProcessMonoReader.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <unordered_set>
#include <utility>

#include "PlatformDependent/Win/KorvoCrashHandler/Shared/LibraryFunction.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/MonoOutOfProcessInterface.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/PdbSignature.h"
#include "Runtime/Logging/ConsolePrint.h"

namespace OutOfProcessMono {

namespace {

// Also passed to the library as the capacity of the entry's moduleName, so that field must hold at
// least this many characters.
constexpr size_t kNameCapacity = 1024;

bool BeginsBefore(const RUNTIME_FUNCTION& left, const RUNTIME_FUNCTION& right) {
  return left.BeginAddress < right.BeginAddress;
}

// Copies `count` entries at `address` of the game into `table`. False when
// they can't be held; throws ReadException when they can't be read.
bool CopyEntries(HANDLE process, uint64_t address, uint64_t count, JitFunctionTable& table) {
  // Allocated without ending the handler: a failure only stops the reading.
  table.entries.reset(new (std::nothrow) RUNTIME_FUNCTION[count]);
  if (!table.entries) return false;
  table.entryCount = count;
  const size_t bytes = count * sizeof(RUNTIME_FUNCTION);
  SIZE_T read = 0;
  if (!ReadProcessMemory(process, reinterpret_cast<const void*>(address), table.entries.get(), bytes, &read) ||
      read != bytes) {
    throw ReadException{process, address, bytes};
  }
  RUNTIME_FUNCTION* first = table.entries.get();
  if (!std::is_sorted(first, first + count, BeginsBefore)) std::sort(first, first + count, BeginsBefore);
  return true;
}

}  // namespace

const RUNTIME_FUNCTION* FindFunctionEntry(const JitFunctionTable& table, uint64_t address) {
  if (address < table.begin || address - table.begin > UINT32_MAX) return nullptr;
  const DWORD offset = static_cast<DWORD>(address - table.begin);
  const RUNTIME_FUNCTION* first = table.entries.get();
  const RUNTIME_FUNCTION* after = std::upper_bound(first, first + table.entryCount, offset,
                                                   [](DWORD value, const RUNTIME_FUNCTION& entry) {
                                                     return value < entry.BeginAddress;
                                                   });
  if (after == first || offset >= after[-1].EndAddress) return nullptr;
  return after - 1;
}

int Reader::LoadDynamicFunctionTables(uint64_t firstTable, const JitTableBudget& budget) {
  const auto iterate =
      GetLibraryFunction<MonoOutOfProcess::IterateTablesFn>(library_, MonoOutOfProcess::kIterateTablesExport);
  const auto getTable = GetLibraryFunction<MonoOutOfProcess::GetTableFn>(library_, MonoOutOfProcess::kGetTableExport);
  if (iterate == nullptr || getTable == nullptr) return kMonoNoTableFunctions;
  const ULONGLONG start = GetTickCount64();
  uint64_t bytesCopied = 0;
  // The chain lives in the game's memory: a cycle or an endless chain
  // must not keep the handler here.
  std::unordered_set<uint64_t> seen;
  for (uint64_t handle = firstTable; handle != 0 && seen.size() < kMaxTables; handle = iterate(handle)) {
    if (!seen.insert(handle).second) break;
    if (GetTickCount64() - start >= budget.milliseconds) {
      ConsolePrintf("Reading the Mono JIT tables took more than %llu ms; the rest are left unread\n",
                    static_cast<unsigned long long>(budget.milliseconds));
      return kMonoReadFailed;
    }
    uint64_t begin = 0;
    uint64_t end = 0;
    uint64_t entries = 0;
    uint64_t count = 0;
    if (!getTable(handle, &begin, &end, &entries, &count)) continue;
    if (begin >= end || end - begin >= kMaxTableSize) continue;
    // Every entry covers at least one byte of the range.
    if (count > kMaxTableEntries || count > end - begin) throw ReadException{process_, entries, count * 12};
    const uint64_t bytes = count * sizeof(RUNTIME_FUNCTION);
    if (bytes > budget.entryBytes - bytesCopied) {
      ConsolePrintf("The Mono JIT tables hold more than %llu bytes of entries; the rest are left unread\n",
                    static_cast<unsigned long long>(budget.entryBytes));
      return kMonoReadFailed;
    }
    JitFunctionTable table;
    table.begin = begin;
    table.end = end;
    if (count > 0 && !CopyEntries(process_, entries, count, table)) {
      ConsolePrintf("Out of memory for a Mono JIT table of %llu entries; the rest are left unread\n",
                    static_cast<unsigned long long>(count));
      return kMonoReadFailed;
    }
    bytesCopied += bytes;
    tables_.push_back(std::move(table));
  }
  return kMonoLoaded;
}

int Reader::LoadJitTables(uint64_t firstTable, const JitTableBudget& budget) {
  int status;
  try {
    status = LoadDynamicFunctionTables(firstTable, budget);
  } catch (const ReadException&) {
    status = kMonoReadFailed;
  }
  // Sorted once, so every look-up of the walk goes by halves.
  std::sort(tables_.begin(), tables_.end(),
            [](const JitFunctionTable& left, const JitFunctionTable& right) { return left.begin < right.begin; });
  return status;
}

const JitFunctionTable* Reader::FindFunctionTable(uint64_t address) const {
  const auto after = std::upper_bound(tables_.begin(), tables_.end(), address,
                                      [](uint64_t value, const JitFunctionTable& table) { return value < table.begin; });
  if (after == tables_.begin() || address >= after[-1].end) return nullptr;
  return &after[-1];
}

bool Reader::ResolveMonoFrame(uint64_t pc, CallstackEntry& entry) {
  char methodName[kNameCapacity] = {};
  char className[kNameCapacity] = {};
  char imagePath[kNameCapacity] = {};
  // The module name is written straight into the caller's entry, the other texts into zeroed local
  // buffers that read as empty if the library leaves them alone.
  MonoOutOfProcess::FrameDetails details{methodName, kNameCapacity,    className, kNameCapacity, entry.moduleName,
                                         kNameCapacity, imagePath, kNameCapacity, -1, 0};
  bool resolved = false;
  if (frameDetailsAddress_ != 0) {
    const auto getDetails =
        GetLibraryFunction<MonoOutOfProcess::GetFrameDetailsFn>(library_, MonoOutOfProcess::kGetFrameDetailsExport);
    resolved = getDetails != nullptr && getDetails(frameDetailsAddress_, pc, &details) != 0;
  }
  // Without names from the library, a covering table entry still proves that pc is JIT code; the
  // frame then counts as resolved and gets placeholder names.
  if (!resolved) {
    const JitFunctionTable* table = FindFunctionTable(pc);
    if (table == nullptr || FindFunctionEntry(*table, pc) == nullptr) return false;
  }
  // The library's texts end inside their buffers even when it wrote too
  // much.
  methodName[kNameCapacity - 1] = '\0';
  className[kNameCapacity - 1] = '\0';
  imagePath[kNameCapacity - 1] = '\0';
  entry.moduleName[sizeof(entry.moduleName) - 1] = '\0';
  if (methodName[0] == '\0') CopyEntryText(methodName, "<unknown method>");
  if (className[0] == '\0') CopyEntryText(className, "<unknown class>");
  if (entry.moduleName[0] == '\0') CopyEntryText(entry.moduleName, "Mono JIT Code");
  snprintf(entry.name, sizeof(entry.name), "%s.%s", className, methodName);

  if (imagePath[0] != '\0') {
    CopyEntryText(entry.managedImagePath, imagePath);
    // Read from the image file by its path; a miss costs only the PDB fields, and the frame stays
    // resolved.
    const PdbSignature signature = ReadPdbSignature(imagePath);
    if (signature.found) {
      CopyEntryText(entry.pdbPath, signature.pdbPath.c_str());
      CopyEntryText(entry.pdbId, signature.pdbId);
    } else {
      ConsolePrintf("WARNING:  Failed to resolve PDB info for %s\n", imagePath);
    }
  }
  entry.isManaged = 1;
  return true;
}

bool ReadMemoryCallback(void* buffer, uint64_t* bytesRead, uint64_t address, uint64_t size, void* userData) {
  SIZE_T read = 0;
  const BOOL result = ReadProcessMemory(static_cast<HANDLE>(userData), reinterpret_cast<const void*>(address), buffer,
                                        static_cast<SIZE_T>(size), &read);
  // The count is passed on even when the read failed.
  if (bytesRead != nullptr) *bytesRead = read;
  return result != FALSE;
}

void ThrowReadExceptionCallback(uint64_t address, uint64_t size, void* userData) {
  // The throw leaves through the library's own call, so whoever calls into the library must be
  // ready for it.
  throw ReadException{static_cast<HANDLE>(userData), address, size};
}

PVOID CALLBACK MonoFunctionTableCallback(HANDLE, ULONG64 address, ULONG64 context) {
  const Reader* reader = reinterpret_cast<const Reader*>(static_cast<uintptr_t>(context));
  const JitFunctionTable* table = reader->FindFunctionTable(address);
  if (table == nullptr) return nullptr;
  // The result points into the reader's copy in this process, not into the game, with offsets
  // relative to the table's begin, the base its virtual module is registered at.
  return const_cast<RUNTIME_FUNCTION*>(FindFunctionEntry(*table, address));
}

}  // namespace OutOfProcessMono
