/*
 * Copies engine transforms into per-item arrays and rebuilds the derived matrices and bounding
 * sphere of those that changed. The job entry picks its share of sorted indices, by work stealing
 * or from a fixed range, and hands each to a tracker. The tracker maps the sorted index to the
 * item's own index, refreshes the stored position, rotation and scale, and stops there if nothing
 * moved and the item is not dirty. Otherwise the world matrix is built first, since the other
 * results derive from it.
 */
#include "kernlib/rendering/TrackTransformChangesJob.h"

#include "kernlib/runtime/KernelMath.h"
#include "kernlib/runtime/frame/HostFunctions.h"
#include "kernlib/runtime/frame/LibraryStatics.h"

KERNLIB_ISA_BEGIN
namespace {

constexpr int64_t kAccessEntryBytes = 16;
// JobRangeRecord: the per-job-index {begin, end} pairs.
constexpr int64_t kJobIndexRangesOffset = 16;

struct Vector4 {
  float v[4];
};

Vector4 Add(const Vector4& a, const Vector4& b) {
  return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
}
Vector4 Subtract(const Vector4& a, const Vector4& b) {
  return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}};
}
Vector4 Scale(const Vector4& a, float s) { return {{a.v[0] * s, a.v[1] * s, a.v[2] * s, a.v[3] * s}}; }
float Length(const Vector4& a) {
  return math::Sqrt(a.v[0] * a.v[0] + a.v[1] * a.v[1] + a.v[2] * a.v[2] + a.v[3] * a.v[3]);
}

// Column-major.
struct Matrix4 {
  Vector4 c[4];
};

Matrix4 Load(const float* m) {
  Matrix4 out;
  __builtin_memcpy(&out, m, sizeof(out));
  return out;
}
void Store(const Matrix4& m, float* out) { __builtin_memcpy(out, &m, sizeof(m)); }

// m applied to the direction (x, y, z).
Vector4 Apply3(const Matrix4& m, const Vector4& x) {
  return Add(Add(Scale(m.c[0], x.v[0]), Scale(m.c[1], x.v[1])), Scale(m.c[2], x.v[2]));
}
Vector4 Apply(const Matrix4& m, const Vector4& x) { return Add(Apply3(m, x), Scale(m.c[3], x.v[3])); }

struct Quaternion {
  float x, y, z, w;
};

