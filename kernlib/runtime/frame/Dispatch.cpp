/*
 * Chooses the SSE2 or AVX2 build of the kernels from the processor level, then fills the slot
 * table through which kernels are reached. Until that has happened, each slot leads to a trap.
 */
#include "kernlib/runtime/frame/Dispatch.h"

#include "kernlib/runtime/frame/CpuFeatures.h"

namespace kernlib {
namespace {

constexpr DispatchSlotTable MakeEmptySlots() {
  DispatchSlotTable table{};
  for (KernelEntry& slot : table.slots) slot = &kernlib_kernel_called_before_initialize;
  return table;
}

}  // namespace

// The unsigned comparison tests both ends of the range: level 6 gives 0 and 7 gives 1, while 5
// wraps to 4294967295 and fails.
bool UsesAvx2Set(int32_t level) { return static_cast<uint32_t>(level - 6) < 2; }

const KernelSet& SelectKernelSet(int32_t level) {
  return UsesAvx2Set(level) ? avx2::kKernelSet : sse2::kKernelSet;
}

void InitializeLibrary(EngineResolver resolver, const KernelSet& set) {
  for (int32_t slot = 0; slot < kKernelCount; ++slot) set.bindExternals[slot](resolver);
  for (int32_t slot = 0; slot < kKernelCount; ++slot) set.initStatics[slot]();
  // Filling the slots last means that, on a first initialisation, no kernel is reachable before
  // its bindings and statics are ready.
  for (int32_t slot = 0; slot < kKernelCount; ++slot)
    kernlib_dispatch_slots.slots[slot] = set.entries[slot]();
}

}  // namespace kernlib

extern "C" {

kernlib::DispatchSlotTable kernlib_dispatch_slots = kernlib::MakeEmptySlots();

void kernlib_kernel_called_before_initialize() { __builtin_trap(); }

void kernlib_initialize(kernlib::EngineResolver resolver) {
#if defined(KERNLIB_SSE2_SET_ONLY)
  // The tests' copy of the library: the set that older processors run, on
  // any processor.
  kernlib::InitializeLibrary(resolver, kernlib::sse2::kKernelSet);
#else
  kernlib::InitializeLibrary(resolver, kernlib::SelectKernelSet(kernlib::GetCpuLevel()));
#endif
}

}
