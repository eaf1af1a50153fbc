#pragma once

#include "kernlib/rendering/InstanceDataStore.h"
#include "kernlib/runtime/KernelMath.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// A 4x4 matrix stored column by column: columns X, Y, Z and translation T.
struct Matrix4x4 {
  float m[16];
  float At(int row, int column) const { return m[4 * column + row]; }
};
static_assert(sizeof(Matrix4x4) == 64, "engine layout");

// The box `local` moved by `matrix`: the centre transformed as a point, the
// extents by the absolute values of the 3x3 part. The sums run in a fixed
// order, so both sets round alike.
inline InstanceBounds TransformBox(const Matrix4x4& matrix, const InstanceBounds& local) {
  InstanceBounds world;
  for (int r = 0; r < 3; ++r) {
    world.centre[r] = ((matrix.At(r, 0) * local.centre[0] + matrix.At(r, 1) * local.centre[1]) +
                       matrix.At(r, 2) * local.centre[2]) +
                      matrix.At(r, 3);
    world.extents[r] = (math::Abs(matrix.At(r, 0)) * local.extents[0] +
                        math::Abs(matrix.At(r, 1)) * local.extents[1]) +
                       math::Abs(matrix.At(r, 2)) * local.extents[2];
  }
  return world;
}

// det(X, Y, Z) = X . (Y x Z).
inline float Determinant3x3(const Matrix4x4& matrix) {
  const float* x = &matrix.m[0];
  const float* y = &matrix.m[4];
  const float* z = &matrix.m[8];
  return (x[0] * (y[1] * z[2] - y[2] * z[1]) + x[1] * (y[2] * z[0] - y[0] * z[2])) +
         x[2] * (y[0] * z[1] - y[1] * z[0]);
}

KERNLIB_ISA_END
