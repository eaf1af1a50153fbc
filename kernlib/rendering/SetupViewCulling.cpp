/*
 * Prepares the plane and sphere data for culling one view, plus two size factors. Caster planes
 * are derived first from the receiver planes and the light, then the split spheres, and last the
 * plane packets, which depend on both: caster planes go into the packets only when the sphere list
 * is empty. The resulting lists come from the view allocator and pass to the caller through the
 * output structs. Even an empty result gets a list, because later steps read it without a null
 * check.
 */
#include "kernlib/rendering/SetupViewCulling.h"

#include "kernlib/rendering/Float3.h"
#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/KernelMath.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

bool SignBitSet(float x) { return (__builtin_bit_cast(uint32_t, x) >> 31) != 0; }

// The splits set up: at most the ones the culling job tests.
int32_t SplitsToSetUp(const CullingViewRecord& view) {
  return int32_t(view.splitCount < kMaxTestedSplits ? view.splitCount : kMaxTestedSplits);
}

template <int ItemSize>
UnsafeArrayList* CreateViewList(int32_t capacity, int32_t length) {
  UnsafeArrayList* list = UnsafeArrayList::NewHeader(kViewAllocator);
  UnsafeArrayList::ChangeCapacity<ItemSize, 4>(list, &list->allocator, capacity);
  list->length = length;
  return list;
}

void AppendPlane(UnsafeArrayList* list, const CullingPlane& plane) {
  UnsafeArrayList::Append<sizeof(CullingPlane), 4>(list, &plane);
}

// A split whose culling matrix has the last row (0, 0, 0, 1) is orthographic.
bool IsOrthographic(const float* m) {
  return m[3] == 0.0f && m[7] == 0.0f && m[11] == 0.0f && m[15] == 1.0f;
}

// The plane through the edge where kept receiver plane K meets skipped plane
// B, turned to contain the light; false when it degenerates.
bool EdgePlane(const CullingPlane& kept, const CullingPlane& skipped, bool directional,
               Float3 forward, Float3 position, CullingPlane* edge) {
  const Float3 nK = Load3(kept.normal);
  const Float3 nB = Load3(skipped.normal);
  const float wK = kept.distance;
  const float wB = skipped.distance;
  // These two vectors describe the line where the planes meet. The result equals f(kept) * skipped
  // - f(skipped) * kept, where f is a plane's facing value: its normal's dot product with the
  // direction to the light, or the plane's value at the light's position. The kept plane's f is
  // not negative and the skipped one's not positive, so points inside both planes lie inside the
  // edge plane too. Swapping the two arguments would flip it.
  const Float3 line = Cross(nK, nB);
  const Float3 moment = {wK * nB.x - wB * nK.x, wK * nB.y - wB * nK.y, wK * nB.z - wB * nK.z};
  Float3 n;
  float d;
  if (directional) {
    const Float3 towardsLight = {-forward.x, -forward.y, -forward.z};
    n = Cross(line, towardsLight);
    d = -Dot(moment, towardsLight);
  } else {
    const Float3 turned = Cross(line, position);
    n = {turned.x + moment.x, turned.y + moment.y, turned.z + moment.z};
    d = -Dot(moment, position);
  }
  const float length = math::Sqrt(Dot(n, n));
  n = {n.x / length, n.y / length, n.z / length};
  d = d / length;
  // Parallel normals under a directional light give a zero line, so the division above is 0 / 0
  // and the NaN marks the edge as unusable.
  if (math::IsNaN(n.x) || math::IsNaN(n.y) || math::IsNaN(n.z) || math::IsNaN(d)) return false;
  const float again = math::Sqrt(Dot(n, n));
  if (again > 0.00001f) {
    n = {n.x / again, n.y / again, n.z / again};
  } else {
    n = {0.0f, 0.0f, 0.0f};
  }
  *edge = {{n.x, n.y, n.z}, d};
  return true;
}

