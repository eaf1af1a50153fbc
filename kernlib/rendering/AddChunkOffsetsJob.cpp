/*
 * Adds each column group's own offset to that group's cells in every row of the table; the job's
 * indices are groups, so different indices touch different cells.
 */
#include "kernlib/rendering/AddChunkOffsetsJob.h"

#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
void AddChunkOffsetsJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const AddChunkOffsetsData*>(jobData);
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t group = begin; group < end; ++group) {
      // A row holds 16 groups: a later one would be the next row's.
      if (group < 0 || group >= 16) continue;
      const uint32_t offset = data.groupOffsets[group];
      for (int32_t row = 0; row < data.rowCount; ++row) {
        // Group 3 of row 2 starts at cell 256 * 2 + 16 * 3 = 560.
        int32_t* cells = data.table + 256 * static_cast<int64_t>(row) + 16 * group;
        for (int32_t k = 0; k < 16; ++k) {
          cells[k] = static_cast<int32_t>(static_cast<uint32_t>(cells[k]) + offset);
        }
      }
    }
  }
}
KERNLIB_KERNEL_ENTRY(AddChunkOffsetsJob)

KERNLIB_ISA_END
