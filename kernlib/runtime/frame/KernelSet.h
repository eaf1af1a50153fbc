#pragma once

#include <cstdint>

#include "kernlib/runtime/frame/HostFunctions.h"
#include "kernlib/runtime/frame/KernelTable.gen.h"
#include "kernlib/runtime/frame/KernelTypes.h"
#include "kernlib/runtime/frame/LibraryStatics.h"

namespace kernlib {

// One whole build of the library, indexed by dispatch slot
// (KernelSet.<build>.gen.cpp).
struct KernelSet {
  KernelEntry (*entries[kKernelCount])();
  void (*bindExternals[kKernelCount])(EngineResolver resolver);
  void (*initStatics[kKernelCount])();
};

namespace sse2 {
extern const KernelSet kKernelSet;
}
namespace avx2 {
extern const KernelSet kKernelSet;
}

// The entry of a kernel whose code has not been written yet: it aborts
// through drask_abort with "System.NotImplementedException" and "kernlib:
// kernel <name> (<identifier>) is not built yet", so the engine raises an
// exception it can report instead of running a kernel that does nothing.
[[noreturn]] void AbortNotBuilt(const char* message);

}  // namespace kernlib
