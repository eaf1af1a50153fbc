/*
 * A seeded generator fills the store, the culling bytes and the batches once, in the constructor,
 * and the scene then hands out job records that point into those arrays. The records for the
 * visible-list, allocation and emission jobs are built in that order over one Outputs object,
 * which carries each job's results to the next. Scene, Outputs and shared buffers must all outlive
 * the records, as these hold raw pointers.
 */
#pragma once

// A random view as the visible-list and draw-output jobs see it: a store
// with scattered slots, flip bits and handles, culling's three bytes per
// instance, draw batches with their instances, render state groups, and the
// job records of the three jobs wired to the scene's arrays.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernlib/rendering/AllocateDrawOutputJob.h"
#include "kernlib/rendering/DrawBatchKeys.h"
#include "kernlib/rendering/EmitDrawCommandsJob.h"
#include "kernlib/rendering/VisibleListJobs.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "kernlib/runtime/frame/Isa.h"
#include "tests/kernlib/rendering/InstanceDataStoreFixture.h"

KERNLIB_ISA_BEGIN

// The emit job's map from a batch's int16 key to its value, laid out as the
// engine's concurrent table (no storage of the engine's allocation).
class Int16KeyMap {
 public:
  // The bucket count must stay a power of two, because the hash is reduced with a mask of kBuckets
  // - 1.
  static constexpr int32_t kBuckets = 8;
  explicit Int16KeyMap(const std::vector<std::pair<int16_t, int32_t>>& entries)
      : keys_(entries.size()), values_(entries.size()), next_(entries.size()), buckets_(kBuckets, -1) {
    std::memset(&table_, 0, sizeof(table_));
    for (size_t e = 0; e < entries.size(); ++e) {
      keys_[e] = entries[e].first;
      values_[e] = entries[e].second;
      const uint32_t bucket = MaskedKeyI16::Hash(keys_[e]) & (kBuckets - 1);
      // Each new entry goes to the front of its bucket's chain. If entries 0 and 4 share a bucket,
      // the bucket ends at 4, next_[4] is 0 and next_[0] is -1, which ends the chain.
      next_[e] = buckets_[bucket];
      buckets_[bucket] = int32_t(e);
    }
    // The table points into this object's vectors, so it is usable only while this object lives,
    // and a copy's table would still refer to the original's vectors.
    table_.values = reinterpret_cast<uint8_t*>(values_.data());
    table_.keys = keys_.data();
    table_.next = next_.data();
    table_.buckets = buckets_.data();
    table_.capacity = int32_t(entries.size());
    table_.bucketMask = kBuckets - 1;
    table_.allocated = int32_t(entries.size());
  }
  const UnsafeConcurrentHashTable* Table() const { return &table_; }

 private:
  UnsafeConcurrentHashTable table_;
  std::vector<int16_t> keys_;
  std::vector<int32_t> values_;
  std::vector<int32_t> next_;
  std::vector<int32_t> buckets_;
};

// The shared indirect buffers of all views.
struct SharedBuffers {
  explicit SharedBuffers(int32_t commands, int32_t visible)
      : arguments(commands), entries(visible), commandCapacity(commands), visibleCapacity(visible) {
    // The filler bytes make a slot that was not written differ from a zeroed record.
    std::memset(arguments.data(), 0xAB, arguments.size() * sizeof(IndirectDrawArgs));
    std::memset(entries.data(), 0xAB, entries.size() * sizeof(IndirectVisibleEntry));
  }
  std::vector<IndirectDrawArgs> arguments;
  std::vector<IndirectVisibleEntry> entries;
  // The counters run on from view to view, so each view's indirect share begins where the earlier
  // ones ended.
  SharedIndirectCounters counters = {0, 0};
  int32_t commandCapacity;
  int32_t visibleCapacity;
};

class ViewDrawScene {
 public:
  struct Options {
    int32_t instances = 300;
    int32_t batches = 40;
    int32_t groups = 5;
    int32_t splitCount = 4;
    bool fadingBit = true;
    bool extraBit = true;
    int32_t maxBatchInstances = 30;
  };

  // The three build steps draw from one generator, so reordering them, or adding a draw to one,
  // changes the scene that a given seed produces.
  ViewDrawScene(const Options& options, uint32_t seed)
      : options_(options), random_(seed), store_(options.instances), keyMap_(KeyMapEntries()) {
    BuildStore();
    BuildCulling();
    BuildBatches();
  }
  ViewDrawScene(const ViewDrawScene&) = delete;
  ViewDrawScene& operator=(const ViewDrawScene&) = delete;

