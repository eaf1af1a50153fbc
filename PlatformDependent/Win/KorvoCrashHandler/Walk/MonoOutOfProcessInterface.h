#pragma once

#include <cstddef>
#include <cstdint>

// What the game's Mono runtime library offers for reading a Mono runtime in
// another process: its exports, the callbacks it reads that process through,
// and the record it names a frame in.

namespace MonoOutOfProcess {

// Reads `size` bytes at `address` of the inspected process into `buffer`.
using ReadMemoryFn = bool (*)(void* buffer, uint64_t* bytesRead, uint64_t address, uint64_t size, void* userData);
// Called when a read failed; never returns.
using ReadFailureFn = void (*)(uint64_t address, uint64_t size, void* userData);

using InitFn = void (*)(ReadMemoryFn read, ReadFailureFn readFailed, void* userData);
// The next table handle, 0 after the last.
using IterateTablesFn = uint64_t (*)(uint64_t table);
// Non-zero when the table was described.
using GetTableFn = int (*)(uint64_t table, uint64_t* begin, uint64_t* end, uint64_t* entries, uint64_t* entryCount);

// The names of one frame, in buffers the caller provides; the library
// writes NUL-terminated texts.
struct FrameDetails {
  char* methodName;
  uint64_t methodNameCapacity;
  char* className;
  uint64_t classNameCapacity;
  char* moduleName;
  uint64_t moduleNameCapacity;
  char* imagePath;
  uint64_t imagePathCapacity;
  int32_t reserved0;
  int32_t reserved1;
};
static_assert(sizeof(FrameDetails) == 72 && offsetof(FrameDetails, reserved0) == 64);

// Non-zero when the frame at `pc` was resolved.
using GetFrameDetailsFn = int (*)(uint64_t frameDetailsAddress, uint64_t pc, FrameDetails* details);

inline constexpr const char kInitExport[] = "mono_korvo_oop_init";
inline constexpr const char kIterateTablesExport[] = "mono_korvo_oop_iterate_dynamic_function_access_tables64";
inline constexpr const char kGetTableExport[] = "mono_korvo_oop_get_dynamic_function_access_table64";
inline constexpr const char kGetFrameDetailsExport[] = "mono_korvo_oop_get_stack_frame_details";

}  // namespace MonoOutOfProcess
