#pragma once

#include <cstdint>

#include "kernlib/rendering/LightBinningRecords.h"
#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN

// The screen half of clustered lighting (parallel jobs; several job threads
// share one record).

// Per (view, item) job index: the item's conservative footprint on the tile
// grid as its S spans (row span, then one column span per row). Items are
// the lights, then the reflection probes.
void LightTileBinningJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                         int32_t jobIndex);

// Per (view, tile row) job index: sets each item's bit in the tiles of its
// column span on that row.
void ExpandTileRowsJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges,
                       int32_t jobIndex);

KERNLIB_ISA_END
