/*
 * Builds one random culling scene and hands it out as a job record, so that two implementations
 * can run on equal input. The constructor draws a view and runs SetupViewCulling on it, then makes
 * LOD records, mesh descriptors and instances, and finally a job record that points into them.
 * JobWith copies that record and aims it at a caller's Outputs, which can start as a copy of
 * InitialOutputs. The draws come from one seeded generator in a fixed sequence, so adding or
 * removing one changes what is drawn after it.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "kernlib/rendering/CullInstancesJob.h"
#include "kernlib/rendering/SetupViewCulling.h"
#include "kernlib/runtime/HashBucketRules.h"
#include "kernlib/runtime/frame/Isa.h"
#include "tests/kernlib/rendering/CullingViewFixture.h"
#include "tests/kernlib/rendering/InstanceDataStoreFixture.h"
#include "tests/kernlib/runtime/HashTableFixtures.h"
#include "tests/support/EngineHost/EngineHost.h"

KERNLIB_ISA_BEGIN

// A random view with random instances, LOD groups, mesh descriptors and
// fade states, as the engine would hand them to the culling job. The view
// is prepared by the set's own SetupViewCulling. The engine host must be
// active.
class CullingScene {
 public:
  enum class ViewShape { kCamera, kCascades, kCube };
  struct Options {
    ViewShape shape = ViewShape::kCamera;
    int32_t instances = 1000;
    bool lodGroups = true;
    bool occlusion = false;
    bool statistics = true;
    // Everything else (flags of the view, of the instances) drawn at random.
    bool randomSettings = true;
    // Runs of this many consecutive slots share a mesh, as instances of one
    // mesh created together do.
    int32_t meshRun = 1;
  };

  // The outputs and the state the job reads and writes; two sets of them let
  // the kernel and the model run on the same scene.
  struct Outputs {
    std::vector<uint8_t> visibility, meshLods, fades, previousMeshLods, fadeStates;
    CullingStatistics statistics{};
  };

  CullingScene(const Options& options, uint32_t seed)
      : options_(options),
        random_(seed),
        store_(options.instances),
        descriptors_(korvo::test::EngineHost::Active().ThreadIndexCount()) {
    // BuildInstances needs the number of LOD records, and BuildJob takes pointers from what the
    // other four made, so it comes last.
    BuildView();
    BuildLodRecords();
    BuildDescriptors();
    BuildInstances();
    BuildJob();
  }

  // The record with the outputs pointed at `outputs`.
  CullJobRecord JobWith(Outputs& outputs) const {
    // A shallow copy: the inputs stay shared with the scene, which must outlive the record. In
    // job_ itself BuildJob leaves the output pointers null.
    CullJobRecord job = job_;
    job.visibility = outputs.visibility.data();
    job.meshLods = outputs.meshLods.data();
    job.fades = outputs.fades.data();
    job.previousMeshLods = outputs.previousMeshLods.data();
    job.meshLodFadeStates = outputs.fadeStates.data();
    job.statistics = options_.statistics ? &outputs.statistics : nullptr;
    return job;
  }
  const Outputs& InitialOutputs() const { return initial_; }
  int32_t Instances() const { return options_.instances; }
  InstanceDataStoreFixture& Store() { return store_; }
  CullingViewFixture& View() { return view_; }
  CullJobRecord& Job() { return job_; }
  // Whether the engine's occlusion test lets the box through.
  static bool OcclusionVisible(const float* box) {
    // Depends on the box alone, so both runs get the same answer. With box[0] = 1 and box[2] = 2
    // the sum is 5 and the box is hidden; with 2 and 1 it is 7 and visible.
    return int64_t(std::floor(box[0] * 3.0f + box[2])) % 5 != 0;
  }
  static void* OcclusionContext() {
    static int context;
    return &context;
  }

 private:
  float Uniform(float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(random_);
  }
  bool Chance(double p) { return std::bernoulli_distribution(p)(random_); }
  uint32_t Below(uint32_t n) { return uint32_t(random_() % n); }

  // A plane tangent to a sphere around `centre`: it keeps the sphere.
  CullingPlane TangentPlane(const float centre[3], float radius) {
    float n[3];
    float length = 0.0f;
    // Redraws short vectors, since dividing by a length near zero would spoil the normal.
    do {
      for (float& c : n) c = Uniform(-1.0f, 1.0f);
      length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    } while (length < 0.1f);
    for (float& c : n) c /= length;
    // The dot product of n and a point plus the last field is radius at the centre and 0 where the
    // plane touches the sphere. For centre (10, 0, 0), normal (1, 0, 0) and radius 5 that field is
    // -5, so the plane lies at x = 5 and keeps larger x.
    return {{n[0], n[1], n[2]}, radius - (n[0] * centre[0] + n[1] * centre[1] + n[2] * centre[2])};
  }
  // The planes all touch one sphere, so the region is never empty however the normals fall, though
  // it may be open on a side.
  std::vector<CullingPlane> RegionPlanes(int32_t count, float radius) {
    const float centre[3] = {Uniform(-20, 20), Uniform(-20, 20), Uniform(-20, 20)};
    std::vector<CullingPlane> planes;
    for (int32_t i = 0; i < count; ++i) planes.push_back(TangentPlane(centre, radius));
    return planes;
  }

  void BuildView() {
    CullingViewRecord& view = view_.View();
    switch (options_.shape) {
      case ViewShape::kCamera:
        view.viewKind = kCameraView;
        view_.AddSplit(RegionPlanes(6, Uniform(25, 60)), true);
        break;
      case ViewShape::kCascades:
        view.viewKind = kLightView;
        for (int32_t i = 0; i < 4; ++i) {
          // The reference lasts until the next AddSplit, which may move the vector, so the sphere
          // is filled in at once.
          CullingSplitRecord& split = view_.AddSplit(RegionPlanes(6, 15.0f + 12.0f * float(i)));
          for (float& c : split.sphereCentre) c = Uniform(-15, 15);
          split.sphereRadius = 12.0f + 10.0f * float(i);
          split.sphereFactor = Uniform(0.5f, 1.0f);
        }
        // Now and then more caster planes than the job packs side by side.
        view_.SetReceiverPlanes(RegionPlanes(options_.randomSettings && Chance(0.3) ? 80 : 6, 40));
        break;
      case ViewShape::kCube:
        view.viewKind = kLightView;
        for (int32_t i = 0; i < 6; ++i) view_.AddSplit(RegionPlanes(5, Uniform(20, 50)), true);
        view_.SetReceiverPlanes(RegionPlanes(6, 40));
        break;
    }
    // A light matrix of a random rotation (a normalised quaternion) and
    // position.
    float q[4];
    float length = 0.0f;
    do {
      for (float& c : q) c = Uniform(-1, 1);
      length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    } while (length < 0.1f);
    for (float& c : q) c /= length;
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    // Stored column by column, with the position in elements 12 to 14. For a quarter turn about z,
    // z and w are both sqrt(0.5) and the first column becomes (0, 1, 0).
    const float m[16] = {
        1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),     0,
        2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),     0,
        2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y), 0,
        Uniform(-30, 30),        Uniform(-30, 30),        Uniform(-30, 30),        1};
    std::memcpy(view.lightMatrix, m, sizeof(m));
    // Run hands over pointers to the planes and splits as they are now, so it comes after all of
    // them are added.
    view_.Run(&SetupViewCulling);
  }

  void BuildLodRecords() {
    const int32_t groups = 16;
    lodRecords_.resize(groups);
    for (LodCameraRecord& record : lodRecords_) {
      std::memset(&record, 0, sizeof(record));
      for (float& p : record.position) p = Uniform(-25, 25);
      record.lodCount = int32_t(1 + Below(kMaxLods));
      float distance = Uniform(2, 10);
      // Distances grow by at least about 2 per level, so their squares rise. Entries past lodCount
      // are filled too. A fade is at most half its distance, and a distance of 2 still gives a
      // valid range, 0.5 to 1.
      for (int32_t k = 0; k < kMaxLods; ++k) {
        record.squaredDistances[k] = distance * distance;
        record.fadeWidths[k] = Chance(0.3) ? 0.0f : Uniform(0.5f, distance * 0.5f);
        record.positionFade[k] = Chance(0.2) ? 1 : 0;
        distance += Uniform(2, 12);
      }
      record.worldSize = Uniform(0.5f, 4.0f);
      record.forcedLodMask = Chance(0.1) ? uint8_t(random_()) : 0;
    }
    lodList_ = UnsafeArrayList{};
    lodList_.pointer = lodRecords_.data();
    lodList_.length = groups;
    lodList_.capacity = groups;
  }

  void BuildDescriptors() {
    // Instances draw keys from 1 to 26, so 25 and 26 are unknown too, which makes 8 unknown keys
    // of 26.
    for (uint64_t key = 1; key <= 24; ++key) {
      if (key % 4 == 0) continue;  // meshes the map does not know
      uint8_t descriptor[kMeshDescriptorBytes] = {};
      const MeshDescriptorLods lods = {0, int32_t(Below(6)), Uniform(-1.5f, 1.5f), Uniform(-2, 3)};
      std::memcpy(descriptor, &lods, sizeof(lods));
      UnsafeConcurrentHashTable::AddEntry<GoldenKey64, kMeshDescriptorBytes>(
          descriptors_.table(), key, descriptor, false, kEngineAllocator.index,
          kEngineAllocator.version);
    }
  }

  void BuildInstances() {
    const int32_t n = options_.instances;
    std::vector<int32_t> instanceOfSlot(n);
    for (int32_t s = 0; s < n; ++s) instanceOfSlot[s] = s;
    // Makes slot numbers differ from instance numbers, so mixing the two up can show in the
    // results.
    std::shuffle(instanceOfSlot.begin(), instanceOfSlot.end(), random_);
    store_.MapInstances(instanceOfSlot, n);
    const bool settings = options_.randomSettings;
    for (int32_t s = 0; s < n; ++s) {
      InstanceBounds& box = store_.WorldBounds()[s];
      for (float& c : box.centre) c = Uniform(-45, 45);
      for (float& e : box.extents) e = Chance(0.02) ? 0.0f : Uniform(0.05f, 3.0f);
      RendererRecord& renderer = store_.Renderers()[s];
      const uint16_t shadowMode = settings ? uint16_t(Below(4)) : 1;
      // Clears bits 2, 3 and 9 and keeps the other flags the store already had. Mode 3 becomes
      // 0x0C; without random settings mode 1 becomes 0x04.
      renderer.flags = uint16_t((renderer.flags & ~0x020Cu) | shadowMode << 2 |
                                (settings && Chance(0.5) ? kRendererSmallObjectCulling : 0));
      renderer.layer = uint8_t(settings ? Below(64) : 0);
      const int16_t lighting[] = {-2, -1, -1, 0, 7};
      store_.LightingIndex()[s] = settings ? lighting[Below(5)] : -1;
      if (options_.lodGroups && Chance(0.7)) {
        store_.LodGroup()[s] = int32_t(Below(uint32_t(lodRecords_.size())));
        const uint32_t first = Below(kMaxLods);
        // One level or two neighbouring ones: with first at 2 the mask is 0x04 or 0x0C. The cast
        // drops a bit shifted past bit 7.
        store_.LodMask()[s] = uint8_t((Chance(0.3) ? 3u : 1u) << first);
      } else {
        store_.LodGroup()[s] = -1;
        store_.LodMask()[s] = 0;
      }
      // Drawn even where a run repeats the previous key, so meshRun doesn't shift later draws.
      // With meshRun 4, slots 4 to 7 share slot 4's key. Slot 0 starts a run, so s - 1 stays in
      // range; meshRun must not be 0.
      const uint64_t meshKey = 1 + Below(26);
      store_.MeshKey()[s] = s % options_.meshRun == 0 ? meshKey : store_.MeshKey()[s - 1];
      store_.MeshLod()[s] = {Chance(0.1) ? int32_t(Below(6)) : -1, Uniform(-1, 1)};
      store_.SetBit(InstanceDataStoreFixture::kActive, s, !settings || !Chance(0.05));
      store_.SetBit(InstanceDataStoreFixture::kExtraVisible, s, Chance(0.5));
    }
    // With a known fill, an entry that one run writes and the other leaves alone can show up as a
    // difference.
    initial_.visibility.assign(n, 0xEE);
    initial_.meshLods.assign(n, 0xEE);
    initial_.fades.assign(n, 0xEE);
    initial_.previousMeshLods.resize(n);
    initial_.fadeStates.resize(n);
    const uint8_t states[] = {255, 255, 1, 128, 40, 200, 0, 254};
    for (int32_t s = 0; s < n; ++s) {
      initial_.previousMeshLods[s] = Chance(0.4) ? 255 : uint8_t(Below(5));
      initial_.fadeStates[s] = states[Below(8)];
    }
  }

  void BuildJob() {
    std::memset(&job_, 0, sizeof(job_));
    job_.store = store_.Store();
    job_.meshDescriptors = descriptors_.table();
    const bool settings = options_.randomSettings;
    job_.crossFadeEnabled = settings ? uint8_t(Below(2)) : 0;
    job_.extraBitEnabled = settings ? uint8_t(Below(2)) : 0;
    job_.meshLodCrossFadeEnabled = settings ? uint8_t(Below(2)) : 0;
    job_.viewKind = view_.View().viewKind;
    for (float& c : job_.cameraPosition) c = Uniform(-10, 10);
    job_.orthographic = settings && Chance(0.15) ? 1 : 0;
    job_.meshLodDistanceScale = job_.orthographic ? Uniform(1, 400) : Uniform(0.05f, 2.0f);
    job_.lodDistanceScale = job_.orthographic ? Uniform(1, 900) : Uniform(0.2f, 2.0f);
    job_.minimumRelativeSize = settings && Chance(0.2) ? 0.0f : Uniform(0.02f, 0.2f);
    for (float& size : job_.splitMinimumRelativeSizes) size = Uniform(0.05f, 0.5f);
    job_.exclusionFlags = settings && Chance(0.2) ? 1 : 0;
    job_.firstLod = settings && Chance(0.3) ? int32_t(Below(3)) : 0;
    // 40 is past every bit of the eight-bit LOD masks, so this covers a first level that no
    // instance has.
    if (settings && Chance(0.05)) job_.firstLod = 40;
    // Bits 0 and 16 stay set, so the mask is zero only through the line below.
    job_.layerMask = settings ? uint32_t(random_()) | 0x10001u : 0xFFFFFFFFu;
    if (settings && Chance(0.03)) job_.layerMask = 0;
    job_.lightRotation = view_.Spheres().rotation;
    // These pointers go into lists that view_ frees on its next Run, so a test that runs the view
    // again must refresh them.
    job_.packets = static_cast<const PlanePacket*>(view_.Packets().packets->pointer);
    job_.packetCounts = static_cast<const int32_t*>(view_.Packets().packetCounts->pointer);
    job_.splitCount = uint32_t(view_.Packets().packetCounts->length);
    job_.casterPlanes = static_cast<const CullingPlane*>(view_.Casters().planes->pointer);
    job_.casterPlaneCount = uint32_t(view_.Casters().count);
    job_.spheres = static_cast<const ReceiverSphere*>(view_.Spheres().spheres->pointer);
    job_.sphereCount = uint32_t(view_.Spheres().spheres->length);
    job_.lodCameraRecords = &lodList_;
    job_.occlusionContext = options_.occlusion ? OcclusionContext() : nullptr;
  }

  Options options_;
  std::mt19937 random_;
  InstanceDataStoreFixture store_;
  CullingViewFixture view_;
  ConcurrentTableRecord descriptors_;
  std::vector<LodCameraRecord> lodRecords_;
  // job_ keeps this member's address, and the list itself borrows the storage of lodRecords_,
  // which must not be resized once built. The scene can't be copied or moved, because view_ can't,
  // so the address holds.
  UnsafeArrayList lodList_{};
  Outputs initial_;
  CullJobRecord job_;
};

KERNLIB_ISA_END
