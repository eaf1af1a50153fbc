#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// The record the game fills in its own memory before it signals a crash.
// Little-endian x64 layout; the handler reads it with one ReadProcessMemory.
struct alignas(16) CrashDataBlock {
  static constexpr uint64_t kMagic = 0x4B6F72766F434883ull;  // bytes 83 48 43 6F 76 72 6F 4B
  static constexpr uint32_t kSize = 2480;
  static constexpr uint8_t kFatalFlag = 0x01;

  uint64_t magic;
  uint32_t processId;
  uint32_t threadId;
  uint32_t size;
  uint8_t unused20[12];
  uint64_t monoFrameDetailsAddress;
  uint64_t monoJitTablesAddress;
  EXCEPTION_RECORD exceptionRecord;
  uint8_t unused200[8];
  CONTEXT context;
  uint8_t flags;
  uint8_t unused1441[1039];

  bool IsFatal() const { return (flags & kFatalFlag) != 0; }
};

static_assert(sizeof(CrashDataBlock) == CrashDataBlock::kSize);
static_assert(offsetof(CrashDataBlock, processId) == 8 && offsetof(CrashDataBlock, threadId) == 12);
static_assert(offsetof(CrashDataBlock, size) == 16 && offsetof(CrashDataBlock, monoFrameDetailsAddress) == 32);
static_assert(offsetof(CrashDataBlock, monoJitTablesAddress) == 40);
static_assert(offsetof(CrashDataBlock, exceptionRecord) == 48 && offsetof(CrashDataBlock, context) == 208);
static_assert(offsetof(CrashDataBlock, flags) == 1440);

enum class CrashDataCheck {
  kValid,
  kWrongMagic,
  kWrongSize,
  kWrongProcessId,
};

// Which check the record fails first, in the order magic, size, sender.
CrashDataCheck CheckCrashDataBlock(const CrashDataBlock& record, uint32_t processId);