// a then b: the Hamilton product a * b.
Quaternion Multiply(const Quaternion& a, const Quaternion& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// The rotation's three columns (w 0) and (0, 0, 0, 1).
Matrix4 RotationOf(const Quaternion& q) {
  // The formula holds for a unit quaternion; any other length would add scaling or distortion to
  // the columns.
  const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
  Matrix4 m;
  m.c[0] = {{1.0f - 2.0f * (yy + zz), 2.0f * (xy + wz), 2.0f * (xz - wy), 0.0f}};
  m.c[1] = {{2.0f * (xy - wz), 1.0f - 2.0f * (xx + zz), 2.0f * (yz + wx), 0.0f}};
  m.c[2] = {{2.0f * (xz + wy), 2.0f * (yz - wx), 1.0f - 2.0f * (xx + yy), 0.0f}};
  m.c[3] = {{0.0f, 0.0f, 0.0f, 1.0f}};
  return m;
}

Quaternion BaseRotation() {
  const float* r = gLibraryStatics.transformRotation;
  return {r[0], r[1], r[2], r[3]};
}

float SquaredDifference(const float* a, const float* b, int count) {
  float sum = 0.0f;
  for (int k = 0; k < count; ++k) {
    const float d = a[k] - b[k];
    sum = sum + d * d;
  }
  return sum;
}

// Centre and radius of the unit box [-0.5, 0.5]^3 under m. The radius is
// the longest of the box's four half-diagonals, so that a sheared box stays
// inside; for orthogonal columns all four have one length.
void BoundingSphereOf(const Matrix4& m, float* sphere) {
  const float signs[4][3] = {{1, 1, 1}, {1, 1, -1}, {1, -1, 1}, {-1, 1, 1}};
  float radius = 0.0f;
  for (int k = 0; k < 4; ++k) {
    // Opposite corners share a diagonal, so four sign patterns cover all eight. Columns (1, 0, 0),
    // (1, 1, 0), (0, 0, 1) give (2, 1, 1) for the first pattern, a radius of about 1.22, but only
    // about 0.71 for the last.
    const Vector4 diagonal =
        Add(Add(Scale(m.c[0], signs[k][0]), Scale(m.c[1], signs[k][1])), Scale(m.c[2], signs[k][2]));
    const Vector4 half = Scale(diagonal, 0.5f);
    const Vector4 low = Subtract(m.c[3], half);
    const Vector4 high = Add(m.c[3], half);
    const float r = Length(Subtract(high, low)) / 2.0f;
    // The midpoint of every diagonal is the translation column, so the centre is taken once.
    if (k == 0) {
      const Vector4 centre = Scale(Add(low, high), 0.5f);
      sphere[0] = centre.v[0];
      sphere[1] = centre.v[1];
      sphere[2] = centre.v[2];
    }
    if (k == 0 || r > radius) radius = r;
  }
  sphere[3] = radius;
}

// Works on one job's share of the transforms. Results are written at the item's index without
// locking, so two sorted indices must not map to the same item while jobs run in parallel.
class TransformTracker {
 public:
  TransformTracker(const TrackTransformData& data, uint64_t transformArray)
      : data_(data),
        sortedToUser_(GetSortedToUserIndex(transformArray)),
        access_(static_cast<const uint8_t*>(GetSortedTransformAccess(transformArray))) {}

  void Track(int32_t sorted) {
    const int32_t u = sortedToUser_[sorted];
    // Access entries follow the sorted order, while the data arrays below are indexed by u.
    const void* entry = access_ + sorted * kAccessEntryBytes;
    float* position = data_.positions + int64_t(u) * 3;
    float* rotation = data_.rotations + int64_t(u) * 4;
    float* scale = data_.scales + int64_t(u) * 3;
    float latest[4];
    // All three refreshes run before the test below, so a change in one value never keeps another
    // from being stored.
    const bool moved = Refresh(entry, &GetTransformPosition, position, 3, true, latest, data_.threshold);
    const bool turned = Refresh(entry, &GetTransformRotation, rotation, 4, true, latest, data_.threshold);
    // Copied now because the scale refresh overwrites latest. It holds the rotation just read even
    // when that stayed within the threshold.
    const Quaternion current = {latest[0], latest[1], latest[2], latest[3]};
    const bool scaled = Refresh(entry, &GetTransformLocalScale, scale, 3, false, latest, data_.threshold);
    if (!scaled && !moved && !turned && (data_.dirty[u] & 1) == 0) return;

    Matrix4 world;
    if (data_.modes[u] == kEngineMatrixMode) {
      float engine[16] = {};
      GetTransformLocalToWorld(entry, engine);
      const Matrix4 localToWorld = Load(engine);
      const Matrix4 base = RotationOf(BaseRotation());
      // The base rotation acts first, then the engine's matrix, whose scale and shear therefore
      // stay in the result.
      for (int c = 0; c < 3; ++c) world.c[c] = Apply3(localToWorld, base.c[c]);
      world.c[3] = localToWorld.c[3];
    } else {
      // The base rotation acts first here too. Scale is left out of this matrix, so a scale change
      // only triggers the rebuild.
      world = RotationOf(Multiply(current, BaseRotation()));
      world.c[3] = {{position[0], position[1], position[2], 1.0f}};
    }
    // Only the stored copy has its columns exchanged; the product below uses world as built.
    Matrix4 exchanged = world;
    exchanged.c[1] = world.c[2];
    exchanged.c[2] = world.c[1];
    Store(exchanged, data_.trs + int64_t(u) * 16);

    const Matrix4 input = Load(data_.inputs + int64_t(u) * 16);
    Matrix4 product;
    for (int c = 0; c < 4; ++c) product.c[c] = Apply(world, input.c[c]);
    Store(product, data_.products + int64_t(u) * 16);
    BoundingSphereOf(product, data_.spheres + int64_t(u) * 4);
    // Clears the whole byte, not just bit 0, once all results are stored.
    data_.dirty[u] = 0;
  }

 private:
  using Read = void (*)(const void*, float*);

  // Compares the engine's value with the stored one and stores it when it
  // moved past the threshold (read once more, as the engine's own job does
  // for position and rotation); true when it did. `latest` receives the
  // last value read.
  static bool Refresh(const void* entry, Read read, float* stored, int count, bool readAgain, float* latest,
                      float threshold) {
    // Clearing first means that an element the read leaves unwritten is zero, not a remnant of the
    // previous value.
    for (int k = 0; k < 4; ++k) latest[k] = 0.0f;
    read(entry, latest);
    // The comparison is with the last stored value, so slow drift adds up. With threshold 0.01, a
    // move of 0.06 gives 0.0036 and is ignored, but a second one gives 0.0144 and is stored. A NaN
    // difference counts as no change.
    if (!(SquaredDifference(latest, stored, count) > threshold)) return false;
    if (readAgain) {
      for (int k = 0; k < 4; ++k) latest[k] = 0.0f;
      read(entry, latest);
    }
    __builtin_memcpy(stored, latest, sizeof(float) * count);
    return true;
  }

  // Held by reference, so the job data must outlive the tracker.
  const TrackTransformData& data_;
  const int32_t* sortedToUser_;
  const uint8_t* access_;
};

}  // namespace

void TrackTransformChangesJob(void* jobData, void* auxiliary, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const TrackTransformData*>(jobData);
  const auto& array = *static_cast<const TransformArrayRef*>(auxiliary);
  TransformTracker tracker(data, array.transformArray);
  int32_t begin = 0;
  int32_t end = 0;
  if (array.mode == kStealRanges) {
    // Keeps asking for ranges until none is left, so one job may process several.
    while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
      for (int32_t s = begin; s < end; ++s) tracker.Track(s);
    }
    return;
  }
  const int32_t* pairs;
  // The pointer to the pairs is read from the record's raw bytes. Job index 2 then runs from
  // pairs[4] up to, but not including, pairs[5]; equal values mean no work.
  __builtin_memcpy(&pairs, reinterpret_cast<const uint8_t*>(ranges) + kJobIndexRangesOffset, sizeof(pairs));
  for (int32_t s = pairs[2 * int64_t(jobIndex)]; s < pairs[2 * int64_t(jobIndex) + 1]; ++s) tracker.Track(s);
}
KERNLIB_KERNEL_ENTRY(TrackTransformChangesJob)

KERNLIB_ISA_END
