#pragma once

#include <cstdint>

#include "kernlib/rendering/Float3.h"
#include "kernlib/rendering/LightBinningRecords.h"
#include "kernlib/runtime/KernelMath.h"
#include "kernlib/runtime/frame/HostFunctions.h"
#include "kernlib/runtime/frame/Isa.h"

// Small vector geometry of the light binning kernels: points and directions
// in view space, column-major 4x4 matrices, quaternion rotation, and the
// equation of angles on a circle.
KERNLIB_ISA_BEGIN

constexpr float kLargestFloat = 3.4028235e38f;

inline float Length(Float3 a) { return math::Sqrt(Dot(a, a)); }
inline Float3 Normalize(Float3 a) {
  const float length = Length(a);
  return {a.x / length, a.y / length, a.z / length};
}

// Column c, row r of a column-major matrix is m[4 * c + r].
inline Float3 TransformPoint(const float* m, Float3 p) {
  return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
          m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
          m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}
inline Float3 TransformDirection(const float* m, Float3 d) {
  return {m[0] * d.x + m[4] * d.y + m[8] * d.z, m[1] * d.x + m[5] * d.y + m[9] * d.z,
          m[2] * d.x + m[6] * d.y + m[10] * d.z};
}
inline Float3 MatrixColumn(const float* m, int32_t column) {
  return {m[4 * column], m[4 * column + 1], m[4 * column + 2]};
}

// o rotated by the unit quaternion (x, y, z, w): o + w t + q x t with
// t = 2 (q x o).
inline Float3 Rotate(const float* quaternion, Float3 o) {
  const Float3 q{quaternion[0], quaternion[1], quaternion[2]};
  const Float3 t = 2.0f * Cross(q, o);
  return o + quaternion[3] * t + Cross(q, t);
}

// A probe box's rotation: none, or the engine's quaternion of (a copy of) the
// probe's matrix.
inline void ProbeRotation(const ReflectionProbeRecord& probe, bool rotated, float* quaternion) {
  quaternion[0] = quaternion[1] = quaternion[2] = 0.0f;
  quaternion[3] = rotated ? 0.0f : 1.0f;
  if (!rotated) return;
  float matrix[16];
  __builtin_memcpy(matrix, probe.rotation, sizeof(matrix));
  MatrixGetRotation(matrix, quaternion);
}

// Depth-positive view coordinates (x, y, depth) of a world point: view space
// looks along negative z.
inline Float3 ToDepthPositive(Float3 view) { return {view.x, view.y, -view.z}; }

// Minimum and maximum that keep `kept` when the other operand is NaN.
inline float MinKeeping(float kept, float other) { return other < kept ? other : kept; }
inline float MaxKeeping(float kept, float other) { return other > kept ? other : kept; }

// A unit vector perpendicular to the unit vector `axis`.
inline Float3 AnyPerpendicular(Float3 axis) {
  const Float3 helper =
      math::Abs(axis.x) < 0.57735f ? Float3{1.0f, 0.0f, 0.0f} : Float3{0.0f, 1.0f, 0.0f};
  return Normalize(Cross(axis, helper));
}

// The angles t with a cos t + b sin t + k = 0, as (cos t, sin t) pairs;
// returns how many (0 or 2). A tangent case a hair short of a solution, as
// rounding leaves it, still gives its double root.
inline int32_t SolveUnitCircle(float a, float b, float k, float* cosines, float* sines) {
  const float radius2 = a * a + b * b;
  if (!(radius2 > 0.0f)) return 0;
  float excess = radius2 - k * k;
  if (!(excess >= -1e-5f * radius2)) return 0;
  if (excess < 0.0f) excess = 0.0f;
  const float root = math::Sqrt(excess);
  for (int32_t i = 0; i < 2; ++i) {
    const float sign = i == 0 ? -1.0f : 1.0f;
    const float c = (-k * a - sign * root * b) / radius2;
    const float s = (-k * b + sign * root * a) / radius2;
    const float length = math::Sqrt(c * c + s * s);
    cosines[i] = c / length;
    sines[i] = s / length;
  }
  return 2;
}

KERNLIB_ISA_END
