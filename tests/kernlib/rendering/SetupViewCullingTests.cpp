/*
 * Builds small views by hand, runs SetupViewCulling on them through CullingViewFixture and
 * compares the caster planes, plane packets, receiver spheres and scale values read back. Inputs
 * have to be in place before Run, and results are read after it; some tests change an input on the
 * same fixture and run again. Helpers make planes that differ by their distance and unpack packet
 * lanes, so that expected values can be written out exactly. The last test instead checks the
 * caster planes against an independent ray test over random boxes, directions and points.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernlib/rendering/SetupViewCulling.h"
#include "tests/kernlib/KernelTest.h"
#include "tests/kernlib/rendering/CullingViewFixture.h"

KERNLIB_ISA_BEGIN
namespace {

// A point p is on the kept side where dot(normal, p) + w >= 0, so Plane(0, -1, 0, 10) keeps y <=
// 10.
CullingPlane Plane(float x, float y, float z, float w) { return {{x, y, z}, w}; }

// The normals are all equal and the distance serves as a label: NumberedPlanes(5, 10) gives
// distances 10 to 14, so a plane in the wrong lane or split shows up. A count of zero or less
// gives an empty list.
std::vector<CullingPlane> NumberedPlanes(int32_t count, float first) {
  std::vector<CullingPlane> planes;
  for (int32_t i = 0; i < count; ++i) planes.push_back(Plane(0.0f, -1.0f, 0.0f, first + float(i)));
  return planes;
}

// Plane i of the packets of one split, lane by lane.
CullingPlane PacketPlane(const std::vector<PlanePacket>& packets, int32_t index) {
  // Four planes share a packet, one per lane: index 5 is lane 1 of packet 1. The index counts from
  // the start of the vector, so a caller that wants a later split has to slice the vector first.
  const PlanePacket& p = packets[index / 4];
  const int32_t lane = index % 4;
  return Plane(p.x[lane], p.y[lane], p.z[lane], p.d[lane]);
}

// Exact comparison suits planes that are copied rather than computed. It also treats -0 and 0 as
// equal, which a bytewise comparison would not.
bool SamePlane(const CullingPlane& a, const CullingPlane& b) {
  return a.normal[0] == b.normal[0] && a.normal[1] == b.normal[1] && a.normal[2] == b.normal[2] &&
         a.distance == b.distance;
}

// Writes the forward axis to elements 8 to 10 and the position to 12 to 14. Elements 0 to 7 keep
// their values, so the other two axes need not be perpendicular to the new forward.
void LookAlong(CullingViewRecord& view, const float forward[3], const float position[3]) {
  for (int32_t axis = 0; axis < 3; ++axis) {
    view.lightMatrix[8 + axis] = forward[axis];
    view.lightMatrix[12 + axis] = position[axis];
  }
}

using KERNLIB_SUITE(SetupViewCulling) = KernelTest;

TEST_F(KERNLIB_SUITE(SetupViewCulling), CameraSplitsPackTheirOwnPlanes) {
  CullingViewFixture fixture;
  fixture.AddSplit(NumberedPlanes(5, 10.0f));
  fixture.AddSplit({});
  fixture.AddSplit(NumberedPlanes(4, 20.0f));
  fixture.AddSplit(NumberedPlanes(1, 30.0f)).planeCount = -2;  // a negative count packs nothing
  // viewKind is left as the fixture sets it, and these six planes must then yield no casters and
  // add nothing to the packets.
  fixture.SetReceiverPlanes(NumberedPlanes(6, 40.0f));
  fixture.Run(&SetupViewCulling);

  EXPECT_EQ(fixture.Casters().count, 0);
  EXPECT_EQ(fixture.Casters().zero, 0);
  EXPECT_EQ(fixture.Casters().planes->capacity, 4);
  EXPECT_EQ(fixture.ReceiverSpheres().size(), 0u);
  EXPECT_EQ(fixture.PacketCounts(), (std::vector<uint32_t>{2, 0, 1, 0}));
  EXPECT_EQ(fixture.Packets().packetCounts->capacity, 16);
  const std::vector<PlanePacket> packets = fixture.PacketItems();
  // (0 + 3 + 5) / 4 + (0 + 3) / 4 + (0 + 3 + 4) / 4 + 3 / 4 packets.
  ASSERT_EQ(packets.size(), 3u);
  // Five planes fill two packets, and the three spare lanes repeat the last plane (distance 14),
  // so they reject nothing that plane does not already reject.
  for (int32_t i = 0; i < 8; ++i) {
    EXPECT_TRUE(SamePlane(PacketPlane(packets, i), Plane(0, -1, 0, 10.0f + float(i < 4 ? i : 4))))
        << i;
  }
  // Split 0 owns two packets and split 1 none, so split 2 starts at packet 2.
  const std::vector<PlanePacket> third(packets.begin() + 2, packets.end());
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(SamePlane(PacketPlane(third, i), Plane(0, -1, 0, 20.0f + float(i))));
    EXPECT_EQ(third[0].absY[i], 1.0f);
    EXPECT_EQ(third[0].absX[i], 0.0f);
  }
}

// A light at the origin looking down -z at a receiver box in front of it.
void PointLightOverBox(CullingViewFixture& fixture, int32_t receiverPlanes) {
  const float min[3] = {-1.0f, -1.0f, -10.0f};
  const float max[3] = {1.0f, 1.0f, -8.0f};
  std::vector<CullingPlane> box = BoxPlanes(min, max);
  // The plane at index 5 is the near face, z <= -8. Passing 5 drops it and leaves the five planes
  // that keep the light.
  box.resize(size_t(receiverPlanes));
  fixture.View().viewKind = kLightView;
  const float forward[3] = {0.0f, 0.0f, -1.0f};
  const float position[3] = {0.0f, 0.0f, 0.0f};
  LookAlong(fixture.View(), forward, position);
  fixture.AddSplit(NumberedPlanes(5, 10.0f), true);
  fixture.SetReceiverPlanes(box);
}

TEST_F(KERNLIB_SUITE(SetupViewCulling), PointLightCastersAreTheFacingPlanesAndTheSilhouette) {
  CullingViewFixture fixture;
  PointLightOverBox(fixture, 6);
  fixture.Run(&SetupViewCulling);
  // The light sees the box's near face (z = -8) from outside it: the other
  // five faces keep the light, the near face does not.
  const std::vector<CullingPlane> casters = fixture.CasterPlanes();
  ASSERT_EQ(casters.size(), 5u + 4u);
  const float min[3] = {-1.0f, -1.0f, -10.0f};
  const float max[3] = {1.0f, 1.0f, -8.0f};
  const std::vector<CullingPlane> box = BoxPlanes(min, max);
  int32_t c = 0;
  for (int32_t i = 0; i < 6; ++i) {
    // Plane 5 gives 0 - 8 = -8 at the origin, so it does not keep the light. The others give 1 or
    // 10 there and are expected first, in receiver order.
    if (i == 5) continue;
    EXPECT_TRUE(SamePlane(casters[c++], box[i])) << i;
  }
  // The edge planes of the near face pass through the light and the near
  // face's edges: they keep the light, the box and the pyramid between.
  for (int32_t e = 5; e < 9; ++e) {
    const CullingPlane& plane = casters[e];
    const float length =
        std::sqrt(plane.normal[0] * plane.normal[0] + plane.normal[1] * plane.normal[1] +
                  plane.normal[2] * plane.normal[2]);
    EXPECT_NEAR(length, 1.0f, 1e-6f);
    EXPECT_NEAR(plane.distance, 0.0f, 1e-6f);
    // The box centre is (0, 0, -9), so the x and y terms vanish.
    const float keepsCentre = plane.normal[2] * -9.0f + plane.distance;
    EXPECT_GT(keepsCentre, 0.0f);
  }
  // A light view packs the casters into every split (no receiver spheres
  // with one split): 5 + 9 planes in 4 packets, the last repeating plane 14.
  EXPECT_EQ(fixture.PacketCounts(), (std::vector<uint32_t>{4}));
  const std::vector<PlanePacket> packets = fixture.PacketItems();
  ASSERT_EQ(packets.size(), 4u);
  for (int32_t i = 0; i < 16; ++i) {
    // Lanes 0 to 4 hold the split's own planes and lanes 5 to 13 the nine casters; lanes 14 and 15
    // repeat casters[8].
    const CullingPlane want =
        i < 5 ? Plane(0, -1, 0, 10.0f + float(i)) : casters[i < 14 ? i - 5 : 8];
    EXPECT_TRUE(SamePlane(PacketPlane(packets, i), want)) << i;
  }
}

TEST_F(KERNLIB_SUITE(SetupViewCulling), FiveReceiverPlanesOrOneSideFacingGiveNoEdges) {
  {
    CullingViewFixture fixture;
    PointLightOverBox(fixture, 5);
    fixture.Run(&SetupViewCulling);
    EXPECT_EQ(fixture.Casters().count, 5);
  }
  {
    // Every plane keeps the light: all face it.
    CullingViewFixture fixture;
    PointLightOverBox(fixture, 6);
    const float min[3] = {-1.0f, -1.0f, -1.0f};
    const float max[3] = {1.0f, 1.0f, 1.0f};
    // Five is the number of planes PointLightOverBox gave its split, so the cut comes before the
    // second receiver set is added.
    fixture.Planes().resize(5);
    fixture.SetReceiverPlanes(BoxPlanes(min, max));
    fixture.Run(&SetupViewCulling);
    EXPECT_EQ(fixture.Casters().count, 6);
  }
  {
    // None keeps the light: no caster planes at all.
    CullingViewFixture fixture;
    PointLightOverBox(fixture, 6);
    const float min[3] = {-1.0f, -1.0f, -1.0f};
    const float max[3] = {1.0f, 1.0f, 1.0f};
    std::vector<CullingPlane> inverted = BoxPlanes(min, max);
    for (CullingPlane& plane : inverted) {
      // Negating the normal and the distance together swaps the kept side: x + 1 >= 0 becomes -x -
      // 1 >= 0, which is -1 at the light.
      for (float& n : plane.normal) n = -n;
      plane.distance = -plane.distance;
    }
    fixture.Planes().resize(5);
    fixture.SetReceiverPlanes(inverted);
    fixture.Run(&SetupViewCulling);
    EXPECT_EQ(fixture.Casters().count, 0);
  }
}

TEST_F(KERNLIB_SUITE(SetupViewCulling), SpheresOnlyForSeveralSplitsAllWithARadius) {
  CullingViewFixture fixture;
  fixture.View().viewKind = kLightView;
  // A light rotated a quarter turn about y: X = (0, 0, -1), F = (1, 0, 0).
  float* m = fixture.View().lightMatrix;
  m[0] = 0.0f, m[2] = -1.0f, m[8] = 1.0f, m[10] = 0.0f;
  const float min[3] = {-1.0f, -1.0f, -1.0f};
  const float max[3] = {1.0f, 1.0f, 1.0f};
  for (int32_t i = 0; i < 3; ++i) {
    CullingSplitRecord& split = fixture.AddSplit(NumberedPlanes(i + 1, 10.0f));
    split.sphereCentre[0] = 1.0f + float(i);
    split.sphereCentre[1] = 2.0f;
    split.sphereCentre[2] = 3.0f;
    split.sphereRadius = 4.0f + float(i);
    split.sphereFactor = 0.5f;
  }
  fixture.SetReceiverPlanes(BoxPlanes(min, max));
  fixture.Run(&SetupViewCulling);

  const std::vector<ReceiverSphere> spheres = fixture.ReceiverSpheres();
  ASSERT_EQ(spheres.size(), 3u);
  EXPECT_EQ(fixture.Spheres().spheres->capacity, 4);
  for (int32_t i = 0; i < 3; ++i) {
    // The centre is expressed in the light's axes by dot products. For split 0, (1, 2, 3) gives X:
    // -3, Y: 2, F: 1; moving the centre along world x therefore changes just the third component.
    EXPECT_EQ(spheres[i].centre[0], -3.0f);
    EXPECT_EQ(spheres[i].centre[1], 2.0f);
    EXPECT_EQ(spheres[i].centre[2], 1.0f + float(i));
    EXPECT_EQ(spheres[i].radius, 4.0f + float(i));
    EXPECT_EQ(spheres[i].factor, 0.5f);
  }
  // The light's axes are the columns: X = (0, 0, -1) reads down column 0 and F = (1, 0, 0) down
  // column 2.
  const float rows[3][3] = {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};
  for (int32_t r = 0; r < 3; ++r) {
    for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(fixture.Spheres().rotation.rows[r][c], rows[r][c]);
  }
  EXPECT_EQ(fixture.Spheres().zero, 0u);
  // With spheres the splits hold only their own planes, yet the packet list
  // keeps the length the casters would have needed.
  EXPECT_EQ(fixture.PacketCounts(), (std::vector<uint32_t>{1, 1, 1}));
  const int32_t casters = fixture.Casters().count;
  // The splits own 1, 2 and 3 planes, and the 3 that rounds up is already added in. With six
  // casters, for instance, this would be 2 + 2 + 3 = 7 packets, although the splits use three.
  EXPECT_EQ(fixture.Packets().packets->length,
            (casters + 4) / 4 + (casters + 5) / 4 + (casters + 6) / 4);

  // A split without a radius: no spheres, the casters go into every split.
  fixture.Splits()[1].sphereRadius = 0.0f;
  fixture.Run(&SetupViewCulling);
  EXPECT_EQ(fixture.ReceiverSpheres().size(), 0u);
  EXPECT_EQ(fixture.Spheres().rotation.rows[2][0], -1.0f);
  EXPECT_EQ(fixture.PacketCounts()[0], uint32_t((fixture.Casters().count + 1 + 3) / 4));
}

// The culling job tests eight splits: a larger count (an unsigned word from
// the engine, read as negative from 2^31 on) sets up those eight.
TEST_F(KERNLIB_SUITE(SetupViewCulling), SplitCountsPastEightSetUpEightSplits) {
  CullingViewFixture fixture;
  fixture.View().viewKind = kLightView;
  for (int32_t i = 0; i < 8; ++i) {
    CullingSplitRecord& split = fixture.AddSplit(NumberedPlanes(1 + i % 5, 10.0f * float(i)));
    split.sphereCentre[0] = float(i);
    split.sphereRadius = 1.0f + float(i);
    split.sphereFactor = 0.25f;
  }
  const float min[3] = {-1.0f, -1.0f, -1.0f};
  const float max[3] = {1.0f, 1.0f, 1.0f};
  fixture.SetReceiverPlanes(BoxPlanes(min, max));
  fixture.Run(&SetupViewCulling);
  // The run with exactly eight splits is the reference for the larger counts below.
  const std::vector<uint32_t> counts = fixture.PacketCounts();
  ASSERT_EQ(counts.size(), 8u);
  const std::vector<ReceiverSphere> spheres = fixture.ReceiverSpheres();
  ASSERT_EQ(spheres.size(), 8u);
  const std::vector<PlanePacket> packets = fixture.PacketItems();

  for (const uint32_t count : {9u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    // Only the count changes; the eight records stay as they are. Read as signed, the three values
    // are 9, the lowest 32-bit integer and -1.
    fixture.SetSplitCount(count);
    fixture.Run(&SetupViewCulling);
    EXPECT_EQ(fixture.PacketCounts(), counts);
    const std::vector<ReceiverSphere> got = fixture.ReceiverSpheres();
    ASSERT_EQ(got.size(), spheres.size());
    // A bytewise match is stricter than comparing floats, since even the sign of a zero counts.
    // The size assertion before it keeps the comparison within both arrays.
    EXPECT_EQ(0, std::memcmp(got.data(), spheres.data(), got.size() * sizeof(ReceiverSphere)));
    const std::vector<PlanePacket> gotPackets = fixture.PacketItems();
    ASSERT_EQ(gotPackets.size(), packets.size());
    EXPECT_EQ(0, std::memcmp(gotPackets.data(), packets.data(), packets.size() * sizeof(PlanePacket)));
  }
}

TEST_F(KERNLIB_SUITE(SetupViewCulling), ScalesFromTheOrthographicSizeOrTheFieldOfView) {
  CullingViewFixture fixture;
  fixture.AddSplit(NumberedPlanes(1, 0.0f));
  fixture.View().orthographic = 1;
  fixture.View().orthographicSize = 5.0f;
  fixture.View().pixelHeight = 100;
  EXPECT_EQ(fixture.Run(&SetupViewCulling, 2.0f, 50.0f), 5.0f);
  EXPECT_EQ(fixture.LodScale(), 5.0f);
  EXPECT_EQ(fixture.PixelSizeFactor(), 5.0f);

  fixture.View().orthographic = 0;
  fixture.View().verticalFieldOfViewDegrees = 60.0f;
  // The tangent is taken in double and rounded to float before it is doubled. The exact comparison
  // below depends on that order and on this constant; another rounding could change the last bit.
  const float span = float(std::tan(60.0 * 0.017453292 * 0.5));
  // The view height at distance 1 is 2 tan 30° = 1.1547, and dividing by the bias of 0.5 gives
  // about 2.309.
  EXPECT_EQ(fixture.Run(&SetupViewCulling, 0.5f, 1.0f), (span + span) / 0.5f);
  EXPECT_NEAR(fixture.LodScale(), 4.0 * 0.57735026919, 1e-6);  // 4 tan 30°

  // A zero bias or pixel height passes infinities on.
  fixture.View().pixelHeight = 0;
  EXPECT_TRUE(std::isinf(fixture.Run(&SetupViewCulling, 0.0f, 1.0f)));
  EXPECT_TRUE(std::isinf(fixture.PixelSizeFactor()));
}

// Whether a point can shadow the box lit along `forward`: the ray from it
// along the light meets the box.
bool RayMeetsBox(const float p[3], const float forward[3], const float min[3], const float max[3]) {
  // Starting at 0 makes this a ray and not a line, so a box behind the point is a miss. With
  // forward -z and a box from -1 to 1, a point at z = 5 gives 4 <= 6, a hit; one at z = -5 leaves
  // at -4, before 0, a miss.
  double enter = 0.0;
  double leave = INFINITY;
  for (int32_t axis = 0; axis < 3; ++axis) {
    // A ray parallel to this pair of faces stays inside or outside them for its whole length.
    // Handling it here also avoids 0 / 0 for a point lying on a face.
    if (forward[axis] == 0.0f) {
      if (p[axis] < min[axis] || p[axis] > max[axis]) return false;
      continue;
    }
    double t0 = (double(min[axis]) - p[axis]) / forward[axis];
    double t1 = (double(max[axis]) - p[axis]) / forward[axis];
    // A negative direction component reaches the max face first, so the two distances have to be
    // put in order.
    if (t0 > t1) std::swap(t0, t1);
    enter = std::max(enter, t0);
    leave = std::min(leave, t1);
  }
  return enter <= leave;
}

TEST_F(KERNLIB_SUITE(SetupViewCulling),
       DirectionalCastersAcceptTheReceiverBoxSweptTowardsTheLight) {
  // The fixed seed repeats the same scenes on each run with a given standard library.
  std::mt19937 random(17);
  std::uniform_real_distribution<float> coordinate(-6.0f, 6.0f);
  std::uniform_real_distribution<float> direction(-1.0f, 1.0f);
  int32_t checked = 0;
  for (int32_t scene = 0; scene < 40; ++scene) {
    float min[3];
    float max[3];
    float forward[3];
    for (int32_t axis = 0; axis < 3; ++axis) {
      const float a = coordinate(random) * 0.5f;
      const float b = coordinate(random) * 0.5f;
      // The padding keeps the box at least about 0.2 wide on each axis, so it cannot collapse to a
      // flat one.
      min[axis] = std::min(a, b) - 0.1f;
      max[axis] = std::max(a, b) + 0.1f;
      forward[axis] = direction(random);
    }
    const float length =
        std::sqrt(forward[0] * forward[0] + forward[1] * forward[1] + forward[2] * forward[2]);
    for (float& f : forward) f /= length;
    CullingViewFixture fixture;
    fixture.View().viewKind = kLightView;
    // The position lies far outside the box, so a result that depended on it would disagree with
    // RayMeetsBox, which takes no position.
    const float position[3] = {100.0f, 100.0f, 100.0f};  // a directional light has none
    LookAlong(fixture.View(), forward, position);
    fixture.AddSplit({});
    fixture.SetReceiverPlanes(BoxPlanes(min, max));
    fixture.Run(&SetupViewCulling);
    const std::vector<CullingPlane> casters = fixture.CasterPlanes();
    // With no zero component in the direction, three box faces look towards the light and drop
    // out, three remain, and the outline seen from the light is a hexagon with six edges.
    ASSERT_EQ(casters.size(), 3u + 6u) << scene;
    for (int32_t point = 0; point < 500; ++point) {
      const float p[3] = {coordinate(random), coordinate(random), coordinate(random)};
      float nearest = INFINITY;
      for (const CullingPlane& plane : casters) {
        // The smallest plane value decides: the point is inside the swept volume when even that
        // one is not negative.
        nearest = std::min(nearest, plane.normal[0] * p[0] + plane.normal[1] * p[1] +
                                        plane.normal[2] * p[2] + plane.distance);
      }
      if (std::fabs(nearest) < 1e-3f) continue;  // too close to a plane to tell
      ++checked;
      EXPECT_EQ(nearest >= 0.0f, RayMeetsBox(p, forward, min, max))
          << scene << ": " << p[0] << " " << p[1] << " " << p[2];
    }
  }
  // There are 40 * 500 = 20000 points, so fewer than 1000 may be skipped; otherwise the test could
  // pass with little compared.
  EXPECT_GT(checked, 19000);
}

}  // namespace
KERNLIB_ISA_END
