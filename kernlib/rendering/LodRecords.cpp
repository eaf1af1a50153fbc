/*
 * Keeps the per-group records that hold LOD thresholds, from creation to retirement. Building
 * turns a group's description into two records at the same index: one with relative heights and
 * fade fractions, one with the world-space distances derived from them. When a group's size or
 * position changes, the distance job recomputes the second record from the first, without the
 * description. Refreshing and releasing find the record index through the id map, while building
 * is given it directly.
 */
#include "kernlib/rendering/LodRecords.h"

#include "kernlib/runtime/HashBucketRules.h"
#include "kernlib/runtime/KernelMath.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

// Element p of list `list` of an engine array of lists.
template <typename Item>
const Item& ListItem(const UnsafeArrayList* lists, int32_t list, int64_t p) {
  return static_cast<const Item*>(lists[list].pointer)[p];
}

// Keeps loops inside the 8-element arrays: a count of 200 becomes 8. A negative count passes
// through and simply runs no loop.
int32_t ClampedLodCount(int32_t count) { return count > kMaxLods ? kMaxLods : count; }

// 65535 maps to 1 and 0 to 0, in which case dividing a positive world size by the height gives an
// infinite distance.
float RelativeHeight(uint16_t value) {
  const float h = float(value) / 65535.0f;
  return h < 1.0f ? h : 1.0f;
}


// The distance band over which LOD k cross-fades: from where the relative
// height has fallen a fraction `fraction` of the way from the previous LOD's
// end (1 for LOD 0) to LOD k's end `height`, up to that end. A band that
// cannot be measured (an infinite distance minus another) is no band.
float CrossFadeWidth(float worldSize, float height, float previousEnd, float fraction) {
  // With size 10, height 0.25, previous end 0.5 and fraction 0.5, the band starts at height 0.375,
  // so the width is 40 - 26.7 = 13.3. The test below is false for NaN too, which turns infinity
  // minus infinity into 0.
  const float width = worldSize / height - worldSize / ((previousEnd - height) * fraction + height);
  return width > 0.0f ? width : 0.0f;
}

// Fills both records of element i of the range. The writes are plain, so no two elements being
// built at once may share a destination index.
void BuildRecords(const LodRecordJobRecord& job, const ListRange& range, int32_t i) {
  const int32_t p = range.firstElement + i;
  const int32_t e = job.destinationIndices[range.firstEntry + i];
  const LodGroupDescription& description =
      ListItem<LodGroupDescription>(job.descriptionLists, range.list, p);
  const uint8_t fadeMode = ListItem<uint8_t>(job.fadeModeLists, range.list, p);
  const float worldSize = ListItem<float>(job.worldSizeLists, range.list, p);
  const float* position = &ListItem<float>(job.positionLists, range.list, 3 * int64_t(p));

  const int32_t c = ClampedLodCount(description.lodCount & 0xFF);
  const uint8_t mode = fadeMode & kLodFadeModeMask;
  const bool noFade = mode == kLodFadeNone || job.crossFadeEnabled == 0;
  int32_t sum = 0;
  for (int32_t k = 0; k < c; ++k) sum += description.rendererCounts[k];
  // This sum is both added to the shared total and stored in the group record, so that ReleaseIds
  // can later report the same amount.
  const int32_t fadingRenderers = noFade ? 0 : sum;

  LodGroupRecord& group = job.groupRecords[e];
  group.valid = 1;
  group.lodCount = c;
  group.rendererSum = fadingRenderers;
  LodCameraRecord& camera = job.cameraRecords[e];
  camera.worldSize = worldSize;
  for (int32_t axis = 0; axis < 3; ++axis) camera.position[axis] = position[axis];
  camera.forcedLodMask = (job.flags & kLodForcedMasksPresent) != 0
                             ? ListItem<uint8_t>(job.forcedMaskLists, range.list, p)
                             : 0;
  camera.lodCount = c;
  if (fadingRenderers != 0)
    __atomic_fetch_add(job.rendererTotal, fadingRenderers, __ATOMIC_SEQ_CST);
  // An empty group stops here, before c - 1 is used as an index. Its threshold arrays keep their
  // old contents, but the stored count of 0 keeps the distance job from reading them.
  if (c == 0) return;

  // LODs below b take the position-based fade, the others may cross-fade.
  int32_t b = 0;
  // With 4 LODs in this mode b is 3, so LODs 0 to 2 take the position-based fade. If the spare bit
  // is set and the last LOD has one renderer, b is 2. In the other modes b stays 0.
  if (mode == kLodPositionFade) {
    b = c - 1;
    if ((fadeMode & kLodSingleLastSkipsPositionFade) != 0 &&
        description.rendererCounts[c - 1] == 1) {
      b = c - 2 > 0 ? c - 2 : 0;
    }
  }
  // All 8 entries are cleared, not just the first c, because a released index can be handed out
  // again and would otherwise keep fade data of a group with more LODs.
  for (int32_t k = 0; k < kMaxLods; ++k) {
    camera.positionFade[k] = 0;
    camera.fadeWidths[k] = 0.0f;
    group.fadeWidthFractions[k] = 0.0f;
  }
  // Must run in ascending order: the fade width of LOD k reads the height stored for k - 1 in the
  // previous pass.
  for (int32_t k = 0; k < c; ++k) {
    const float h = RelativeHeight(description.heights[k]);
    group.heights[k] = h;
    camera.squaredDistances[k] = math::Squared(worldSize / h);
    if (mode == kLodPositionFade && k < b) {
      camera.positionFade[k] = 1;
    } else if (k >= b && !noFade) {
      const float fraction = RelativeHeight(description.fadeWidths[k]);
      group.fadeWidthFractions[k] = fraction;
      camera.fadeWidths[k] =
          CrossFadeWidth(worldSize, h, k == 0 ? 1.0f : group.heights[k - 1], fraction);
    }
  }
}

