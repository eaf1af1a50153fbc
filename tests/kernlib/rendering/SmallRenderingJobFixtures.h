/*
 * Three structs own the input and output vectors of one job each: the constructor fills the inputs
 * from the caller's generator, and Job() returns a record that points into them. The record holds
 * raw pointers, so the struct must outlive the run and its vectors must not grow after Job().
 * DistanceCullFixture marks its outputs afresh on every Job() call, while the other two mark
 * theirs once in the constructor and need a new object for each run. EngineTransforms makes the
 * engine-side data that the tracking job compares with its items.
 */
#pragma once

// The records of the distance-cull, height-grid and transform-tracking jobs
// wired to arrays a test fills: random contents, outputs pre-set to marks a
// job must overwrite.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernlib/rendering/DistanceCullBatchJob.h"
#include "kernlib/rendering/HeightGridMeshJob.h"
#include "kernlib/rendering/TrackTransformChangesJob.h"
#include "kernlib/runtime/frame/Isa.h"
#include "tests/support/EngineHost/EngineHost.h"

KERNLIB_ISA_BEGIN

// The job's per-item inputs, each item at a known distance along x.
struct DistanceCullFixture {
  // The draws come from the shared generator in a fixed order, so adding or moving one changes all
  // the data after it.
  explicit DistanceCullFixture(int32_t count, std::mt19937& random) {
    for (int32_t d = 0; d < count; ++d) {
      std::vector<uint8_t> record(64);
      for (uint8_t& byte : record) byte = uint8_t(random());
      records.insert(records.end(), record.begin(), record.end());
      for (int k = 0; k < 16; ++k) matrices.push_back(float(d * 16 + k));
      // Distances run from 10 to 99 and fade fractions from 0 to 0.75. A fraction below 1 keeps
      // the fade's divisor, which contains 1 - fraction, above zero.
      limits.push_back({float(10 + random() % 90), float(random() % 4) / 4.0f});
      values8.push_back(uint32_t(random()));
      values8.push_back(uint32_t(random()));
      for (int k = 0; k < 4; ++k) values16.push_back(float(random() % 100) / 8.0f);
      // The layer is the low byte, 0 to 39. The bits above it are set so that a job using the
      // whole word would get a different layer.
      layers.push_back(uint32_t(random() % 40) | 0xABCD00);
      multipliers.push_back(float(1 + random() % 4) / 2.0f);
      // The centre shares y = 0 and z = 3 with the camera set in Job(), so its distance is just
      // the difference in x.
      spheres.push_back({{float(random() % 200) - 100.0f, 0.0f, 3.0f}, float(random() % 10)});
      ids.push_back(5000 + d);
    }
  }
  DistanceCullData Job(const std::vector<int32_t>& candidates, float override, uint32_t layerMask) {
    DistanceCullData job = {};
    job.sourceRecords = records.data();
    job.matrices = matrices.data();
    job.limits = limits.data();
    job.values8 = values8.data();
    job.values16 = values16.data();
    job.layerRecords = layers.data();
    job.fadeMultipliers = multipliers.data();
    job.spheres = spheres.data();
    job.ids = ids.data();
    job.camera[0] = 1.0f;
    job.camera[1] = 0.0f;
    job.camera[2] = 3.0f;
    job.layerMask = layerMask;
    // The list is not copied, so the caller's vector has to live until the job has run.
    job.candidates = candidates.data();
    job.candidateCount = int32_t(candidates.size());
    job.distanceOverride = override;
    // The spare entry keeps its mark even when every candidate is visible, so a test can read one
    // past the last result.
    const size_t n = candidates.size() + 1;
    outRecords.assign(64 * n, 0);
    outPacked.assign(n, PackedInstanceRecord{});
    outIds.assign(n, -1);
    outBatches.assign(n, InstanceBatchRange{-1, -1});
    outBatchCount = -1;
    job.outRecords = outRecords.data();
    job.outPacked = outPacked.data();
    job.outIds = outIds.data();
    job.outBatches = outBatches.data();
    job.outBatchCount = &outBatchCount;
    return job;
  }

  std::vector<uint8_t> records;
  std::vector<float> matrices;
  std::vector<DistanceLimit> limits;
  std::vector<uint32_t> values8;
  std::vector<float> values16;
  std::vector<uint32_t> layers;
  std::vector<float> multipliers;
  std::vector<BoundingSphere> spheres;
  std::vector<int32_t> ids;
  std::vector<uint8_t> outRecords;
  std::vector<PackedInstanceRecord> outPacked;
  std::vector<int32_t> outIds;
  std::vector<InstanceBatchRange> outBatches;
  int32_t outBatchCount = -1;
};

