#pragma once

#include <cstdint>

namespace kernlib {

// The shared constants that the statics initialisers set up at
// drask.initialize; read-only afterwards.
struct LibraryStatics {
  // The engine's custom allocator table (32,768 entries of 16 bytes) in the
  // engine's shared memory.
  void* customAllocatorTable;
  // TrackTransformChangesJob's rotation, as x, y, z, w.
  float transformRotation[4];
};
extern LibraryStatics gLibraryStatics;

constexpr uint64_t kCustomAllocatorTableKey = 0xEDFCCB8B263B8F83ull;
constexpr uint64_t kCustomAllocatorTableBytes = 0x80000;
constexpr uint32_t kCustomAllocatorTableAlignment = 16;

void InitAllocatorTableStatic();
void InitTransformRotationStatic();

}  // namespace kernlib
