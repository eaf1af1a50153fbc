#pragma once

#include <cstdint>

#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTable.gen.h"
#include "kernlib/runtime/frame/KernelTypes.h"

namespace kernlib {

// The engine-function slots, shared by every kernel of both sets. Each holds
// exactly what the resolver returned for its name; written only by
// drask.initialize.
struct HostFunctionTable {
  uintptr_t slots[kEngineFunctionCount];
};
extern HostFunctionTable gHostFunctions;

using DraskAbortFunction = void (*)(const char* exceptionType, const char* message);
using GetOrCreateSharedMemoryFunction = void* (*)(uint64_t key, uint64_t reserved, uint64_t size,
                                                  uint32_t alignment);
using FreeTrackedFunction = void (*)(void* pointer, uint32_t allocator);
using MallocTrackedFunction = void* (*)(int64_t size, int32_t alignment, uint32_t allocator,
                                        int32_t fromAllocationRoutine, uintptr_t backing);
using ThreadIndexCountFunction = int32_t (*)();
// Only the low byte of the result is meaningful: the function is declared as
// returning bool so that a kernel never looks at more.
using GetWorkStealingRangeFunction = bool (*)(JobRangeRecord* ranges, int32_t jobIndex,
                                              int32_t* begin, int32_t* end);
// Only the low bit of the result says whether the box may be visible.
using OcclusionTestAabbFunction = int32_t (*)(void* context, const void* bounds);
// Fills the quaternion (x, y, z, w) of the rotation in the 4x4 matrix.
using MatrixGetRotationFunction = void (*)(const float* matrix, float* quaternion);

using GraphicsDeviceTypeFunction = int32_t (*)();
using MemCpyReplicateFunction = void (*)(void* destination, const void* source, int32_t size,
                                         int32_t count);
using MallocFunction = void* (*)(int64_t size, int32_t alignment, int32_t allocator);

// The engine's transform access: an array handle names the transforms of a
// job, each reached through a 16-byte access entry in sorted order.
using SortedToUserIndexFunction = const int32_t* (*)(uint64_t transformArray);
using SortedTransformAccessFunction = const void* (*)(uint64_t transformArray);
using TransformReadFunction = void (*)(const void* accessEntry, float* output);

// The binding initialiser of the kernel in `slot`: resolves its binding list,
// in order, into gHostFunctions, storing each answer without a check.
void BindEngineFunctions(EngineResolver resolver, int32_t slot);

}  // namespace kernlib

// Typed calls of the engine functions, one copy per set. Kernels that need one
// of the rendering engine functions add its helper here.
KERNLIB_ISA_BEGIN

template <typename Function>
inline Function EngineFunctionSlot(EngineFunction function) {
  return reinterpret_cast<Function>(gHostFunctions.slots[static_cast<int32_t>(function)]);
}

// Raises a managed exception in the engine; does not return. An engine
// whose abort returns anyway gets an illegal-instruction trap: the kernel
// never goes on with the container it found destroyed.
[[noreturn]] inline void DraskAbort(const char* exceptionType, const char* message) {
  EngineFunctionSlot<DraskAbortFunction>(EngineFunction::DraskAbort)(exceptionType, message);
  __builtin_trap();
}

inline void* GetOrCreateSharedMemory(uint64_t key, uint64_t reserved, uint64_t size,
                                     uint32_t alignment) {
  return EngineFunctionSlot<GetOrCreateSharedMemoryFunction>(
      EngineFunction::GetOrCreateSharedMemory)(key, reserved, size, alignment);
}

inline void FreeTracked(void* pointer, uint32_t allocator) {
  EngineFunctionSlot<FreeTrackedFunction>(EngineFunction::FreeTracked)(pointer, allocator);
}

inline void* MallocTracked(int64_t size, int32_t alignment, uint32_t allocator,
                           int32_t fromAllocationRoutine, uintptr_t backing) {
  return EngineFunctionSlot<MallocTrackedFunction>(EngineFunction::MallocTracked)(
      size, alignment, allocator, fromAllocationRoutine, backing);
}

inline int32_t ThreadIndexCount() {
  return EngineFunctionSlot<ThreadIndexCountFunction>(EngineFunction::ThreadIndexCount)();
}

inline bool GetWorkStealingRange(JobRangeRecord* ranges, int32_t jobIndex, int32_t* begin,
                                 int32_t* end) {
  return EngineFunctionSlot<GetWorkStealingRangeFunction>(EngineFunction::GetWorkStealingRange)(
      ranges, jobIndex, begin, end);
}

// Fills `count` elements of `size` bytes at `destination` with copies of the
// one at `source`.
inline void MemCpyReplicate(void* destination, const void* source, int32_t size, int32_t count) {
  EngineFunctionSlot<MemCpyReplicateFunction>(EngineFunction::MemCpyReplicate)(destination, source,
                                                                             size, count);
}

// Whether the engine's occlusion test of `context` may see the 24-byte box
// (centre, extents) at `bounds`.
inline bool OcclusionTestAabb(void* context, const void* bounds) {
  return (EngineFunctionSlot<OcclusionTestAabbFunction>(EngineFunction::OcclusionTestAabb)(
              context, bounds) &
          1) != 0;
}

inline void MatrixGetRotation(const float* matrix, float* quaternion) {
  EngineFunctionSlot<MatrixGetRotationFunction>(EngineFunction::MatrixGetRotation)(matrix, quaternion);
}

inline int32_t GetGraphicsDeviceType() {
  return EngineFunctionSlot<GraphicsDeviceTypeFunction>(EngineFunction::GraphicsDeviceType)();
}

// A block the engine owns from then on (draw output arrays).
inline void* Malloc(int64_t size, int32_t alignment, int32_t allocator) {
  return EngineFunctionSlot<MallocFunction>(EngineFunction::Malloc)(size, alignment, allocator);
}

inline const int32_t* GetSortedToUserIndex(uint64_t transformArray) {
  return EngineFunctionSlot<SortedToUserIndexFunction>(EngineFunction::GetSortedToUserIndex)(
      transformArray);
}
inline const void* GetSortedTransformAccess(uint64_t transformArray) {
  return EngineFunctionSlot<SortedTransformAccessFunction>(
      EngineFunction::GetSortedTransformAccess)(transformArray);
}
// Each fills its output: 3 floats, a quaternion (x, y, z, w), 3 floats, a
// column-major 4x4.
inline void GetTransformPosition(const void* accessEntry, float* position) {
  EngineFunctionSlot<TransformReadFunction>(EngineFunction::GetPosition)(accessEntry, position);
}
inline void GetTransformRotation(const void* accessEntry, float* rotation) {
  EngineFunctionSlot<TransformReadFunction>(EngineFunction::GetRotation)(accessEntry, rotation);
}
inline void GetTransformLocalScale(const void* accessEntry, float* scale) {
  EngineFunctionSlot<TransformReadFunction>(EngineFunction::GetLocalScale)(accessEntry, scale);
}
inline void GetTransformLocalToWorld(const void* accessEntry, float* matrix) {
  EngineFunctionSlot<TransformReadFunction>(EngineFunction::GetLocalToWorldMatrix)(accessEntry,
                                                                                 matrix);
}

KERNLIB_ISA_END
