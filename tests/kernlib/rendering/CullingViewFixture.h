#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "kernlib/rendering/SetupViewCulling.h"
#include "kernlib/runtime/UnsafeArrayList.h"
#include "kernlib/runtime/frame/Isa.h"
#include "tests/kernlib/runtime/ArrayListFixtures.h"
#include "tests/support/EngineHost/EngineHost.h"

KERNLIB_ISA_BEGIN

// One view as the engine describes it (planes, splits, light matrix) and
// what SetupViewCulling made of it; the engine's frees of the four lists
// when it ends. The engine host must be active.
class CullingViewFixture {
 public:
  CullingViewFixture() {
    std::memset(&view_, 0, sizeof(view_));
    // An identity light matrix.
    for (int32_t i = 0; i < 4; ++i) view_.lightMatrix[5 * i] = 1.0f;
    view_.viewKind = kCameraView;
    view_.verticalFieldOfViewDegrees = 60.0f;
    view_.pixelHeight = 1080;
  }
  ~CullingViewFixture() { FreeOutputs(); }
  CullingViewFixture(const CullingViewFixture&) = delete;
  CullingViewFixture& operator=(const CullingViewFixture&) = delete;

  CullingViewRecord& View() { return view_; }
  std::vector<CullingPlane>& Planes() { return planes_; }
  std::vector<CullingSplitRecord>& Splits() { return splits_; }

  // A split of the planes appended now; its culling matrix is orthographic
  // (last row 0, 0, 0, 1) unless `perspective`.
  CullingSplitRecord& AddSplit(const std::vector<CullingPlane>& planes, bool perspective = false) {
    CullingSplitRecord split{};
    split.firstPlane = int32_t(planes_.size());
    split.planeCount = int32_t(planes.size());
    split.cullingMatrix[15] = perspective ? 0.0f : 1.0f;
    if (perspective) split.cullingMatrix[11] = -1.0f;
    planes_.insert(planes_.end(), planes.begin(), planes.end());
    splits_.push_back(split);
    return splits_.back();
  }
  // Receiver planes appended after the splits' planes.
  void SetReceiverPlanes(const std::vector<CullingPlane>& planes) {
    view_.firstReceiverPlane = int32_t(planes_.size());
    view_.receiverPlaneCount = int32_t(planes.size());
    planes_.insert(planes_.end(), planes.begin(), planes.end());
  }

  // A split count other than the splits' own, as a record out of step with
  // its array says.
  void SetSplitCount(uint32_t count) { splitCount_ = count; }

  // Runs SetupViewCulling on the view as it stands; the result is the
  // kernel's return value.
  template <typename Setup>
  float Run(Setup setup, float lodBias = 1.0f, float pixelCount = 1.0f) {
    FreeOutputs();
    view_.planes = planes_.data();
    view_.splits = splits_.data();
    view_.splitCount = splitCount_ != kOwnSplitCount ? splitCount_ : uint32_t(splits_.size());
    const float result = setup(lodBias, pixelCount, &view_, &casters_, &spheres_, &packets_,
                               &lodScale_, &pixelSizeFactor_);
    ran_ = true;
    return result;
  }

  const CasterPlaneList& Casters() const { return casters_; }
  const ReceiverSphereSet& Spheres() const { return spheres_; }
  const SplitPacketLists& Packets() const { return packets_; }
  float LodScale() const { return lodScale_; }
  float PixelSizeFactor() const { return pixelSizeFactor_; }

  std::vector<CullingPlane> CasterPlanes() const { return Items<CullingPlane>(*casters_.planes); }
  std::vector<ReceiverSphere> ReceiverSpheres() const {
    return Items<ReceiverSphere>(*spheres_.spheres);
  }
  std::vector<PlanePacket> PacketItems() const { return Items<PlanePacket>(*packets_.packets); }
  std::vector<uint32_t> PacketCounts() const { return Items<uint32_t>(*packets_.packetCounts); }

  // The engine's disposal of one of the lists and its header (allocator
  // 3); it calls nothing of the library, so tests of the exports use it too.
  static void FreeList(UnsafeArrayList* list) {
    if (list->pointer != nullptr) korvo::test::EngineHost::ReleaseTracked(list->pointer, list->allocator.Word());
    korvo::test::EngineHost::ReleaseTracked(list, 3);
  }

 private:
  void FreeOutputs() {
    if (!ran_) return;
    for (UnsafeArrayList* list : {casters_.planes, spheres_.spheres, packets_.packets, packets_.packetCounts}) {
      FreeList(list);
    }
    ran_ = false;
  }

  static constexpr uint64_t kOwnSplitCount = ~0ull;

  CullingViewRecord view_;
  uint64_t splitCount_ = kOwnSplitCount;
  std::vector<CullingPlane> planes_;
  std::vector<CullingSplitRecord> splits_;
  CasterPlaneList casters_{};
  ReceiverSphereSet spheres_{};
  SplitPacketLists packets_{};
  float lodScale_ = 0.0f;
  float pixelSizeFactor_ = 0.0f;
  bool ran_ = false;
};

// The six planes keeping the inside of an axis-aligned box, as opposite
// pairs.
inline std::vector<CullingPlane> BoxPlanes(const float min[3], const float max[3]) {
  std::vector<CullingPlane> planes;
  for (int32_t axis = 0; axis < 3; ++axis) {
    CullingPlane low{{0.0f, 0.0f, 0.0f}, -min[axis]};
    low.normal[axis] = 1.0f;
    CullingPlane high{{0.0f, 0.0f, 0.0f}, max[axis]};
    high.normal[axis] = -1.0f;
    planes.push_back(low);
    planes.push_back(high);
  }
  return planes;
}

KERNLIB_ISA_END
