/*
 * Defines two stateless kernels that read no arguments and touch no memory.
 */
#include "kernlib/runtime/TrivialKernels.h"

KERNLIB_ISA_BEGIN

int32_t ReturnOne() { return 1; }
KERNLIB_KERNEL_ENTRY(ReturnOne)

void NoOpJob(void*, void*, void*, JobRangeRecord*, int32_t) {}
KERNLIB_KERNEL_ENTRY(NoOpJob)

KERNLIB_ISA_END
