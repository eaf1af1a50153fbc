/*
 * Holds the single instance of the library's shared constants and two independent functions, each
 * filling one part of it.
 */
#include "kernlib/runtime/frame/LibraryStatics.h"

#include "kernlib/runtime/frame/HostFunctions.h"

namespace kernlib {

LibraryStatics gLibraryStatics;

void InitAllocatorTableStatic() {
  gLibraryStatics.customAllocatorTable = frame::GetOrCreateSharedMemory(
      kCustomAllocatorTableKey, 0, kCustomAllocatorTableBytes, kCustomAllocatorTableAlignment);
}

void InitTransformRotationStatic() {
  // A quarter turn of -90 degrees about x: x is -sin 45°, w is cos 45°.
  gLibraryStatics.transformRotation[0] = -0.70710677f;
  gLibraryStatics.transformRotation[1] = 0.0f;
  gLibraryStatics.transformRotation[2] = 0.0f;
  gLibraryStatics.transformRotation[3] = 0.70710677f;
}

}  // namespace kernlib
