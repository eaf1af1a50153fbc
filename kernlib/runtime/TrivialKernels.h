#pragma once

#include <cstdint>

#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN

// The engine's probes of the library: a function kernel answering 1 and a
// single job that does nothing.
int32_t ReturnOne();
void NoOpJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
             int32_t jobIndex);

KERNLIB_ISA_END
