#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kernlib/rendering/InstanceUpdateJobs.h"
#include "kernlib/rendering/ListRange.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// UpdateInstanceTransformsJob's record over one list of current and one of
// previous matrices (16 floats an instance), entry i naming instance
// indexes[i], in range records of `perRecord` entries, with room for one
// output per entry (six float4, enough for a full update) and spheres on.
class TransformJobFixture {
 public:
  TransformJobFixture(const InstanceDataStore& store, std::vector<float>* current, std::vector<float>* previous,
                      std::vector<int32_t> indexes, int32_t perRecord)
      : indexes(std::move(indexes)) {
    const int32_t n = int32_t(this->indexes.size());
    currentList_ = {current->data(), int32_t(current->size() / 16), int32_t(current->size() / 16), {1, 0}, 0};
    previousList_ = {previous->data(), int32_t(previous->size() / 16), int32_t(previous->size() / 16), {1, 0}, 0};
    for (int32_t first = 0; first < n; first += perRecord) ranges.push_back({0, first, first, std::min(perRecord, n - first)});
    outIndexes.assign(n, -99);
    outMatrices.assign(size_t(n) * 24, -99.0f);
    outSpheres.assign(size_t(n) * 4, -99.0f);
    record = {};
    record.ranges = ranges.data();
    record.instanceIndexes = this->indexes.data();
    record.currentMatrices = &currentList_;
    record.previousMatrices = &previousList_;
    record.writeSpheres = 1;
    record.outputCounter = &counter;
    record.store = store;
    record.outInstanceIndexes = outIndexes.data();
    record.outMatrices = outMatrices.data();
    record.outSpheres = outSpheres.data();
  }
  TransformJobFixture(const TransformJobFixture&) = delete;
  TransformJobFixture& operator=(const TransformJobFixture&) = delete;

  int32_t RecordCount() const { return int32_t(ranges.size()); }

  std::vector<int32_t> indexes;
  std::vector<ListRange> ranges;
  int32_t counter = 0;
  std::vector<int32_t> outIndexes;
  std::vector<float> outMatrices;
  std::vector<float> outSpheres;
  TransformJobRecord record;

 private:
  UnsafeArrayList currentList_;
  UnsafeArrayList previousList_;
};

KERNLIB_ISA_END