// The planes that casters of a light view must lie inside to shadow the
// receivers: the receiver planes facing the light, and for a box of six
// receiver planes the planes through its silhouette edges.
CasterPlaneList BuildCullingPlanes(const CullingViewRecord& view) {
  UnsafeArrayList* list = CreateViewList<sizeof(CullingPlane)>(4, 0);
  CasterPlaneList casters = {list, 0, 0};
  if (view.viewKind != kLightView || view.receiverPlaneCount == 0) return casters;

  const bool directional = view.splitCount >= 1 && IsOrthographic(view.splits[0].cullingMatrix);
  const Float3 forward = Load3(&view.lightMatrix[8]);
  const Float3 position = Load3(&view.lightMatrix[12]);
  const CullingPlane* receivers = view.planes + view.firstReceiverPlane;
  uint32_t facingAway = 0;
  for (int32_t i = 0; i < view.receiverPlaneCount; ++i) {
    const Float3 n = Load3(receivers[i].normal);
    const float facing = directional ? (-(n.y * forward.y) - forward.x * n.x) - n.z * forward.z
                                     : receivers[i].distance + Dot(n, position);
    // The sign bit decides, so a plane edge-on to the light can go either way: normal (1, 0, 0)
    // with directional forward (0, 0, 1) gives -0.0 and is skipped, while normal (-1, 0, 0) gives
    // +0.0 and is kept.
    if (SignBitSet(facing)) {
      if (i < 32) facingAway |= 1u << i;
      continue;
    }
    AppendPlane(list, receivers[i]);
  }

  if (view.receiverPlaneCount == 6) {
    for (int32_t j = 0; j < 6; ++j) {
      for (int32_t k = j + 1; k < 6; ++k) {
        const bool jAway = (facingAway >> j & 1) != 0;
        const bool kAway = (facingAway >> k & 1) != 0;
        // Pairs 0/1, 2/3 and 4/5 are skipped as opposite sides with no common edge. If only plane
        // 5 faces away, five planes are kept and planes 0 to 3 each add an edge plane, 9 in all
        // unless one degenerates.
        if ((j ^ k) < 2 || jAway == kAway) continue;
        CullingPlane edge;
        const CullingPlane& kept = jAway ? receivers[k] : receivers[j];
        const CullingPlane& skipped = jAway ? receivers[j] : receivers[k];
        if (EdgePlane(kept, skipped, directional, forward, position, &edge))
          AppendPlane(list, edge);
      }
    }
  }
  casters.count = list->length;
  return casters;
}

// The split spheres in the light's axes, for views of several splits that
// all have one.
void BuildReceiverSpheres(const CullingViewRecord& view, ReceiverSphereSet* set) {
  const int32_t splitCount = SplitsToSetUp(view);
  // A single split, or one split whose radius is not above 0, turns spheres off for the whole
  // view.
  bool useSpheres = splitCount > 1;
  for (int32_t i = 0; useSpheres && i < splitCount; ++i) {
    useSpheres = view.splits[i].sphereRadius > 0.0f;
  }
  const int32_t count = useSpheres ? splitCount : 0;
  UnsafeArrayList* list =
      CreateViewList<sizeof(ReceiverSphere)>(UnsafeArrayList::PowerOfTwoCapacity(count, 4), count);
  const float* m = view.lightMatrix;
  const Float3 axisX = Load3(&m[0]);
  const Float3 axisY = Load3(&m[4]);
  const Float3 axisF = Load3(&m[8]);
  ReceiverSphere* spheres = list->Items<ReceiverSphere>();
  for (int32_t i = 0; i < count; ++i) {
    const CullingSplitRecord& split = view.splits[i];
    const Float3 c = Load3(split.sphereCentre);
    spheres[i] = {
        {Dot(c, axisX), Dot(c, axisY), Dot(c, axisF)}, split.sphereRadius, split.sphereFactor};
  }
  set->spheres = list;
  for (int32_t r = 0; r < 3; ++r) {
    // The three light axes become the columns here, so rows[0] holds m[0], m[4] and m[8].
    for (int32_t c = 0; c < 3; ++c) set->rotation.rows[r][c] = m[4 * c + r];
  }
  set->zero = 0;
}

