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

}  // namespace kernlib
