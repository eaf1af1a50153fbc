/*
 * Copies the game's JIT function tables into the handler and answers two questions with them:
 * which function entry covers an address, for the symbol engine, and how a managed frame is named,
 * for the walk. A failed read of the game surfaces as a ReadException, which LoadJitTables turns
 * into a status and ResolveMonoFrame lets through to its caller. Load the tables before any
 * look-up, since look-ups hand out pointers into them that a later load could invalidate.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/OutOfProcessMonoReader.h"

#include <unordered_set>

#include "PlatformDependent/Win/KorvoCrashHandler/LibraryFunction.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/MonoOutOfProcessInterface.h"
#include "PlatformDependent/Win/KorvoCrashHandler/Walk/PdbSignature.h"
#include "Runtime/Logging/ConsolePrint.h"

namespace OutOfProcessMono {

namespace {

// Also passed to the library as the capacity of the entry's moduleName, so that field must hold at
// least this many characters.
constexpr size_t kNameCapacity = 1024;

// The end is exclusive: with begin 0x10000 and offsets 0x20 to 0x50, 0x10020 and 0x1004F are
// covered and 0x10050 is not.
bool Covers(const JitFunctionTable& table, const RUNTIME_FUNCTION& entry, uint64_t address) {
  return table.begin + entry.BeginAddress <= address && address < table.begin + entry.EndAddress;
}

}  // namespace

const RUNTIME_FUNCTION* FindFunctionEntry(const JitFunctionTable& table, uint64_t address) {
  for (const RUNTIME_FUNCTION& entry : table.entries) {
    if (Covers(table, entry, address)) return &entry;
  }
  return nullptr;
}

bool Reader::LoadDynamicFunctionTables(uint64_t firstTable) {
  const auto iterate =
      GetLibraryFunction<MonoOutOfProcess::IterateTablesFn>(library_, MonoOutOfProcess::kIterateTablesExport);
  const auto getTable = GetLibraryFunction<MonoOutOfProcess::GetTableFn>(library_, MonoOutOfProcess::kGetTableExport);
  if (iterate == nullptr || getTable == nullptr) return false;
  // The chain lives in the game's memory: a cycle or an endless chain
  // must not keep the handler here.
  std::unordered_set<uint64_t> seen;
  for (uint64_t handle = firstTable; handle != 0 && seen.size() < kMaxTables; handle = iterate(handle)) {
    // In a chain A, B, A the second A ends the loop, and the tables of A and B are kept.
    if (!seen.insert(handle).second) break;
    uint64_t begin = 0;
    uint64_t end = 0;
    uint64_t entries = 0;
    uint64_t count = 0;
    if (!getTable(handle, &begin, &end, &entries, &count)) continue;
    // An empty, inverted or oversized range skips this table only; the chain goes on. The size
    // limit also lets the range fit the 32-bit module size used at registration.
    if (begin >= end || end - begin >= kMaxTableSize) continue;
    // Every entry covers at least one byte of the range.
    if (count > kMaxTableEntries || count > end - begin) throw ReadException{process_, entries, count * 12};
    JitFunctionTable table;
    table.begin = begin;
    table.end = end;
    // A table without entries is still kept: its range can be registered as a module, though no
    // address in it finds a function entry.
    if (count > 0) {
      table.entries.resize(count);
      const size_t bytes = count * sizeof(RUNTIME_FUNCTION);
      SIZE_T read = 0;
      // A short read counts as a failure, so a partly filled table never reaches tables_.
      if (!ReadProcessMemory(process_, reinterpret_cast<const void*>(entries), table.entries.data(), bytes, &read) ||
          read != bytes) {
        throw ReadException{process_, entries, bytes};
      }
    }
    tables_.push_back(std::move(table));
  }
  return true;
}

int Reader::LoadJitTables(uint64_t firstTable) {
  try {
    return LoadDynamicFunctionTables(firstTable) ? kMonoLoaded : kMonoNoTableFunctions;
  } catch (const ReadException&) {
    return kMonoReadFailed;
  }
}

const JitFunctionTable* Reader::FindFunctionTable(uint64_t address) const {
  for (const JitFunctionTable& table : tables_) {
    if (table.begin <= address && address < table.end) return &table;
  }
  return nullptr;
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