void StorePacket(const CullingPlane* planes, int32_t planeCount, int32_t q, PlanePacket* packet) {
  for (int32_t lane = 0; lane < 4; ++lane) {
    int32_t index = 4 * q + lane;
    // Spare lanes repeat the last plane, which cannot change a test against all planes: with 5
    // planes, packet 1 holds plane 4 four times. planeCount must be at least 1.
    if (index > planeCount - 1) index = planeCount - 1;
    const CullingPlane& plane = planes[index];
    packet->x[lane] = plane.normal[0];
    packet->y[lane] = plane.normal[1];
    packet->z[lane] = plane.normal[2];
    packet->d[lane] = plane.distance;
    packet->absX[lane] = math::Abs(plane.normal[0]);
    packet->absY[lane] = math::Abs(plane.normal[1]);
    packet->absZ[lane] = math::Abs(plane.normal[2]);
  }
}

// Every split's planes (with the caster planes when there are no receiver
// spheres to test instead) in packets of four, split after split.
SplitPacketLists BuildCullingSplits(const CullingViewRecord& view, const CasterPlaneList& casters,
                                    const ReceiverSphereSet& spheres) {
  const int32_t splitCount = SplitsToSetUp(view);
  int32_t total = 0;
  for (int32_t i = 0; i < splitCount; ++i) {
    const int32_t planeCount = view.splits[i].planeCount > 0 ? view.splits[i].planeCount : 0;
    // An upper limit, as caster planes count even when spheres replace them. With 6 split planes
    // and 5 caster planes it is (5 + 3 + 6) / 4 = 3 packets; the 6 alone would need 2.
    total += (casters.count + 3 + planeCount) / 4;
  }
  UnsafeArrayList* packetList =
      CreateViewList<sizeof(PlanePacket)>(UnsafeArrayList::PowerOfTwoCapacity(total), total);
  UnsafeArrayList* countList = CreateViewList<sizeof(uint32_t)>(
      UnsafeArrayList::PowerOfTwoCapacity(splitCount, 16), splitCount);

  UnsafeArrayList* scratch = UnsafeArrayList::NewScratchHeader(64);
  UnsafeArrayList::ChangeCapacity<sizeof(CullingPlane), 4>(scratch, &scratch->allocator, 4);

  const CullingPlane* casterPlanes = casters.planes->Items<CullingPlane>();
  const bool withCasters = spheres.spheres->length == 0;
  PlanePacket* packets = packetList->Items<PlanePacket>();
  uint32_t* counts = countList->Items<uint32_t>();
  int32_t next = 0;
  for (int32_t i = 0; i < splitCount; ++i) {
    const CullingSplitRecord& split = view.splits[i];
    scratch->length = 0;
    for (int32_t p = 0; p < split.planeCount; ++p)
      AppendPlane(scratch, view.planes[split.firstPlane + p]);
    if (withCasters) {
      for (int32_t p = 0; p < casters.count; ++p) AppendPlane(scratch, casterPlanes[p]);
    }
    const int32_t packetCount = (scratch->length + 3) / 4;
    counts[i] = uint32_t(packetCount);
    const CullingPlane* planes = scratch->Items<CullingPlane>();
    for (int32_t q = 0; q < packetCount; ++q)
      StorePacket(planes, scratch->length, q, &packets[next + q]);
    // Packets lie back to back, so a split starts at the sum of the counts before it.
    next += packetCount;
  }
  UnsafeArrayList::FreeWithHeader(scratch);
  return {packetList, countList};
}

}  // namespace

float SetupViewCulling(float lodBias, float pixelCount, const CullingViewRecord* view,
                       CasterPlaneList* casters, ReceiverSphereSet* spheres,
                       SplitPacketLists* packets, float* lodScale, float* pixelSizeFactor) {
  *casters = BuildCullingPlanes(*view);
  BuildReceiverSpheres(*view, spheres);
  *packets = BuildCullingSplits(*view, *casters, *spheres);

  const float extent =
      view->orthographic != 0
          ? view->orthographicSize
          : float(math::Tan(double(view->verticalFieldOfViewDegrees) * 0.017453292 * 0.5));
  // For a 90 degree field of view extent is about 1 and span about 2; a pixelHeight of 1000 and a
  // pixelCount of 1 then give a pixelSizeFactor of about 0.002, and a lodBias of 2 gives a
  // lodScale of about 1.
  const float span = extent + extent;
  *pixelSizeFactor = pixelCount * span / float(view->pixelHeight);
  *lodScale = span / lodBias;
  return *lodScale;
}
KERNLIB_KERNEL_ENTRY(SetupViewCulling)

KERNLIB_ISA_END