  int32_t Batches() const { return int32_t(batches_.size()); }
  // These accessors let a test edit the scene in place. Edits that resize an array belong before
  // MakeOutputs and the job records, which take their sizes and pointers from the arrays as they
  // are at that moment.
  std::vector<DrawBatchRecord>& BatchRecords() { return batches_; }
  std::vector<int32_t>& BatchInstances() { return batchInstances_; }
  std::vector<DrawRangeDescriptor>& Descriptors() { return descriptors_; }
  std::vector<int32_t>& GroupedBatches() { return groupedBatches_; }
  std::vector<uint8_t>& Visibility() { return visibility_; }
  std::vector<uint8_t>& MeshLods() { return meshLods_; }
  std::vector<uint8_t>& Fades() { return fades_; }
  InstanceDataStoreFixture& Store() { return store_; }
  VisibilityLayout Layout() const {
    return {options_.splitCount, uint8_t(options_.fadingBit), uint8_t(options_.extraBit), {}};
  }

  // The outputs of the three jobs, sized for the scene.
  struct Outputs {
    // The starting values are ones that can be told from real results, such as -1 for counts and
    // first entries. The statistics have one record before and one after those of the splits,
    // because the scene's jobs start at record 1.
    explicit Outputs(int32_t batches, int32_t maxEntries, int32_t splits)
        : batchFirstEntry(batches, -1),
          batchEntryCount(batches, -1),
          entryCodes(maxEntries, 0xFFFF),
          entryInstanceCounts(maxEntries, -1),
          batchFirstCommand(batches, -1),
          entryFirstVisible(maxEntries, -1),
          stats(splits + 2, SplitDrawStats{0, 0, 0}),
          ranges(64) {
      std::memset(ranges.data(), 0xEE, ranges.size() * sizeof(DrawRange));
    }
    std::vector<int32_t> batchFirstEntry, batchEntryCount;
    int32_t entryCounter = 0;
    std::vector<uint16_t> entryCodes;
    std::vector<int32_t> entryInstanceCounts;
    std::vector<int32_t> batchFirstCommand, entryFirstVisible;
    std::vector<SplitDrawStats> stats;
    std::vector<DrawRange> ranges;
    DrawOutputRecord output = {};
    IndirectAllocation indirect = {-5, -5, -5, -5};

    // Each job record's fields that name these outputs.
    void WireInto(VisibleListJobRecord& job) {
      job.batchFirstEntry = batchFirstEntry.data();
      job.batchEntryCount = batchEntryCount.data();
      job.entryCounter = &entryCounter;
      job.entryCodes = entryCodes.data();
      job.entryInstanceCounts = entryInstanceCounts.data();
      job.splitStats = stats.data();
    }
    void WireInto(DrawOutputJobRecord& job) {
      job.batchFirstEntry = batchFirstEntry.data();
      job.batchEntryCount = batchEntryCount.data();
      job.entryInstanceCounts = entryInstanceCounts.data();
      job.batchFirstCommand = batchFirstCommand.data();
      job.entryFirstVisible = entryFirstVisible.data();
      // Only this overload sets the range pointer, and the emission job then receives the same
      // output record, so the allocation record has to be wired and run first.
      output.ranges = ranges.data();
      job.output = &output;
      job.indirect = &indirect;
    }
    void WireInto(EmitDrawJobRecord& job) {
      job.batchFirstEntry = batchFirstEntry.data();
      job.batchEntryCount = batchEntryCount.data();
      job.batchFirstCommand = batchFirstCommand.data();
      job.entryCodes = entryCodes.data();
      job.entryFirstVisible = entryFirstVisible.data();
      job.entryInstanceCounts = entryInstanceCounts.data();
      job.output = &output;
      job.indirect = &indirect;
    }
  };
  Outputs MakeOutputs() const {
    // The extra entry keeps the arrays non-empty even when no batch lists an instance.
    return Outputs(Batches(), int32_t(batchInstances_.size()) + 1, options_.splitCount);
  }

  VisibleListJobRecord VisibleListJob(Outputs& out) {
    VisibleListJobRecord job = {};
    job.layout = Layout();
    // The record holds a pointer to the list, so the list is a member rather than a local. It is
    // rebuilt for each record to follow edits to the batches.
    batchList_ = {batches_.data(), Batches(), Batches(), {1, 0}, 0};
    job.batches = &batchList_;
    job.batchInstances = batchInstances_.data();
    job.store = store_.Store();
    job.visibility = visibility_.data();
    job.meshLods = meshLods_.data();
    out.WireInto(job);
    // Split s is reported in record 1 + s, which leaves record 0 to show stray writes.
    job.firstSplitStats = 1;
    return job;
  }

