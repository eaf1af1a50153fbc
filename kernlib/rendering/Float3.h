#pragma once

#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// Three floats of an engine record, with the products formed in one fixed
// order (both sets must round alike).
struct Float3 {
  float x;
  float y;
  float z;
};

inline Float3 Load3(const float* v) { return {v[0], v[1], v[2]}; }
inline Float3 operator+(Float3 a, Float3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Float3 operator-(Float3 a, Float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Float3 operator*(float s, Float3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline float Dot(Float3 a, Float3 b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
inline Float3 Cross(Float3 a, Float3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

KERNLIB_ISA_END
