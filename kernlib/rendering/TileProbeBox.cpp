/*
 * Projects a probe's oriented box onto a view's tile grid and records which columns it covers in
 * each row. Box corners and near-plane crossings become screen points, a convex hull is wrapped
 * around them, and its vertices and edges widen the footprint. The vertices must go in first,
 * because they set the row span whose boundaries the edges are then cut against.
 */
#include "kernlib/rendering/TileFootprint.h"
#include "kernlib/runtime/AllocatorRef.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

struct ScreenPoint {
  float x;
  float y;
};

void* ZeroedScratch(int64_t bytes) {
  void* block = MallocTracked(bytes, 4, kScratchAllocator, 0, 0);
  __builtin_memset(block, 0, size_t(bytes));
  return block;
}

// Gift wrapping from the leftmost point (the first on ties); at most `count`
// points, in hull order.
int32_t ConvexHull(const ScreenPoint* points, int32_t count, ScreenPoint* hull) {
  int32_t start = 0;
  for (int32_t i = 1; i < count; ++i) {
    if (points[i].x < points[start].x) start = i;
  }
  int32_t size = 0;
  int32_t current = start;
  do {
    hull[size++] = points[current];
    const ScreenPoint p = points[current];
    int32_t candidate = 0;
    for (int32_t j = 0; j < count; ++j) {
      const float djx = points[j].x - p.x;
      const float djy = points[j].y - p.y;
      const float dcx = points[candidate].x - p.x;
      const float dcy = points[candidate].y - p.y;
      const float cross = djy * dcx - djx * dcy;
      // With y up, a positive cross puts j counterclockwise of the candidate: from p = (0, 0),
      // candidate (1, 0) and j (0, 1) give 1, so j wins. On a tie the farther point wins, which
      // drops points inside an edge.
      if (candidate == current || cross > 0.0f ||
          (cross == 0.0f && djx * djx + djy * djy > dcx * dcx + dcy * dcy)) {
        candidate = j;
      }
    }
    // The size bound ends the walk even if rounding keeps it from returning to start, so hull
    // never gets more than count entries.
    current = candidate;
  } while (current != start && size < count);
  return size;
}

}  // namespace

// The box clipped by the near plane is convex: its footprint is the convex
// hull of its corners in front of the plane and its edges' crossings of it.
void TileProbeBox(TileFootprint& footprint, const float* view, const ReflectionProbeRecord& probe,
                  bool rotated) {
  const TileGrid& grid = footprint.Grid();
  float quaternion[4];
  ProbeRotation(probe, rotated, quaternion);
  auto* corners = static_cast<Float3*>(ZeroedScratch(96));
  // Room for 20 points of 8 bytes: 8 corners and 12 edge crossings.
  auto* points = static_cast<ScreenPoint*>(ZeroedScratch(160));
  const Float3 centre{probe.centre[0], probe.centre[1], probe.centre[2]};
  const float near = grid.nearDepth;
  int32_t count = 0;
  for (int32_t i = 0; i < 8; ++i) {
    const Float3 offset{(i & 4 ? 1.0f : -1.0f) * probe.halfExtents[0],
                        (i & 2 ? 1.0f : -1.0f) * probe.halfExtents[1],
                        (i & 1 ? 1.0f : -1.0f) * probe.halfExtents[2]};
    corners[i] = ToDepthPositive(TransformPoint(view, centre + Rotate(quaternion, offset)));
    if (corners[i].z >= near)
      points[count++] = {grid.ScreenX(corners[i]), grid.ScreenY(corners[i])};
  }
  // Each corner of a tetrahedral half of the cube with its three neighbours:
  // the 12 edges once.
  static constexpr int32_t kEdgeRows[4][4] = {
      {0, 4, 2, 1}, {3, 7, 1, 2}, {5, 1, 7, 4}, {6, 2, 4, 7}};
  for (const auto& row : kEdgeRows) {
    const Float3 a = corners[row[0]];
    for (int32_t e = 1; e < 4; ++e) {
      const Float3 b = corners[row[e]];
      // Past this test the two depths differ, so the division is by a nonzero value. With near 1,
      // a.z 0.5 and b.z 2.5, t is 0.25.
      if ((a.z >= near) == (b.z >= near)) continue;
      const float t = (near - a.z) / (b.z - a.z);
      const Float3 crossing{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), near};
      points[count++] = {grid.ScreenX(crossing), grid.ScreenY(crossing)};
    }
  }
  // With no point at all the spans stay empty, as the constructor of TileFootprint left them.
  if (count > 0) {
    auto* hull = static_cast<ScreenPoint*>(ZeroedScratch(int64_t(count) * 8));
    const int32_t size = ConvexHull(points, count, hull);
    for (int32_t i = 0; i < size; ++i) footprint.AddPoint(hull[i].x, hull[i].y);
    footprint.VisitBoundaries([&](float boundary) {
      for (int32_t i = 0; i < size; ++i) {
        const ScreenPoint a = hull[i];
        const ScreenPoint b = hull[i + 1 < size ? i + 1 : 0];
        const float t = (boundary - a.y) / (b.y - a.y);
        // A horizontal edge divides by zero and its infinite or NaN t fails this test; its ends
        // already went in through AddPoint.
        if (t >= 0.0f && t <= 1.0f) footprint.AddBoundaryX(a.x + t * (b.x - a.x));
      }
    });
    footprint.StoreRowSpan();
    FreeTracked(hull, kScratchAllocator);
  }
  FreeTracked(points, kScratchAllocator);
  FreeTracked(corners, kScratchAllocator);
}

KERNLIB_ISA_END
