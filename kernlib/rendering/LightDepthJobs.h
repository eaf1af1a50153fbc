#pragma once

#include <cstdint>

#include "kernlib/rendering/LightBinningRecords.h"
#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN

// The depth dimension of clustered lighting (parallel jobs; several job
// threads share one record and write only their own outputs).

// Per (view, light) job index: the view depths that the light's sphere or
// spot cone reaches, clamped at 0. Other light types end as (FLT_MAX, 0).
void LightDepthRangeJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                        int32_t jobIndex);

// Per (view, probe) job index: the view depths of the probe box's corners,
// unclamped.
void ProbeDepthRangeJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                        int32_t jobIndex);

// Per (view, 128-bin chunk) job index: the light and probe index spans and
// item bits of each depth bin of the chunk.
void LightDepthBinningJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                          int32_t jobIndex);

// The bin of a view depth: log2 of the depth (or the depth itself when
// orthographic) scaled, biased and truncated; NaN, infinities and values
// out of int32 range give -2147483648.
int32_t DepthBinIndex(float depth, float scale, float bias, bool orthographic);

KERNLIB_ISA_END