struct HeightGridFixture {
  HeightGridFixture(int32_t width, int32_t rows, std::mt19937& random) : width(width), rows(rows) {
    // The cast to signed comes before the subtraction, since an unsigned remainder below 100 would
    // wrap. Sixteenths are exact in float.
    for (int32_t i = 0; i < width * rows; ++i) heights.push_back(float(int32_t(random() % 200) - 100) / 16.0f);
    // A grid one vertex wide or high has no cells; 9 x 7 vertices give 8 x 6 = 48.
    const int32_t cells = std::max(0, width - 1) * std::max(0, rows - 1);
    // The two values differ in bit 0 alone, so a job that tests for a nonzero byte would take
    // every cell as present.
    for (int32_t c = 0; c < cells; ++c) mask.push_back(uint8_t(random() % 2 ? 0xFF : 0xFE));
    positions.assign(3 * heights.size(), -1.0f);
    uvs.assign(2 * heights.size(), -1.0f);
    normals.assign(3 * heights.size(), -1.0f);
    indexes.assign(6 * size_t(cells) + 1, -1);
  }
  HeightGridMeshData Job() {
    HeightGridMeshData job = {};
    job.heights = heights.data();
    job.cellMask = mask.data();
    job.width = width;
    job.rows = rows;
    job.scale[0] = 0.5f;
    job.scale[1] = 3.0f;
    job.scale[2] = 2.0f;
    job.positions = positions.data();
    job.uvs = uvs.data();
    job.normals = normals.data();
    job.indexes = indexes.data();
    return job;
  }
  // The height after scaling by scale[1] = 3. Clamping repeats the border vertices, so neighbours
  // outside the grid can be asked for.
  double H(int32_t x, int32_t z) const {
    x = std::clamp(x, 0, width - 1);
    z = std::clamp(z, 0, rows - 1);
    return double(heights[size_t(z) * width + x]) * 3.0;
  }

  int32_t width, rows;
  std::vector<float> heights;
  std::vector<uint8_t> mask;
  std::vector<float> positions, uvs, normals;
  std::vector<int32_t> indexes;
};

struct TrackedTransformsFixture {
  explicit TrackedTransformsFixture(int32_t count, std::mt19937& random) : count(count) {
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    for (int32_t u = 0; u < count; ++u) {
      for (int k = 0; k < 3; ++k) positions.push_back(value(random));
      for (int k = 0; k < 4; ++k) rotations.push_back(value(random));
      for (int k = 0; k < 3; ++k) scales.push_back(1.0f);
      // Bit 1 is set in every item and bit 0 in about a quarter, which shows whether the job looks
      // at bit 0 alone.
      dirty.push_back(uint8_t(random() % 4 == 0 ? 0x3 : 0x2));
      modes.push_back(random() % 3 == 0 ? 1 : 0);
      for (int k = 0; k < 16; ++k) inputs.push_back(value(random));
    }
    products.assign(16 * size_t(count), -9.0f);
    trs.assign(16 * size_t(count), -9.0f);
    spheres.assign(4 * size_t(count), -9.0f);
  }
  TrackTransformData Job() {
    TrackTransformData job = {};
    job.positions = positions.data();
    job.rotations = rotations.data();
    job.scales = scales.data();
    job.dirty = dirty.data();
    job.modes = modes.data();
    job.inputs = inputs.data();
    job.products = products.data();
    job.trs = trs.data();
    job.spheres = spheres.data();
    // Compared with a sum of squared differences, so 1e-4 stands for a move of 0.01.
    job.threshold = 1e-4f;
    return job;
  }
  int32_t count;
  std::vector<float> positions, rotations, scales;
  std::vector<uint8_t> dirty;
  std::vector<int32_t> modes;
  std::vector<float> inputs, products, trs, spheres;
};

// The engine's transforms: each sorted position s serves item u = order[s].
inline std::vector<korvo::test::EngineHost::Transform> EngineTransforms(int32_t count, std::mt19937& random) {
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  std::vector<korvo::test::EngineHost::Transform> transforms(count);
  for (auto& t : transforms) {
    for (float& x : t.position) x = value(random);
    for (float& x : t.rotation) x = value(random) / 2.0f;
    // Equal to the scales the items start with, so scale counts as changed only where a test
    // alters it.
    for (float& x : t.localScale) x = 1.0f;
    for (float& x : t.localToWorld) x = value(random);
    // Makes the bottom row of the column-major matrix (0, 0, 0, 1), as an affine transform has it.
    t.localToWorld[3] = t.localToWorld[7] = t.localToWorld[11] = 0.0f;
    t.localToWorld[15] = 1.0f;
  }
  return transforms;
}

KERNLIB_ISA_END