  DrawOutputJobRecord OutputJob(Outputs& out, int32_t visibleCapacity, int32_t commandCapacity,
                                SharedIndirectCounters* shared) {
    DrawOutputJobRecord job = {};
    descriptorList_ = {descriptors_.data(), int32_t(descriptors_.size()), int32_t(descriptors_.size()), {1, 0}, 0};
    job.descriptors = &descriptorList_;
    job.groupedBatches = groupedBatches_.data();
    out.WireInto(job);
    job.indirectVisibleCapacity = visibleCapacity;
    job.indirectCommandCapacity = commandCapacity;
    job.sharedCounters = shared;
    return job;
  }

  EmitDrawJobRecord EmitJob(Outputs& out, int32_t indirectCapacity, IndirectDrawArgs* sharedArguments,
                            IndirectVisibleEntry* sharedVisible) {
    EmitDrawJobRecord job = {};
    job.layout = Layout();
    job.keyMap = keyMap_.Table();
    // This list is stored in the record by value, unlike the batch list, which is passed by
    // address.
    job.typeSlots = {typeSlots_.data(), int32_t(typeSlots_.size()), int32_t(typeSlots_.size()), {1, 0}, 0};
    job.baseOfTypeSlot = baseOfTypeSlot_.data();
    batchList_ = {batches_.data(), Batches(), Batches(), {1, 0}, 0};
    job.batches = &batchList_;
    job.batchInstances = batchInstances_.data();
    job.store = store_.Store();
    job.visibility = visibility_.data();
    job.meshLods = meshLods_.data();
    job.fades = fades_.data();
    out.WireInto(job);
    job.indirectCapacity = indirectCapacity;
    job.viewWords[0] = 0xA11CE;
    job.viewWords[1] = 0xB0B;
    job.sharedArguments = sharedArguments;
    job.sharedVisible = sharedVisible;
    return job;
  }

 private:
  static std::vector<std::pair<int16_t, int32_t>> KeyMapEntries() {
    // Batches draw handle types from -2 to 9, so some keys are found here, such as -2 and 3, and
    // others are missing, such as -1 and 2. Key 17 lies outside that range.
    return {{0, 700}, {1, 701}, {3, 703}, {-2, 798}, {9, 709}, {17, 717}};
  }

  void BuildStore() {
    const int32_t n = options_.instances;
    // Instance i lives in slot (i * 7 + 3) mod n; the last few instances
    // have no slot (a stale visibility byte must not reach them).
    std::vector<int32_t> instanceOfSlot(n, -1);
    // Since 7 is prime, the slots are distinct whenever n is not a multiple of 7. For n = 300,
    // instance 0 gets slot 3, instance 1 slot 10 and instance 43 slot 4. Three slots are left at
    // -1.
    for (int32_t i = 0; i < n - 3; ++i) instanceOfSlot[(int64_t(i) * 7 + 3) % n] = i;
    // With a multiple of 7 the formula collides: for n = 14, instances 0 and 2 would both get slot
    // 3. The identity mapping replaces it, still leaving the last three instances without a slot.
    if (n % 7 == 0) {
      for (int32_t s = 0; s < n; ++s) instanceOfSlot[s] = s < n - 3 ? s : -1;
    }
    store_.MapInstances(instanceOfSlot, n);
    for (int32_t s = 0; s < n; ++s) {
      store_.SetBit(InstanceDataStoreFixture::kFlippedWinding, s, random_() % 3 == 0);
      const int32_t type = int32_t(random_() % 6);  // type 5 lies past the type-slot table
      // The shift binds before the or, so the type fills the low six bits: value 5 with type 3
      // gives 323.
      store_.Handle()[s] = int32_t(random_() % 500) << 6 | type;
      for (int k = 0; k < 3; ++k)
        store_.WorldBounds()[s].centre[k] = float(int32_t(random_() % 2000) - 1000) / 8.0f;
    }
  }

  void BuildCulling() {
    const int32_t n = options_.instances;
    // The sum is the number of visibility bits in use and must not exceed 8, as each instance has
    // one byte.
    const int32_t bits = options_.splitCount + options_.fadingBit + options_.extraBit;
    visibility_.resize(n);
    meshLods_.resize(n);
    fades_.resize(n);
    for (int32_t i = 0; i < n; ++i) {
      // About a third of the instances are invisible. The others get at least one bit: with 6 bits
      // in use the values run from 1 to 63.
      visibility_[i] = random_() % 3 == 0 ? 0 : uint8_t(1 + random_() % ((1u << bits) - 1));
      const uint8_t lod = uint8_t(random_() % 4);
      // About a quarter of the bytes carry 0x40, and half of those 0x80 as well, so level 2 can
      // appear as 0x02, 0x42 or 0xC2.
      meshLods_[i] = random_() % 4 == 0 ? uint8_t(lod | 0x40 | (random_() % 2 ? 0x80 : 0)) : lod;
      // About two thirds of the instances hold 255, and the rest hold 0 to 254.
      fades_[i] = random_() % 3 == 0 ? uint8_t(random_() % 255) : 255;
    }
  }

