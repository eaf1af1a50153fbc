/*
 * Runs the jobs that build LOD records and recompute LOD distances, and ReleaseIds, on small
 * hand-made groups and on random ones. A test describes groups as GroupInput values, BuildInputs
 * lays them out as the lists, ranges and destinations a job reads, and Build runs the job and
 * returns the records. Records lie in the reverse order of the groups, so lookups go through
 * GroupOf and CameraOf. Expected values come from double arithmetic here or from a second build
 * that is compared byte by byte. LodIdMap borrows the built records, which therefore have to
 * outlive it and keep their size.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernlib/rendering/LodRecords.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::JobFunction;
using korvo::test::JobRunner;
using korvo::test::RangeShape;

// JobRunner takes one function type for all jobs and passes the job record by address, so each
// entry point is cast to that type here.
const JobFunction kBuildRecords = reinterpret_cast<JobFunction>(&BuildLodGroupRecordsJob);
const JobFunction kComputeDistances = reinterpret_cast<JobFunction>(&ComputeLodDistancesJob);

// A byte the records are filled with before a job, to see what it leaves.
constexpr uint8_t kUntouched = 0x5A;

// One group with everything the build job reads about it. BuildInputs takes the fields apart into
// parallel lists, where one element index stands for the same group in every list.
struct GroupInput {
  LodGroupDescription description;
  float position[3];
  float worldSize;
  uint8_t fadeMode;
  uint8_t forcedMask;
};

// Relative heights and fractions as the engine stores them.
uint16_t Fraction(double value) { return uint16_t(std::lround(value * 65535.0)); }

// widths and renderers are indexed by the size of heights, so all three need the same length, at
// most kMaxLods. The forced mask and the unused LOD entries stay zero. Fraction rounds halves away
// from zero: 0.5 becomes 32767.5 and is stored as 32768, a little more than one half.
GroupInput Group(std::vector<double> heights, std::vector<double> widths,
                 std::vector<uint8_t> renderers, float worldSize, uint8_t fadeMode) {
  GroupInput group{};
  group.description.lodCount = int16_t(heights.size());
  for (size_t k = 0; k < heights.size(); ++k) {
    group.description.heights[k] = Fraction(heights[k]);
    group.description.fadeWidths[k] = Fraction(widths[k]);
    group.description.rendererCounts[k] = renderers[k];
  }
  // The three coordinates differ, so a record that took the wrong axis would not hold the 3
  // expected in position[2].
  group.position[0] = 1.0f;
  group.position[1] = 2.0f;
  group.position[2] = 3.0f;
  group.worldSize = worldSize;
  group.fadeMode = fadeMode;
  return group;
}

// Makes a header that borrows the storage. The header has a mutable pointer, hence the cast. The
// length is a parameter because it counts elements, which for positions are triples of floats. The
// storage must not move while the header is in use.
UnsafeArrayList ListOf(const void* data, size_t length) {
  UnsafeArrayList list{};
  list.pointer = const_cast<void*>(data);
  list.length = int32_t(length);
  list.capacity = int32_t(length);
  return list;
}

// The engine's inputs of one build: the groups spread over two lists, the
// ranges of at most three elements, the records written in reverse order.
struct BuildInputs {
  explicit BuildInputs(const std::vector<GroupInput>& groups) {
    // Rounded up, so the first list gets the odd group: five groups split into three and two. A
    // single group leaves the second list empty, which then contributes no range.
    const size_t half = (groups.size() + 1) / 2;
    for (size_t g = 0; g < groups.size(); ++g) {
      const size_t list = g < half ? 0 : 1;
      descriptions[list].push_back(groups[g].description);
      positions[list].insert(positions[list].end(), groups[g].position, groups[g].position + 3);
      sizes[list].push_back(groups[g].worldSize);
      modes[list].push_back(groups[g].fadeMode);
      masks[list].push_back(groups[g].forcedMask);
    }
    // Runs after every vector above has its final size, because the headers made at the end keep
    // raw pointers into them. A later push_back could move the storage, and a copy of this struct
    // would still point into the source.
    for (int32_t list = 0; list < 2; ++list) {
      const int32_t n = int32_t(sizes[list].size());
      for (int32_t first = 0; first < n; first += 3) {
        const int32_t count = n - first < 3 ? n - first : 3;
        // The third value is the position of the range's first destination, so it has to be read
        // before the inner loop appends that range's destinations.
        ranges.push_back({list, first, int32_t(destinations.size()), count});
        for (int32_t i = 0; i < count; ++i) {
          // Turns a list position back into a group number. With five groups, element 0 of the
          // second list is group 3, and its record goes to index 5 - 1 - 3 = 1.
          const int32_t g = list == 0 ? first + i : int32_t(half) + first + i;
          destinations.push_back(int32_t(groups.size()) - 1 - g);
        }
      }
      descriptionHeaders[list] = ListOf(descriptions[list].data(), descriptions[list].size());
      // The length is the number of groups. positions[list].size() would be three times as large,
      // since each position is three floats.
      positionHeaders[list] = ListOf(positions[list].data(), sizes[list].size());
      sizeHeaders[list] = ListOf(sizes[list].data(), sizes[list].size());
      modeHeaders[list] = ListOf(modes[list].data(), modes[list].size());
      maskHeaders[list] = ListOf(masks[list].data(), masks[list].size());
    }
  }

  std::vector<LodGroupDescription> descriptions[2];
  std::vector<float> positions[2];
  std::vector<float> sizes[2];
  std::vector<uint8_t> modes[2];
  std::vector<uint8_t> masks[2];
  UnsafeArrayList descriptionHeaders[2], positionHeaders[2], sizeHeaders[2], modeHeaders[2],
      maskHeaders[2];
  std::vector<ListRange> ranges;
  std::vector<int32_t> destinations;
};

// Everything a build writes. rendererTotal is one number for the whole build, which all threads of
// the job share through a pointer.
struct Records {
  std::vector<LodGroupRecord> groups;
  std::vector<LodCameraRecord> cameras;
  int32_t rendererTotal = 0;
};

// Builds the records of all groups and returns them. Both arrays are filled with kUntouched first,
// which shows what the job left alone and lets whole records of two builds be compared, since
// bytes neither build wrote are equal.
Records Build(const std::vector<GroupInput>& groups, bool crossFade, bool forcedMasks,
              const RangeShape& shape = RangeShape{1}, int32_t threads = 1) {
  BuildInputs inputs(groups);
  Records records;
  records.groups.resize(groups.size());
  records.cameras.resize(groups.size());
  std::memset(records.groups.data(), kUntouched, groups.size() * sizeof(LodGroupRecord));
  std::memset(records.cameras.data(), kUntouched, groups.size() * sizeof(LodCameraRecord));
  LodRecordJobRecord job{};
  job.ranges = inputs.ranges.data();
  job.destinationIndices = inputs.destinations.data();
  job.positionLists = inputs.positionHeaders;
  job.worldSizeLists = inputs.sizeHeaders;
  job.fadeModeLists = inputs.modeHeaders;
  job.forcedMaskLists = inputs.maskHeaders;
  job.descriptionLists = inputs.descriptionHeaders;
  // The list of forced masks is handed over in either case; this flag bit is the sole difference
  // between the two. Bit 0 is set both times.
  job.flags = forcedMasks ? kLodForcedMasksPresent | 1u : 1u;
  job.crossFadeEnabled = crossFade ? 1 : 0;
  job.groupRecords = records.groups.data();
  job.cameraRecords = records.cameras.data();
  job.rendererTotal = &records.rendererTotal;
  // The job is split by range, not by group. 200 groups make two lists of 100, each cut into 34
  // ranges, so the count here is 68.
  JobRunner::RunShared(kBuildRecords, &job, int32_t(inputs.ranges.size()), shape, threads);
  return records;
}

// Records are written in reverse order of the groups.
const LodGroupRecord& GroupOf(const Records& records, size_t g) {
  return records.groups[records.groups.size() - 1 - g];
}
const LodCameraRecord& CameraOf(const Records& records, size_t g) {
  return records.cameras[records.cameras.size() - 1 - g];
}

// Takes the value through the same 16-bit storage as the input, so that heights and fractions can
// be compared exactly. 0.5 comes back as 32768 / 65535, about 0.500008.
float StoredHeight(double value) { return float(Fraction(value)) / 65535.0f; }

// The cross-fade band of a LOD ending at height h after one ending at
// `previous`, from the Part's definition, in double.
double Band(double size, double previous, double h, double fraction) {
  // The band is the distance where the LOD ends minus the distance at a height part of the way
  // back towards the previous one. For size 10, previous 1, h 0.5 and fraction 0.5 that is 10 /
  // 0.5 - 10 / 0.75, about 6.67.
  return size / h - size / ((previous - h) * fraction + h);
}

bool SameBytes(const void* a, const void* b, size_t size) { return std::memcmp(a, b, size) == 0; }

using KERNLIB_SUITE(LodRecords) = KernelTest;

TEST_F(KERNLIB_SUITE(LodRecords), ThresholdsWidthsAndSumsOfEachFadeMode) {
  const float s = 10.0f;
  const std::vector<GroupInput> groups = {
      Group({0.5, 0.25, 0.1}, {0.5, 0.5, 0.2}, {2, 3, 4}, s, kLodCrossFade),
      // The last LOD has one renderer: only LOD 0 takes the position fade.
      Group({0.5, 0.25, 0.1}, {0.5, 0.5, 0.2}, {2, 3, 1}, s,
            kLodPositionFade | kLodSingleLastSkipsPositionFade),
      Group({0.5, 0.25, 0.1}, {0.5, 0.5, 0.2}, {2, 3, 4}, s, kLodPositionFade),
      Group({0.5, 0.25}, {0.5, 0.5}, {2, 3}, s, kLodFadeNone),
  };
  // Equal to group 0 except for the mask, so it adds another 9 renderers to the total. The other
  // four groups must still show a mask of 0 although the build is told that masks are present.
  GroupInput forced = groups[0];
  forced.forcedMask = 0x6;
  std::vector<GroupInput> all = groups;
  all.push_back(forced);
  const Records records = Build(all, true, true);

  const double h[3] = {StoredHeight(0.5), StoredHeight(0.25), StoredHeight(0.1)};
  const double w[3] = {StoredHeight(0.5), StoredHeight(0.5), StoredHeight(0.2)};
  // LOD 0 has no LOD before it, so its band is measured from the full relative height of 1.
  const double previous[3] = {1.0, h[0], h[1]};
  struct Expected {
    uint8_t positionFade[3];
    bool band[3];
    int32_t rendererSum;
  };
  // Read with the four groups above. In the second row the last LOD has one renderer, so LOD 1
  // gets a band instead of the position fade, and the sum is 2 + 3 + 1 = 6. A group without a fade
  // mode has no bands and a sum of 0.
  const Expected expected[] = {{{0, 0, 0}, {true, true, true}, 9},
                               {{1, 0, 0}, {false, true, true}, 6},
                               {{1, 1, 0}, {false, false, true}, 9},
                               {{0, 0, 0}, {false, false, false}, 0}};
  for (size_t g = 0; g < 4; ++g) {
    const LodGroupRecord& group = GroupOf(records, g);
    const LodCameraRecord& camera = CameraOf(records, g);
    const int32_t c = groups[g].description.lodCount;
    EXPECT_EQ(group.valid, 1) << g;
    EXPECT_EQ(group.lodCount, c) << g;
    EXPECT_EQ(camera.lodCount, c) << g;
    EXPECT_EQ(group.rendererSum, expected[g].rendererSum) << g;
    EXPECT_EQ(camera.worldSize, s) << g;
    EXPECT_EQ(camera.position[2], 3.0f) << g;
    EXPECT_EQ(camera.forcedLodMask, 0) << g;
    for (int32_t k = 0; k < c; ++k) {
      EXPECT_EQ(group.heights[k], float(h[k])) << g << " " << k;
      // The LOD ends at the distance size / height, stored squared: for LOD 0 about (10 / 0.5)^2 =
      // 400. The expected value is rounded from double, so the last places may differ.
      EXPECT_FLOAT_EQ(camera.squaredDistances[k], float((s / h[k]) * (s / h[k]))) << g << " " << k;
      EXPECT_EQ(camera.positionFade[k], expected[g].positionFade[k]) << g << " " << k;
      if (expected[g].band[k]) {
        EXPECT_EQ(group.fadeWidthFractions[k], float(w[k])) << g << " " << k;
        // A band is the difference of two distances of up to about 100, so rounding in single
        // precision weighs more here than in the distances themselves. That is why the tolerance
        // is absolute.
        EXPECT_NEAR(camera.fadeWidths[k], Band(s, previous[k], h[k], w[k]), 1e-4) << g << " " << k;
      } else {
        EXPECT_EQ(group.fadeWidthFractions[k], 0.0f) << g << " " << k;
        EXPECT_EQ(camera.fadeWidths[k], 0.0f) << g << " " << k;
      }
    }
  }
  // Group 4 is the one with the mask 0x6.
  EXPECT_EQ(CameraOf(records, 4).forcedLodMask, 0x6);
  // The fourth group has no fade and adds nothing: 9 + 6 + 9 + 0 + 9 = 33.
  EXPECT_EQ(records.rendererTotal, 9 + 6 + 9 + 9);
}

// These groups and settings give bands and a sum of 9 each when cross-fading is on, as the test
// above shows. Here the crossFade argument is off.
TEST_F(KERNLIB_SUITE(LodRecords), WithoutCrossFadeEveryWidthAndSumIsZero) {
  const std::vector<GroupInput> groups = {
      Group({0.5, 0.25, 0.1}, {0.5, 0.5, 0.2}, {2, 3, 4}, 10.0f, kLodCrossFade),
      Group({0.5, 0.25, 0.1}, {0.5, 0.5, 0.2}, {2, 3, 4}, 10.0f, kLodPositionFade)};
  const Records records = Build(groups, false, false);
  for (size_t g = 0; g < groups.size(); ++g) {
    EXPECT_EQ(GroupOf(records, g).rendererSum, 0);
    for (int32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(CameraOf(records, g).fadeWidths[k], 0.0f);
      EXPECT_EQ(GroupOf(records, g).fadeWidthFractions[k], 0.0f);
    }
  }
  // The position fade does not depend on cross-fading.
  EXPECT_EQ(CameraOf(records, 1).positionFade[0], 1);
  EXPECT_EQ(records.rendererTotal, 0);
}

TEST_F(KERNLIB_SUITE(LodRecords), CountsZeroAndAboveEightAndHeightsOfZero) {
  // With a count of zero the record is still valid and its header fields are written, but the
  // per-LOD arrays keep the fill.
  GroupInput empty = Group({}, {}, {}, 4.0f, kLodCrossFade);
  GroupInput many = Group({0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2}, std::vector<double>(8, 0.1),
                          {1, 1, 1, 1, 1, 1, 1, 1}, 4.0f, kLodCrossFade);
  // The low byte, 12, is above the limit and must come out as 8. All eight entries of the
  // description are filled with one renderer each, so the sum of 8 shows that exactly the eight
  // stored LODs were counted.
  many.description.lodCount = 0x010C;  // 12 in the low byte, the high byte not read
  // LOD 1 never ends; with no fade fraction its band is infinite minus
  // infinite, which is no band.
  GroupInput endless = Group({0.5, 0.0}, {0.5, 0.0}, {1, 1}, 4.0f, kLodCrossFade);
  const Records records = Build({empty, many, endless}, true, false);

  EXPECT_EQ(GroupOf(records, 0).valid, 1);
  EXPECT_EQ(GroupOf(records, 0).lodCount, 0);
  EXPECT_EQ(CameraOf(records, 0).lodCount, 0);
  EXPECT_EQ(GroupOf(records, 0).rendererSum, 0);
  const uint8_t untouched[32] = {
      kUntouched, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched,
      kUntouched, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched,
      kUntouched, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched,
      kUntouched, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched,
      kUntouched, kUntouched, kUntouched, kUntouched};
  // 32 bytes are the eight floats of each array.
  EXPECT_TRUE(SameBytes(GroupOf(records, 0).heights, untouched, 32));
  EXPECT_TRUE(SameBytes(CameraOf(records, 0).squaredDistances, untouched, 32));

  EXPECT_EQ(GroupOf(records, 1).lodCount, 8);
  EXPECT_EQ(GroupOf(records, 1).rendererSum, 8);

  const LodCameraRecord& camera = CameraOf(records, 2);
  // 4 / 0 is infinite, and its square stays infinite in the record.
  EXPECT_EQ(camera.squaredDistances[1], std::numeric_limits<float>::infinity());
  EXPECT_EQ(camera.fadeWidths[1], 0.0f);
  // The endless group counts both of its renderers although its second LOD has no band; the empty
  // group adds none.
  EXPECT_EQ(records.rendererTotal, 8 + 2);
}

// Makes groups with values at and beyond the limits. Counts run from 0 to 9, one more than a
// record holds, and all kMaxLods entries are filled whatever the count is.
std::vector<GroupInput> RandomGroups(std::mt19937& random, size_t count) {
  std::vector<GroupInput> groups;
  for (size_t g = 0; g < count; ++g) {
    GroupInput group{};
    group.description.lodCount = int16_t(random() % 10);
    uint16_t height = 65535;
    for (int32_t k = 0; k < kMaxLods; ++k) {
      // Draws from 0 up to and including the previous height, so heights never rise, and equal
      // ones occur. Once a height is 0 the modulus is 1 and the rest stay 0.
      height = uint16_t(random() % (uint32_t(height) + 1));
      group.description.heights[k] = height;
      group.description.fadeWidths[k] = uint16_t(random());
      group.description.rendererCounts[k] = uint8_t(random() % 4);
    }
    for (float& p : group.position) p = float(int32_t(random() % 2001) - 1000) * 0.5f;
    group.worldSize = float(random() % 1000) * 0.25f;
    group.fadeMode = uint8_t(random() % 8);
    group.forcedMask = uint8_t(random());
    groups.push_back(group);
  }
  return groups;
}

// Whole records are compared, padding and unwritten LOD entries included, which works because
// every build starts from the same fill. The total is an integer sum, so the order in which
// threads add to it does not matter.
TEST_F(KERNLIB_SUITE(LodRecords), JobThreadsBuildWhatOneThreadBuilds) {
  std::mt19937 random(11);
  const std::vector<GroupInput> groups = RandomGroups(random, 200);
  const Records alone = Build(groups, true, true);
  for (int32_t batch = 1; batch <= 3; ++batch) {
    const Records shared =
        Build(groups, true, true, RangeShape{batch, false, false, uint32_t(batch)}, 15);
    EXPECT_TRUE(SameBytes(shared.groups.data(), alone.groups.data(),
                          groups.size() * sizeof(LodGroupRecord)));
    EXPECT_TRUE(SameBytes(shared.cameras.data(), alone.cameras.data(),
                          groups.size() * sizeof(LodCameraRecord)));
    EXPECT_EQ(shared.rendererTotal, alone.rendererTotal);
  }
}

// The id map and record lists of the distance job and ReleaseIds.
class LodIdMap {
 public:
  // One cell per job thread index the host reports.
  explicit LodIdMap(Records& records)
      : record_(korvo::test::EngineHost::Active().ThreadIndexCount()) {
    // Both headers borrow the vectors of the caller's Records, so jobs write straight into them.
    groupList_ = ListOf(records.groups.data(), records.groups.size());
    cameraList_ = ListOf(records.cameras.data(), records.cameras.size());
  }
  // Stores the record index as a four-byte value under the id. The index is not checked here,
  // which lets tests map an id to a record that does not exist.
  void Add(uint64_t id, int32_t recordIndex) {
    UnsafeConcurrentHashTable::AddEntry<GoldenKey64, 4>(
        table(), id, &recordIndex, false, kEngineAllocator.index, kEngineAllocator.version);
  }
  UnsafeConcurrentHashTable* table() { return record_.table(); }
  UnsafeArrayList* groups() { return &groupList_; }
  UnsafeArrayList* cameras() { return &cameraList_; }

 private:
  ConcurrentTableRecord record_;
  UnsafeArrayList groupList_;
  UnsafeArrayList cameraList_;
};

// The records are built for the original groups, then the job gets the new sizes and positions.
// Each group the map knows must end up with the camera record that a fresh build of the moved
// groups gives.
TEST_F(KERNLIB_SUITE(LodRecords), DistancesFollowAMovedOrResizedGroup) {
  std::mt19937 random(5);
  for (bool crossFade : {true, false}) {
    std::vector<GroupInput> groups = RandomGroups(random, 40);
    Records records = Build(groups, crossFade, false);
    std::vector<GroupInput> moved = groups;
    for (GroupInput& group : moved) {
      group.worldSize *= 1.5f;
      group.position[0] += 7.0f;
    }
    const Records expected = Build(moved, crossFade, false);

    // Group g has id 1000 + g; every third is missing from the map and one
    // maps outside the record lists.
    LodIdMap map(records);
    std::vector<uint64_t> ids;
    std::vector<float> sizes;
    std::vector<float> positions;
    for (size_t g = 0; g < groups.size(); ++g) {
      ids.push_back(1000 + g);
      sizes.push_back(moved[g].worldSize);
      positions.insert(positions.end(), moved[g].position, moved[g].position + 3);
      // Records lie in reverse order, hence the index counted from the end. Of the 40 groups, 14
      // have no entry in the map and must keep their old records.
      if (g % 3 != 0) map.Add(1000 + g, int32_t(groups.size() - 1 - g));
    }
    // With 40 records the valid indexes end at 39, so this index of 40 is the first one outside.
    map.Add(5000, int32_t(groups.size()));
    ids.push_back(5000);
    sizes.push_back(1.0f);
    positions.insert(positions.end(), {0.0f, 0.0f, 0.0f});
    const Records before = records;

    const UnsafeArrayList idList = ListOf(ids.data(), ids.size());
    const UnsafeArrayList sizeList = ListOf(sizes.data(), sizes.size());
    const UnsafeArrayList positionList = ListOf(positions.data(), sizes.size());
    std::vector<ListRange> ranges;
    // 41 ids make ten ranges of four and a last one that holds nothing but the id 5000.
    for (int32_t first = 0; first < int32_t(ids.size()); first += 4) {
      ranges.push_back(
          {0, first, 0, int32_t(ids.size()) - first < 4 ? int32_t(ids.size()) - first : 4});
    }
    // A negative count must be taken as an empty range.
    ranges.push_back({0, 0, 0, -3});
    LodDistanceJobRecord job{};
    job.ranges = ranges.data();
    job.idMap = map.table();
    job.idLists = &idList;
    job.worldSizeLists = &sizeList;
    job.positionLists = &positionList;
    // Has to agree with the flag of the two builds, because the compared camera records include
    // the fade widths, which are zero without cross-fading.
    job.crossFadeEnabled = crossFade ? 1 : 0;
    job.groupRecords = map.groups();
    job.cameraRecords = map.cameras();
    JobRunner::RunShared(kComputeDistances, &job, int32_t(ranges.size()),
                         RangeShape{2, false, false, 9}, 15);

    for (size_t g = 0; g < groups.size(); ++g) {
      const LodCameraRecord& want = g % 3 != 0 ? CameraOf(expected, g) : CameraOf(before, g);
      EXPECT_TRUE(SameBytes(&CameraOf(records, g), &want, sizeof(LodCameraRecord)))
          << g << " " << crossFade;
    }
    // The job reads the group records but must not change them.
    EXPECT_TRUE(SameBytes(records.groups.data(), before.groups.data(),
                          groups.size() * sizeof(LodGroupRecord)));
  }
}

TEST_F(KERNLIB_SUITE(LodRecords), ReleaseIdsRetiresEachGroupOnce) {
  std::mt19937 random(2);
  Records records = Build(RandomGroups(random, 6), true, false);
  // Sums that differ by record make the return value tell which records were released: 7 + 10 = 17
  // stands for record 4 and one other, each counted once.
  for (LodGroupRecord& group : records.groups) group.rendererSum = 10;
  records.groups[4].rendererSum = 7;
  LodIdMap map(records);
  map.Add(41, 4);
  map.Add(42, 2);
  map.Add(43, 5);

  UnsafeArrayList* freeList = static_cast<UnsafeArrayList*>(AllocatorRef::Reallocate(
      nullptr, 0, 1, kEngineAllocator.index, 0, BackingAllocator::kNone, 24, 8));
  *freeList = UnsafeArrayList{};
  freeList->allocator = kEngineAllocator;
  // The list starts full, with capacity 1 and length 1, so the first release already has to grow
  // it. The index 3 in it must survive the move and stay in front.
  UnsafeArrayList::ChangeCapacity<4, 4>(freeList, &freeList->allocator, 1);
  static_cast<int32_t*>(freeList->pointer)[0] = 3;
  freeList->length = 1;

  UnsafeArrayList* groups = map.groups();
  UnsafeConcurrentHashTable* table = map.table();
  // 99 is not in the map, and the second 41 is no longer there once the first has been released,
  // so both are passed over. Free indexes are appended in the order of the ids: 4, then 2.
  const uint64_t ids[] = {41, 99, 41, 42};
  const GroupIdList list = {ids, 4};
  EXPECT_EQ(ReleaseIds(&list, &groups, &table, &freeList), 17u);
  EXPECT_EQ(records.groups[4].valid, 0);
  EXPECT_EQ(records.groups[2].valid, 0);
  EXPECT_EQ(records.groups[5].valid, 1);
  ASSERT_EQ(freeList->length, 3);
  EXPECT_GE(freeList->capacity, 16);
  const int32_t* free = static_cast<const int32_t*>(freeList->pointer);
  EXPECT_EQ(std::vector<int32_t>(free, free + 3), (std::vector<int32_t>{3, 4, 2}));
  EXPECT_EQ(UnsafeConcurrentHashTable::Find<GoldenKey64>(table, 41), -1);
  EXPECT_GE(UnsafeConcurrentHashTable::Find<GoldenKey64>(table, 43), 0);

  const GroupIdList none = {ids, 0};
  EXPECT_EQ(ReleaseIds(&none, &groups, &table, &freeList), 0u);

  // Ids the map gives a record index the records do not have are skipped:
  // no record, sum or free index changes, and the id stays.
  map.Add(44, 6);
  map.Add(45, -1);
  map.Add(46, 0x7FFFFFFF);
  const uint64_t outside[] = {44, 45, 46, 43};
  const GroupIdList outsideList = {outside, 4};
  EXPECT_EQ(ReleaseIds(&outsideList, &groups, &table, &freeList), 10u);
  ASSERT_EQ(freeList->length, 4);
  EXPECT_EQ(static_cast<const int32_t*>(freeList->pointer)[3], 5);
  for (const uint64_t id : {44, 45, 46}) EXPECT_GE(UnsafeConcurrentHashTable::Find<GoldenKey64>(table, id), 0) << id;
  // ReleaseIds has grown the list's storage, and the header was allocated by this test, so both
  // are freed here.
  UnsafeArrayList::FreeListAndHeader(freeList, 4, 2);
}

}  // namespace
KERNLIB_ISA_END
