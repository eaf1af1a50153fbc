/*
 * Bins lights and reflection probes into screen tiles in two parallel jobs. The first writes each
 * item's footprint as a row span followed by column spans, and the second reads those column spans
 * and sets item bits in the words of every covered tile. The span array links them, so the
 * footprints must be complete before rows are expanded. A job index owns one item's spans in the
 * first job and one tile row's words in the second, which keeps plain writes from colliding.
 */
#include "kernlib/rendering/LightTileBinningJob.h"

#include "kernlib/rendering/TileFootprint.h"
#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

// Item indexes are kept in 16 bits.
constexpr int32_t kMaxTileItems = 65535;

}  // namespace

void LightTileBinningJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const TileBinningData*>(jobData);
  const int32_t items = data.itemsPerView;
  // Also guards the division below: with 10 items per view, job index 23 is item 3 of view 2.
  if (items <= 0 || data.spansPerItem <= 0) return;
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t i = begin; i < end; ++i) {
      const int32_t view = i / items;
      if (view >= kMaxLightViews) continue;
      const int32_t item = i % items;
      const TileGrid grid = TileGrid::OfView(data, view);
      TileFootprint footprint(grid, data.spans + int64_t(i) * data.spansPerItem, data.spansPerItem);
      if (grid.rows <= 0) continue;
      const float* viewMatrix = data.views[view];
      if (item >= data.lightCount) {
        TileProbeBox(footprint, viewMatrix, data.probes[item - data.lightCount],
                     data.probesRotated != 0);
      } else if (grid.orthographic) {
        TileLightOrthographic(footprint, viewMatrix, data.lights[item]);
      } else {
        TileLightPerspective(footprint, viewMatrix, data.lights[item]);
      }
    }
  }
}
KERNLIB_KERNEL_ENTRY(LightTileBinningJob)

void ExpandTileRowsJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const ExpandTileRowsData*>(jobData);
  const int32_t items = data.itemsPerView;
  const int32_t rows = data.rows;
  const int32_t columns = data.columns;
  const int32_t words = data.wordsPerTile;
  if (items <= 0 || rows <= 0) return;
  // Items past the tile's bit words (or past 16-bit indexes) are left out.
  int64_t collectable = int64_t(words) * 32;
  // Item k's bit sits in word k / 32 of a tile, so an item at or past words * 32 would spill into
  // the next tile. With 2 words and 100 items, only the first 64 are kept.
  if (collectable > items) collectable = items;
  if (collectable > kMaxTileItems + 1) collectable = kMaxTileItems + 1;
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t j = begin; j < end; ++j) {
      const int32_t view = j / rows;
      const int32_t row = j % rows;
      // Rows past an item's S - 1 column spans have none.
      if (row >= data.spansPerItem - 1) continue;
      auto* indexes =
          static_cast<uint16_t*>(MallocTracked(int64_t(items) * 2, 2, kScratchAllocator, 0, 0));
      auto* spans =
          static_cast<TileSpan*>(MallocTracked(int64_t(items) * 4, 2, kScratchAllocator, 0, 0));
      __builtin_memset(indexes, 0, size_t(items) * 2);
      __builtin_memset(spans, 0, size_t(items) * 4);
      int32_t collected = 0;
      // The 1 steps over the item's row span. With 10 items of 5 spans, view 1 and row 2 start at
      // 50 + 1 + 2 = 53, and item k is at 53 + 5k.
      const TileSpan* rowSpans = data.spans + (int64_t(view) * items) * data.spansPerItem + 1 + row;
      for (int32_t k = 0; k < collectable; ++k) {
        const TileSpan span = rowSpans[int64_t(k) * data.spansPerItem];
        if (span.last < span.first) continue;
        indexes[collected] = uint16_t(k);
        spans[collected] = span;
        ++collected;
      }
      // Bits are only ever set here, never cleared, so whatever the words held before the job
      // stays in them.
      uint32_t* rowWords = data.tileWords + (int64_t(view) * rows + row) * columns * words;
      for (int32_t c = 0; c < collected; ++c) {
        // Spans may reach past the grid: on 8 columns a span of 5 to 9 covers 5 to 7, and one
        // wholly outside runs no iteration.
        const int32_t first = spans[c].first > 0 ? spans[c].first : 0;
        const int32_t last = spans[c].last < columns - 1 ? spans[c].last : columns - 1;
        const uint32_t item = indexes[c];
        // Item 37 sets bit 5 of word 1 in each tile of its span.
        for (int32_t x = first; x <= last; ++x)
          rowWords[int64_t(x) * words + item / 32] |= 1u << (item % 32);
      }
      FreeTracked(spans, kScratchAllocator);
      FreeTracked(indexes, kScratchAllocator);
    }
  }
}
KERNLIB_KERNEL_ENTRY(ExpandTileRowsJob)

KERNLIB_ISA_END
