#pragma once

#include <cstdint>

#include "kernlib/runtime/frame/KernelSet.h"
#include "kernlib/runtime/frame/KernelTable.gen.h"
#include "kernlib/runtime/frame/KernelTypes.h"

namespace kernlib {

// The entry of each kernel in the chosen set, read by the exports
// (KernelExports.gen.cpp). Until drask.initialize every slot holds
// kernlib_kernel_called_before_initialize.
struct DispatchSlotTable {
  KernelEntry slots[kKernelCount];
};

// True at level 6 (and, as the level rule is written, 7): only there the
// AVX2 set runs.
bool UsesAvx2Set(int32_t level);

const KernelSet& SelectKernelSet(int32_t level);

// drask.initialize with a given set: every binding initialiser, then every
// statics initialiser, in slot order, then the dispatch slots.
void InitializeLibrary(EngineResolver resolver, const KernelSet& set);

}  // namespace kernlib

extern "C" {

extern kernlib::DispatchSlotTable kernlib_dispatch_slots;

// Where a kernel lands when it is called before drask.initialize: an
// illegal-instruction trap, with r11 pointing at the empty slot.
[[noreturn]] void kernlib_kernel_called_before_initialize();

// drask.initialize: picks the set from the processor level and initialises it.
void kernlib_initialize(kernlib::EngineResolver resolver);

}
