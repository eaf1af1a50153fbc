#pragma once

#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// Three floats of an engine record, with the products the culling code
// forms in one fixed order (both sets must round alike).
struct Vector3 {
  float x, y, z;
};

inline Vector3 Load3(const float* v) { return {v[0], v[1], v[2]}; }
inline float Dot(Vector3 a, Vector3 b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
inline Vector3 Cross(Vector3 a, Vector3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

KERNLIB_ISA_END
