#pragma once

#include <cstdint>

namespace kernlib {

// A kernel's address with its signature erased, as the dispatch slots hold it.
using KernelEntry = void (*)();

// The engine's name resolver handed to drask.initialize: the address of the
// engine function of that name, or whatever the engine answers for a name it
// does not know.
using EngineResolver = uintptr_t (*)(const char* name);

// The engine's record of how a job's index space is split among job threads.
// Kernels pass it on to GetWorkStealingRange without reading it.
struct JobRangeRecord;

// The signature of every job kernel. The third pointer is never read.
using JobEntry = void (*)(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                          int32_t jobIndex);

}  // namespace kernlib
