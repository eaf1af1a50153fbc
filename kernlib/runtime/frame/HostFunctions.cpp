/*
 * Resolves a kernel's engine functions by name into one shared table, where kernels that list the
 * same function write the same slot.
 */
#include "kernlib/runtime/frame/HostFunctions.h"

namespace kernlib {

HostFunctionTable gHostFunctions;

void BindEngineFunctions(EngineResolver resolver, int32_t slot) {
  const KernelInfo& kernel = kKernels[slot];
  for (int32_t i = 0; i < kernel.bindingCount; ++i) {
    const EngineFunction function = kBindings[kernel.firstBinding + i];
    const int32_t index = static_cast<int32_t>(function);
    gHostFunctions.slots[index] = resolver(kEngineFunctions[index].fullName);
  }
}

}  // namespace kernlib
