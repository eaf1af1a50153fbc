/*
 * Checks three rendering jobs, for distance culling, height-grid meshes and transform tracking,
 * against reference models written out in the test bodies. A test fills a fixture from a fixed
 * seed, takes the job's data record from it with Job(), runs the job and reads the results back
 * out of the same fixture, so the fixture has to outlive the run. Output arrays start with marker
 * values such as -1 or -9, which show where a job wrote too much or left an item alone. The
 * culling job runs as a single call and its output order is checked; the other two write to places
 * fixed by index, so they also run in shuffled ranges on several threads. The transform tests also
 * count the engine calls made through `host`.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "kernlib/rendering/DistanceCullBatchJob.h"
#include "kernlib/rendering/HeightGridMeshJob.h"
#include "kernlib/rendering/TrackTransformChangesJob.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/rendering/SmallRenderingJobFixtures.h"

KERNLIB_ISA_BEGIN
namespace {

using korvo::test::EngineHost;
using korvo::test::JobRunner;
using korvo::test::RangeShape;
using korvo::test::WorkStealingRanges;
using ::testing::ElementsAre;

constexpr int32_t kThreads = 15;

// Ranges of `batch` items in an order drawn from `seed`; the other fields keep their defaults. A
// job that relies on ranges arriving in ascending order, or on a range starting at a row, fails
// under such a split.
RangeShape Shuffled(int32_t batch, uint32_t seed) {
  RangeShape shape;
  shape.batchSize = batch;
  shape.shuffleSeed = seed;
  return shape;
}

// ---------------------------------------------------------------------------
// Distance-culled batches

using KERNLIB_SUITE(DistanceCullBatch) = KernelTest;

// The model walks the candidates in order, so `visible` gives both the expected set and the
// expected order. 900 draws from 400 items are certain to repeat some, and a repeated visible item
// has to come out once for each time it is listed.
TEST_F(KERNLIB_SUITE(DistanceCullBatch), VisibleCandidatesMatchTheModelInListOrder) {
  std::mt19937 random(31);
  DistanceCullFixture items(400, random);
  std::vector<int32_t> candidates;
  for (int32_t k = 0; k < 900; ++k) candidates.push_back(int32_t(random() % 400));
  const uint32_t layerMask = 0xF0F0F0F7u;
  // NaN means no override, and the item's own maximum distance applies. A number can only shorten
  // that distance: an override of 40 leaves a maximum of 20 alone and cuts a maximum of 60 to 40.
  for (const float override : {std::numeric_limits<float>::quiet_NaN(), 40.0f, 1000.0f}) {
    SCOPED_TRACE(testing::Message() << "override " << override);
    DistanceCullData job = items.Job(candidates, override, layerMask);
    JobRunner::RunSingle(AsJob(&DistanceCullBatchJob), &job);
    std::vector<int32_t> visible;
    for (int32_t d : candidates) {
      // Only the low 8 bits of the layer word count, and the & 31 keeps the shift inside the
      // 32-bit mask. Layer 3, for instance, is culled because bit 3 of 0xF7 is clear.
      if ((layerMask >> ((items.layers[d] & 0xFF) & 31) & 1) == 0) continue;
      const BoundingSphere& s = items.spheres[d];
      // The model measures along x alone, from a viewpoint at x = 1, so it holds only for spheres
      // whose y and z add nothing to the distance.
      const double distance = std::sqrt(double(1.0f - s.centre[0]) * (1.0f - s.centre[0]));
      const float reach = std::isnan(override) ? items.limits[d].maximumDistance
                                               : std::min(items.limits[d].maximumDistance, override);
      // The radius extends the reach and the comparison is strict, so with a reach of 20 and a
      // radius of 2 a centre 22 away is still visible.
      if (distance > double(reach + s.radius)) continue;
      visible.push_back(d);
    }
    // Keeps the test from passing on nearly nothing: if the fixture's values culled almost all
    // candidates, the loops below would compare very little.
    ASSERT_GT(visible.size(), 100u);
    ASSERT_EQ(items.outIds[visible.size()], -1) << "more visible instances than the model";
    for (size_t j = 0; j < visible.size(); ++j) {
      // Inputs are read at item d and outputs at the dense position j. The two differ as soon as
      // one candidate is culled or listed out of item order.
      const int32_t d = visible[j];
      ASSERT_EQ(items.outIds[j], items.ids[d]) << j;
      EXPECT_EQ(std::memcmp(&items.outRecords[64 * j], &items.records[64 * size_t(d)], 64), 0);
      const PackedInstanceRecord& p = items.outPacked[j];
      for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) EXPECT_EQ(p.columns[c][r], items.matrices[16 * d + 4 * c + r]);
        EXPECT_EQ(p.columns[c][3], items.values16[4 * d + c]);
      }
      const float reach = std::isnan(override) ? items.limits[d].maximumDistance
                                               : std::min(items.limits[d].maximumDistance, override);
      const float limit = reach + items.spheres[d].radius;
      const float distance = std::fabs(1.0f - items.spheres[d].centre[0]);
      // The fade falls linearly to 0 at the limit and is clamped to 1 nearer in. With a limit of
      // 22 and a fraction of 0.5, a distance of 16.5 gives 5.5 / 11 = 0.5. A fraction of 1 makes
      // the divisor 0, and 0 / 0 at the limit itself is the NaN that the next line turns into full
      // visibility.
      float fade = (limit - distance) / ((1.0f - items.limits[d].fadeFraction) * limit);
      fade = std::isnan(fade) ? 1.0f : std::min(1.0f, std::max(0.0f, fade));
      EXPECT_NEAR(p.columns[3][0], fade * items.multipliers[d], 1e-6f) << j;
      // The two integers sit bit for bit in float slots. Copying the bytes compares them exactly,
      // whereas a comparison as floats would fail for patterns that happen to be NaN.
      uint32_t words[2];
      std::memcpy(words, &p.columns[3][1], 8);
      EXPECT_EQ(words[0], items.values8[2 * d]);
      EXPECT_EQ(words[1], items.values8[2 * d + 1]);
      EXPECT_EQ(p.columns[3][3], items.values16[4 * d + 3]);
    }
    // Batches of 250, the last one holding the rest.
    const int32_t n = int32_t(visible.size());
    // Rounds up, so 251 instances need two batches and 0 need none. The end of a batch is
    // exclusive and equals the begin of the next.
    const int32_t batches = (n + 249) / 250;
    ASSERT_EQ(items.outBatchCount, batches);
    for (int32_t b = 0; b < batches; ++b) {
      EXPECT_EQ(items.outBatches[b].begin, 250 * b);
      EXPECT_EQ(items.outBatches[b].end, std::min(n, 250 * (b + 1)));
    }
  }
}

// Items 0 to 6 repeat at distances 0 to 6, well inside the reach of 20 + 2, so items 7 and 8 alone
// decide what happens at the limit.
TEST_F(KERNLIB_SUITE(DistanceCullBatch), BatchesAreCutAt250AndTheLimitItselfIsVisibleWithNoFade) {
  std::mt19937 random(3);
  DistanceCullFixture items(260, random);
  for (int32_t d = 0; d < 260; ++d) {
    items.limits[d] = {20.0f, 0.5f};
    items.spheres[d] = {{1.0f + float(d % 7), 0.0f, 3.0f}, 2.0f};
    items.layers[d] = 1;
  }
  items.spheres[7].centre[0] = 1.0f + 22.0f;  // exactly at limit 20 + 2: visible, fade 0
  items.spheres[8].centre[0] = 1.0f + 22.5f;  // past it
  // Item 8 is culled in the non-empty cases, so 250 candidates give 249 instances, 251 fill one
  // batch exactly and 252 open a second. A job that cut batches by candidates instead of visible
  // instances would already open a second one at 251.
  const struct {
    int32_t candidates;
    std::vector<InstanceBatchRange> batches;
  } cases[] = {
      {0, {}}, {250, {{0, 249}}}, {251, {{0, 250}}}, {252, {{0, 250}, {250, 251}}}, {260, {{0, 250}, {250, 259}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.candidates << " candidates");
    std::vector<int32_t> candidates;
    // Item 8 (past its limit) moves to position 249.
    for (int32_t d = 0; d < c.candidates; ++d) candidates.push_back(d == 249 ? 8 : (d == 8 ? 249 : d));
    DistanceCullData job = items.Job(candidates, std::numeric_limits<float>::quiet_NaN(), 0x2);
    JobRunner::RunSingle(AsJob(&DistanceCullBatchJob), &job);
    ASSERT_EQ(items.outBatchCount, int32_t(c.batches.size()));
    for (size_t b = 0; b < c.batches.size(); ++b) {
      EXPECT_EQ(items.outBatches[b].begin, c.batches[b].begin);
      EXPECT_EQ(items.outBatches[b].end, c.batches[b].end);
    }
    if (c.candidates > 7) {
      // Nothing before position 7 is culled, so item 7 keeps that position in the output. Its fade
      // is (22 - 22) / (0.5 * 22) = 0: listed, but fully faded.
      EXPECT_EQ(items.outIds[7], items.ids[7]);
      EXPECT_EQ(items.outPacked[7].columns[3][0], 0.0f);
    }
  }
  // A layer outside the mask culls everything.
  std::vector<int32_t> all(260);
  for (int32_t d = 0; d < 260; ++d) all[d] = d;
  // The override of 5 still gives a reach of 7, enough for the items at distances 0 to 6, so for
  // those it is the mask alone that culls.
  DistanceCullData job = items.Job(all, 5.0f, ~0x2u);
  JobRunner::RunSingle(AsJob(&DistanceCullBatchJob), &job);
  EXPECT_EQ(items.outBatchCount, 0);
}

// ---------------------------------------------------------------------------
// Height-grid meshes

using KERNLIB_SUITE(HeightGridMesh) = KernelTest;

TEST_F(KERNLIB_SUITE(HeightGridMesh), EveryVertexAndCellMatchesTheModel) {
  std::mt19937 random(41);
  // Grids one vertex wide or high have vertexes but no cells, and they are where a division by
  // width - 1 or rows - 1 would be a division by zero.
  const struct { int32_t width, rows; } grids[] = {{9, 7}, {1, 5}, {6, 1}, {1, 1}, {33, 20}};
  for (const auto& g : grids) {
    for (int32_t threads : {1, kThreads}) {
      SCOPED_TRACE(testing::Message() << g.width << " x " << g.rows << ", " << threads << " threads");
      HeightGridFixture grid(g.width, g.rows, random);
      HeightGridMeshData job = grid.Job();
      // One work index per vertex. Cells have no indexes of their own, so a cell is checked
      // together with the vertex at its lowest corner.
      JobRunner::RunShared(AsJob(&HeightGridMeshJob), &job, g.width * g.rows,
                           Shuffled(1 + int32_t(random() % 7), random()), threads);
      for (int32_t z = 0; z < g.rows; ++z) {
        for (int32_t x = 0; x < g.width; ++x) {
          const int32_t i = z * g.width + x;
          EXPECT_EQ(grid.positions[3 * i], float(x) * 0.5f);
          EXPECT_EQ(grid.positions[3 * i + 1], grid.heights[i] * 3.0f);
          EXPECT_EQ(grid.positions[3 * i + 2], float(z) * 2.0f);
          // A grid one vertex wide or high has texture coordinate 0 there.
          EXPECT_EQ(grid.uvs[2 * i], g.width > 1 ? float(x) / float(g.width - 1) : 0.0f);
          EXPECT_EQ(grid.uvs[2 * i + 1], g.rows > 1 ? float(z) / float(g.rows - 1) : 0.0f);
          // Differences over two grid steps with weights 1, 2, 1: on an even slope s they add up
          // to 8 * s * spacing. Dividing by the spacings, 0.5 in x and 2 in z, leaves 8 times the
          // slopes, which is why the upward component of the normal is 8 before normalising.
          const double gx = 2 * grid.H(x + 1, z) + grid.H(x + 1, z - 1) + grid.H(x + 1, z + 1) -
                            2 * grid.H(x - 1, z) - grid.H(x - 1, z - 1) - grid.H(x - 1, z + 1);
          const double gz = 2 * grid.H(x, z + 1) + grid.H(x - 1, z + 1) + grid.H(x + 1, z + 1) -
                            2 * grid.H(x, z - 1) - grid.H(x - 1, z - 1) - grid.H(x + 1, z - 1);
          const double n[3] = {-gx / 0.5, 8.0, -gz / 2.0};
          const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
          for (int k = 0; k < 3; ++k) EXPECT_NEAR(grid.normals[3 * i + k], n[k] / length, 1e-6) << x << "," << z;
          // The last column and the last row start no cell, so a row has width - 1 cells and the
          // cell number c drifts away from the vertex number i. In the 9-wide grid, x = 2, z = 1
          // is vertex 11 but cell 10.
          if (x == g.width - 1 || z == g.rows - 1) continue;
          const int32_t c = z * (g.width - 1) + x;
          const int32_t v = i;
          const std::vector<int32_t> cell(grid.indexes.begin() + 6 * c, grid.indexes.begin() + 6 * c + 6);
          // Bit 0 of the mask keeps the cell. Vertex 11 of the 9-wide grid then gives the
          // triangles 11, 21, 12 and 11, 20, 21. A dropped cell gets six zeros, so the index count
          // stays the same and its triangles have no area.
          if (grid.mask[c] & 1) {
            EXPECT_THAT(cell, ElementsAre(v, v + g.width + 1, v + 1, v, v + g.width, v + g.width + 1));
          } else {
            EXPECT_THAT(cell, ElementsAre(0, 0, 0, 0, 0, 0));
          }
        }
      }
      EXPECT_EQ(grid.indexes.back(), -1) << "written past the last cell";
    }
  }
}

TEST_F(KERNLIB_SUITE(HeightGridMesh), AGridWithoutVertexesOrAnIndexPastItBuildsNothingThere) {
  std::mt19937 random(43);
  struct Case {
    const char* what;
    int32_t width, rows, indexes;
  };
  const Case cases[] = {{"width 0", 0, 2, 8},       {"a negative width", -3, 2, 8},
                        {"no rows", 3, 0, 8},       {"negative rows", 3, -1, 8},
                        {"indexes past the grid", 3, 2, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The storage is for a 3 x 2 grid in all cases and only the job's own size fields change. A
    // job that ignored a bad size would therefore overwrite markers that the checks below count.
    HeightGridFixture grid(3, 2, random);
    HeightGridMeshData job = grid.Job();
    job.width = c.width;
    job.rows = c.rows;
    JobRunner::RunShared(AsJob(&HeightGridMeshJob), &job, c.indexes, Shuffled(3, 1), 2);
    const bool built = c.width == 3 && c.rows == 2;
    for (size_t i = 0; i < grid.positions.size(); ++i) EXPECT_EQ(grid.positions[i] == -1.0f, !built) << i;
    EXPECT_EQ(std::count(grid.uvs.begin(), grid.uvs.end(), -1.0f), built ? 0 : 12);
    // Two cells take 12 indexes and one marker stands behind them, so 1 marker is left when the
    // grid is built and 13 when it is not. The 12 above is two texture coordinates for each of 6
    // vertexes.
    EXPECT_EQ(std::count(grid.indexes.begin(), grid.indexes.end(), -1), built ? 1 : 13);
  }
}

// ---------------------------------------------------------------------------
// Transform tracking

constexpr uint64_t kTransformArray = 0x7A11;
// Quaternion in x, y, z, w order: a turn of -90 degrees about x.
const double kBase[4] = {-0.70710677, 0.0, 0.0, 0.70710677};

// Column-major 4x4 in double precision, the reference's arithmetic.
using Matrix = std::array<double, 16>;

// Element (row r, column c) is at 4 * c + r. The product a * b applies b first when it multiplies
// a column vector, so the arguments cannot be exchanged.
Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix m = {};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      for (int k = 0; k < 4; ++k) m[4 * c + r] += a[4 * k + r] * b[4 * c + k];
    }
  }
  return m;
}

// Expects a unit quaternion, since nothing here normalises it. The translation column is left at
// zero for the caller to fill in.
Matrix RotationMatrix(const double* q) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  return {1 - 2 * (y * y + z * z),
          2 * (x * y + w * z),
          2 * (x * z - w * y),
          0,
          2 * (x * y - w * z),
          1 - 2 * (x * x + z * z),
          2 * (y * z + w * x),
          0,
          2 * (x * z + w * y),
          2 * (y * z - w * x),
          1 - 2 * (x * x + y * y),
          0,
          0,
          0,
          0,
          1};
}

// q then the base rotation, as a Hamilton product q * base.
std::array<double, 4> TimesBase(const float* q) {
  // The operand order matches Multiply(engine, RotationMatrix(kBase)), so both matrix modes apply
  // the base rotation first. An identity q returns kBase unchanged.
  const double ax = q[0], ay = q[1], az = q[2], aw = q[3];
  const double bx = kBase[0], by = kBase[1], bz = kBase[2], bw = kBase[3];
  return {aw * bx + ax * bw + ay * bz - az * by, aw * by - ax * bz + ay * bw + az * bx,
          aw * bz + ax * by - ay * bx + az * bw, aw * bw - ax * bx - ay * by - az * bz};
}

void ExpectNear(const float* actual, const double* expected, int count, double tolerance, const char* what) {
  for (int k = 0; k < count; ++k) EXPECT_NEAR(actual[k], expected[k], tolerance) << what << " [" << k << "]";
}

using KERNLIB_SUITE(TrackTransformChanges) = KernelTest;

TEST_F(KERNLIB_SUITE(TrackTransformChanges), ChangedAndDirtyItemsAreRebuiltAsTheModelSays) {
  std::mt19937 random(61);
  constexpr int32_t kItems = 120;
  std::vector<int32_t> order(kItems);
  // 37 and 120 share no factor, so this is a permutation: 11, 48, 85, 2 and so on. Sorted index s
  // and item index u = order[s] differ nearly everywhere, which exposes a job that mixes them up.
  for (int32_t s = 0; s < kItems; ++s) order[s] = (s * 37 + 11) % kItems;
  for (const bool stealing : {true, false}) {
    for (int32_t threads : {1, kThreads}) {
      SCOPED_TRACE(testing::Message() << (stealing ? "work stealing" : "one range per job index") << ", "
                                      << threads << " threads");
      TrackedTransformsFixture items(kItems, random);
      std::vector<EngineHost::Transform> transforms = EngineTransforms(kItems, random);
      // Some transforms have not moved (past the threshold) from what the
      // items hold; those are rebuilt only when dirty.
      for (int32_t s = 0; s < kItems; s += 3) {
        const int32_t u = order[s];
        std::memcpy(transforms[s].position, &items.positions[3 * u], 12);
        std::memcpy(transforms[s].rotation, &items.rotations[4 * u], 16);
        transforms[s].position[0] += 0.001f;  // squared 1e-6: below the threshold
      }
      // Overlaps the loop above at s = 6, 21 and so on. Position and rotation have not moved
      // there, so only the scale or the dirty flag can cause a rebuild.
      for (int32_t s = 1; s < kItems; s += 5) transforms[s].localScale[1] = 2.0f;
      host.SetTransformArray(kTransformArray, order, transforms);
      // The job updates the items in place, so the model needs the state from before the run to
      // tell what had moved.
      const TrackedTransformsFixture before = items;
      TrackTransformData job = items.Job();
      TransformArrayRef array = {kTransformArray, stealing ? kStealRanges : 0, 0};
      if (stealing) {
        JobRunner::RunShared(AsJob(&TrackTransformChangesJob), &job, kItems,
                             Shuffled(1 + int32_t(random() % 7), random()), threads, &array);
      } else {
        // The engine's own split: job index j takes [pairs[2j], pairs[2j+1]).
        std::vector<int32_t> pairs;
        // Integer division makes the end of one share the begin of the next, so the shares cover
        // all items without overlap; 15 threads get 8 items each.
        for (int32_t j = 0; j < threads; ++j) {
          pairs.push_back(kItems * j / threads);
          pairs.push_back(kItems * (j + 1) / threads);
        }
        WorkStealingRanges ranges(0, RangeShape{});
        ranges.SetJobIndexRanges(pairs.data());
        std::vector<std::thread> workers;
        for (int32_t j = 0; j < threads; ++j) {
          // j is captured by value because the loop changes it while earlier workers run. The rest
          // is shared by reference, so the workers must be joined before this block ends and
          // before results are read.
          workers.emplace_back([&, j] {
            TrackTransformChangesJob(&job, &array, nullptr, static_cast<JobRangeRecord*>(ranges.Record()), j);
          });
        }
        for (auto& worker : workers) worker.join();
      }
      // The arrays are fetched once per job call, not once per range or item, so the count equals
      // the number of threads even with many small ranges.
      EXPECT_EQ(host.TransformCalls(EngineHost::kSortedToUser), threads);
      EXPECT_EQ(host.TransformCalls(EngineHost::kSortedAccess), threads);

      int64_t positionReads = 0, rotationReads = 0, matrixReads = 0;
      for (int32_t s = 0; s < kItems; ++s) {
        SCOPED_TRACE(testing::Message() << "sorted " << s);
        const int32_t u = order[s];
        const EngineHost::Transform& t = transforms[s];
        auto moved = [](const float* a, const float* b, int n) {
          float sum = 0.0f;
          for (int k = 0; k < n; ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
          return sum > 1e-4f;
        };
        const bool positionMoved = moved(t.position, &before.positions[3 * u], 3);
        const bool rotationMoved = moved(t.rotation, &before.rotations[4 * u], 4);
        const bool scaled = moved(t.localScale, &before.scales[3 * u], 3);
        // One read serves the comparison and a moved value is read a second time. These totals pin
        // the number of engine calls, so a change in how the job reads a transform has to be
        // reflected here.
        positionReads += positionMoved ? 2 : 1;
        rotationReads += rotationMoved ? 2 : 1;
        // Any one of the three changes or bit 0 of the dirty flag is enough. An item that is not
        // rebuilt keeps its whole dirty value, while a rebuilt one ends at 0.
        const bool rebuilt = positionMoved || rotationMoved || scaled || (before.dirty[u] & 1);
        // An unmoved item keeps its stored position and the matrix uses that one. The 0.001 offset
        // set above is far larger than the 1e-5 tolerance, so a matrix built from the engine's
        // position would be noticed.
        const float* storedPosition = positionMoved ? t.position : &before.positions[3 * u];
        for (int k = 0; k < 3; ++k) EXPECT_EQ(items.positions[3 * u + k], storedPosition[k]);
        for (int k = 0; k < 4; ++k) {
          EXPECT_EQ(items.rotations[4 * u + k], rotationMoved ? t.rotation[k] : before.rotations[4 * u + k]);
        }
        for (int k = 0; k < 3; ++k)
          EXPECT_EQ(items.scales[3 * u + k], scaled ? t.localScale[k] : before.scales[3 * u + k]);
        if (!rebuilt) {
          EXPECT_EQ(items.dirty[u], before.dirty[u]);
          EXPECT_EQ(items.products[16 * u], -9.0f);
          continue;
        }
        EXPECT_EQ(items.dirty[u], 0);
        Matrix world;
        // Mode 1 starts from the engine's full matrix. Otherwise the matrix comes from position
        // and rotation only: a changed scale triggers the rebuild and is stored, but does not
        // enter the result.
        if (before.modes[u] == 1) {
          ++matrixReads;
          Matrix engine;
          for (int k = 0; k < 16; ++k) engine[k] = t.localToWorld[k];
          world = Multiply(engine, RotationMatrix(kBase));
        } else {
          const std::array<double, 4> q = TimesBase(t.rotation);
          world = RotationMatrix(q.data());
          for (int k = 0; k < 3; ++k) world[12 + k] = storedPosition[k];
        }
        Matrix exchanged = world;
        // The stored matrix has its second and third columns exchanged. The product below uses
        // `world` as it was before the exchange, so the two outputs must not be derived from one
        // another.
        for (int k = 0; k < 4; ++k) std::swap(exchanged[4 + k], exchanged[8 + k]);
        ExpectNear(&items.trs[16 * u], exchanged.data(), 16, 1e-5, "TRS");
        Matrix input;
        for (int k = 0; k < 16; ++k) input[k] = before.inputs[16 * u + k];
        const Matrix product = Multiply(world, input);
        ExpectNear(&items.products[16 * u], product.data(), 16, 1e-4, "product");
        // Sphere: centre at column 3, radius the longest half-diagonal.
        double radius = 0.0;
        // A box has eight corners, but opposite ones are equally far from the centre, so four sign
        // patterns cover them. The columns are full edge vectors, hence the halving.
        const int signs[4][3] = {{1, 1, 1}, {1, 1, -1}, {1, -1, 1}, {-1, 1, 1}};
        for (const auto& sign : signs) {
          double length = 0.0;
          for (int r = 0; r < 4; ++r) {
            const double d = sign[0] * product[r] + sign[1] * product[4 + r] + sign[2] * product[8 + r];
            length += d * d;
          }
          radius = std::max(radius, std::sqrt(length) / 2.0);
        }
        const double sphere[4] = {product[12], product[13], product[14], radius};
        ExpectNear(&items.spheres[4 * u], sphere, 4, 1e-4, "sphere");
      }
      EXPECT_EQ(host.TransformCalls(EngineHost::kPosition), positionReads);
      EXPECT_EQ(host.TransformCalls(EngineHost::kRotation), rotationReads);
      EXPECT_EQ(host.TransformCalls(EngineHost::kLocalScale), kItems);
      EXPECT_EQ(host.TransformCalls(EngineHost::kLocalToWorld), matrixReads);
    }
  }
}

TEST_F(KERNLIB_SUITE(TrackTransformChanges), TheSphereHoldsAShearedBoxAndKeepsItsRadiusForOrthogonalColumns) {
  // Engine matrix mode; the base rotation turns y into z, so the product's
  // columns follow from the input alone when the engine matrix is the base
  // rotation's inverse.
  const struct {
    const char* what;
    float input[16];
    float radius;
  } cases[] = {
      {"scaled box 2 x 4 x 4", {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1}, 3.0f},
      // Columns (1,0,0), (1,1,0), (0,0,1): 0.5 |c0 + c1 + c2| = 0.5 sqrt 6
      // is the longest half-diagonal already.
      {"sheared box", {1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0.5f * std::sqrt(6.0f)},
      // Columns (1,0,0), (-1,1,0), (0,0,1): 0.5 |c0 + c1 + c2| = 0.5 sqrt 2
      // misses the corner 0.5 |c0 - c1 + c2| = 0.5 sqrt 6.
      {"sheared the other way", {1, 0, 0, 0, -1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0.5f * std::sqrt(6.0f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937 random(1);
    TrackedTransformsFixture items(1, random);
    // Position and rotation are copied from the item below and so count as unmoved; the dirty flag
    // guarantees the rebuild.
    items.dirty[0] = 1;
    items.modes[0] = 1;
    std::memcpy(items.inputs.data(), c.input, sizeof(c.input));
    std::vector<EngineHost::Transform> transforms = EngineTransforms(1, random);
    std::memcpy(transforms[0].position, items.positions.data(), 12);
    std::memcpy(transforms[0].rotation, items.rotations.data(), 16);
    // The inverse of the base rotation (x by +90 degrees): W is the identity.
    const float inverse[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
    std::memcpy(transforms[0].localToWorld, inverse, sizeof(inverse));
    host.SetTransformArray(kTransformArray, {0}, transforms);
    TrackTransformData job = items.Job();
    TransformArrayRef array = {kTransformArray, kStealRanges, 0};
    JobRunner::RunShared(AsJob(&TrackTransformChangesJob), &job, 1, RangeShape{}, 1, &array);
    // With an identity world matrix the product equals the input, so the centre is the input's
    // last column. For the 2 x 4 x 4 box the radius is 0.5 * sqrt(4 + 16 + 16) = 3, the same along
    // all four diagonals because its columns are orthogonal.
    EXPECT_NEAR(items.spheres[0], c.input[12], 1e-6f);
    EXPECT_NEAR(items.spheres[1], c.input[13], 1e-6f);
    EXPECT_NEAR(items.spheres[2], c.input[14], 1e-6f);
    EXPECT_NEAR(items.spheres[3], c.radius, 1e-6f);
  }
}

}  // namespace
KERNLIB_ISA_END