  void BuildBatches() {
    for (int32_t g = 0; g < options_.groups; ++g) {
      RenderStateKey key = {};
      key.layer = uint8_t(g * 3);
      key.rendererWord = 100 + g;
      key.rendererFlags78 = int32_t(random_() % 4);
      key.shadowMode = uint32_t(random_() % 4);
      key.rendererFlag1 = uint8_t(random_() % 2);
      key.renderStateValue = uint32_t(random_());
      // Groups 0, 3, 6 and so on disallow indirect drawing, so the default five groups give a view
      // both kinds.
      key.indirectAllowed = uint8_t(g % 3 != 0);
      groupKeys_.push_back(key);
    }
    std::vector<std::vector<int32_t>> batchesOfGroup(options_.groups);
    for (int32_t b = 0; b < options_.batches; ++b) {
      const int32_t g = int32_t(random_() % options_.groups);
      DrawBatchRecord batch = {};
      // A nonzero renderer id includes the batch index and is therefore unique to its batch.
      batch.key.sortRendererId = random_() % 4 == 0 ? 0x5000 + b : 0;
      batch.key.meshId = int32_t(random_() % 50);
      batch.key.subMeshIndex = int32_t(random_() % 4);
      // The range is -1 to 3, so batches without a level of their own occur too.
      batch.key.meshLodIndex = int32_t(random_() % 5) - 1;
      batch.key.materialValue = int32_t(random_());
      batch.key.batchFlags =
          0x20 | (random_() % 2 ? 0x8 : 0) | (random_() % 2 ? 0x10 : 0) | (random_() % 2 ? 0x2 : 0);
      batch.key.handleType = int16_t(random_() % 12) - 2;
      batch.key.renderState = groupKeys_[g];
      // The range of -5 to 69994 covers negative indexes and ones that do not fit in 16 bits.
      batch.key.lightingIndex = int32_t(random_() % 70000) - 5;
      const int32_t topologies[] = {0, 2, 3, 4, 5, 1};
      batch.subMesh = {topologies[random_() % 6], int32_t(random_() % 1000), int32_t(random_() % 1000),
                       int32_t(random_() % 3000)};
      // The start is read before the batch's instances are appended, so each batch owns one
      // contiguous stretch of batchInstances_.
      batch.firstEntry = int32_t(batchInstances_.size());
      // Batches 4, 13, 22 and so on are forced to be empty, so empty batches do not depend on
      // chance. The maximum itself can be drawn, hence the + 1.
      batch.instanceCount = b % 9 == 4 ? 0 : int32_t(random_() % (options_.maxBatchInstances + 1));
      for (int32_t k = 0; k < batch.instanceCount; ++k) {
        // The same instance can be drawn more than once, and the last three instances, which have
        // no slot, can be drawn too.
        batchInstances_.push_back(int32_t(random_() % options_.instances));
      }
      batches_.push_back(batch);
      batchesOfGroup[g].push_back(b);
    }
    // The groups' batch indexes are laid end to end, ascending within a group. Groups of 2, 0 and
    // 3 batches start at 0, 2 and 2, so a group that received no batch still has a descriptor,
    // with count 0.
    for (int32_t g = 0; g < options_.groups; ++g) {
      DrawRangeDescriptor descriptor = {};
      descriptor.key = groupKeys_[g];
      descriptor.batchCount = int32_t(batchesOfGroup[g].size());
      descriptor.firstEntry = int32_t(groupedBatches_.size());
      groupedBatches_.insert(groupedBatches_.end(), batchesOfGroup[g].begin(), batchesOfGroup[g].end());
      descriptors_.push_back(descriptor);
    }
  }

  Options options_;
  std::mt19937 random_;
  InstanceDataStoreFixture store_;
  Int16KeyMap keyMap_;
  // The entries other than -1 are the indexes 0 to 3 of baseOfTypeSlot_, so the two tables have to
  // be changed together.
  std::vector<int32_t> typeSlots_ = {0, 2, 1, -1, 3};
  std::vector<int32_t> baseOfTypeSlot_ = {0, 40000, 80000, 120000};
  std::vector<uint8_t> visibility_, meshLods_, fades_;
  std::vector<RenderStateKey> groupKeys_;
  std::vector<DrawBatchRecord> batches_;
  std::vector<int32_t> batchInstances_;
  std::vector<DrawRangeDescriptor> descriptors_;
  std::vector<int32_t> groupedBatches_;
  UnsafeArrayList batchList_ = {};
  UnsafeArrayList descriptorList_ = {};
};

KERNLIB_ISA_END