// Rewrites only size, position, distances and fade widths; the fade flags, forced mask and LOD
// count stay as built. An id that is not in the map is skipped.
void RefreshDistances(const LodDistanceJobRecord& job, const ListRange& range, int32_t i) {
  const int32_t p = range.firstElement + i;
  const uint64_t id = ListItem<uint64_t>(job.idLists, range.list, p);
  const int32_t entry = UnsafeConcurrentHashTable::Find<GoldenKey64>(job.idMap, id);
  if (entry < 0) return;
  int32_t r;
  __builtin_memcpy(&r, job.idMap->ValueAt(entry, sizeof(int32_t)), sizeof(r));
  // The map is the engine's: a record index outside the record lists is not
  // followed.
  if (r < 0 || r >= job.groupRecords->length || r >= job.cameraRecords->length) return;

  const float worldSize = ListItem<float>(job.worldSizeLists, range.list, p);
  const float* position = &ListItem<float>(job.positionLists, range.list, 3 * int64_t(p));
  const LodGroupRecord& group = static_cast<const LodGroupRecord*>(job.groupRecords->pointer)[r];
  LodCameraRecord& camera = static_cast<LodCameraRecord*>(job.cameraRecords->pointer)[r];
  camera.worldSize = worldSize;
  for (int32_t axis = 0; axis < 3; ++axis) camera.position[axis] = position[axis];
  const int32_t c = ClampedLodCount(group.lodCount);
  for (int32_t k = 0; k < c; ++k) {
    const float h = group.heights[k];
    camera.squaredDistances[k] = math::Squared(worldSize / h);
    // A LOD built without cross-fade has a stored fraction of 0. The band then starts where it
    // ends and the width is 0, even if cross-fading has been enabled since.
    camera.fadeWidths[k] = job.crossFadeEnabled == 0 || camera.positionFade[k] != 0
                               ? 0.0f
                               : CrossFadeWidth(worldSize, h, k == 0 ? 1.0f : group.heights[k - 1],
                                                group.fadeWidthFractions[k]);
  }
}

}  // namespace

void BuildLodGroupRecordsJob(void* jobData, void*, void*, JobRangeRecord* ranges,
                             int32_t jobIndex) {
  const auto& job = *static_cast<const LodRecordJobRecord*>(jobData);
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t r = begin; r < end; ++r) {
      const ListRange& range = job.ranges[r];
      for (int32_t i = 0; i < range.count; ++i) BuildRecords(job, range, i);
    }
  }
}
KERNLIB_KERNEL_ENTRY(BuildLodGroupRecordsJob)

void ComputeLodDistancesJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& job = *static_cast<const LodDistanceJobRecord*>(jobData);
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    // The map is tested once per claimed range; with an empty map the remaining ranges are still
    // claimed, but no lookups are made.
    if (job.idMap->allocated <= 0) continue;
    for (int32_t r = begin; r < end; ++r) {
      const ListRange& range = job.ranges[r];
      for (int32_t i = 0; i < range.count; ++i) RefreshDistances(job, range, i);
    }
  }
}
KERNLIB_KERNEL_ENTRY(ComputeLodDistancesJob)

uint32_t ReleaseIds(const GroupIdList* ids, UnsafeArrayList** groupRecords,
                    UnsafeConcurrentHashTable** idMap, UnsafeArrayList** freeRecordIndices) {
  UnsafeConcurrentHashTable* map = *idMap;
  auto* groups = static_cast<LodGroupRecord*>((*groupRecords)->pointer);
  uint32_t released = 0;
  // Stops early once the map has run empty. An id listed twice counts once, since its first pass
  // removes it and the second lookup fails.
  for (int32_t j = 0; j < ids->count && map->allocated > 0; ++j) {
    const uint64_t id = ids->ids[j];
    const int32_t entry = UnsafeConcurrentHashTable::Find<GoldenKey64>(map, id);
    if (entry < 0) continue;
    int32_t r;
    __builtin_memcpy(&r, map->ValueAt(entry, sizeof(int32_t)), sizeof(r));
    // As in the distance job: a record index outside the records is not
    // followed, nor handed out again.
    if (r < 0 || r >= (*groupRecords)->length) continue;
    // The index was copied out above, before the removal gives up the map entry that held it.
    UnsafeConcurrentHashTable::Remove<GoldenKey64>(map, id, false);
    UnsafeArrayList::Append<4, 4>(*freeRecordIndices, &r);
    groups[r].valid = 0;
    released += uint32_t(groups[r].rendererSum);
  }
  return released;
}
KERNLIB_KERNEL_ENTRY(ReleaseIds)

KERNLIB_ISA_END
