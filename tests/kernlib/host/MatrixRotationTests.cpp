// The engine host's Matrix4x4::GetRotation_Injected: the quaternion it gives
// rotates vectors as the matrix does, in every branch of the conversion.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "tests/support/EngineHost/EngineHost.h"
#include "tests/support/EngineHost/MatrixRotation.h"

namespace korvo::test {
namespace {

// Doubles keep the rounding of the test's own arithmetic far below the 1e-5 tolerance.
struct Vector {
  double x, y, z;
};

// The rotation matrix (column-major 4x4) of the unit quaternion q.
void MatrixOf(const double* q, float* m) {
  // Components are ordered x, y, z, w, so {0, 0, 0, 1} is the identity. The formulas hold only for
  // unit length.
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                          {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                          {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  for (int c = 0; c < 4; ++c) {
    // r is indexed by row first and m by column first, so r[0][1] goes to m[4]. Outside the 3x3
    // corner the identity's values are stored.
    for (int row = 0; row < 4; ++row)
      m[4 * c + row] = c < 3 && row < 3 ? float(r[row][c]) : float(c == row);
  }
  m[12] = 5.0f;  // a translation changes nothing
}

// Needs a unit quaternion. With z = w = 0.7071, (1, 0, 0) gives t = (0, 0.7071, 0) and t2 = (-0.5,
// 0, 0), hence (0, 1, 0).
Vector Rotate(const float* q, Vector v) {
  // v + 2 w (q x v) + 2 q x (q x v)
  const Vector u{q[0], q[1], q[2]};
  auto cross = [](Vector a, Vector b) {
    return Vector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  };
  const Vector t = cross(u, v);
  const Vector t2 = cross(u, t);
  return {v.x + 2 * q[3] * t.x + 2 * t2.x, v.y + 2 * q[3] * t.y + 2 * t2.y,
          v.z + 2 * q[3] * t.z + 2 * t2.z};
}

TEST(EngineHostRotation, QuaternionRotatesAsTheMatrixDoes) {
  std::mt19937 random(8);
  std::normal_distribution<double> normal;
  // The three half turns have w = 0 and a trace of -1, so the conversion cannot divide by w; each
  // has a different largest component.
  std::vector<std::array<double, 4>> rotations = {
      {0, 0, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0.70710678, 0, 0, 0.70710678}};
  for (int i = 0; i < 200; ++i) {
    std::array<double, 4> q{normal(random), normal(random), normal(random), normal(random)};
    const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& c : q) c /= length;
    rotations.push_back(q);
  }
  EngineHost host;
  using Function = void (*)(const float*, float*);
  const auto rotation = reinterpret_cast<Function>(
      EngineHost::Resolve("KorvoEngine.Matrix4x4::GetRotation_Injected"));
  ASSERT_NE(rotation, nullptr);
  for (const auto& q : rotations) {
    float m[16];
    MatrixOf(q.data(), m);
    // Four nines are far from unit length, so a function that writes nothing fails.
    float result[4] = {9, 9, 9, 9};
    rotation(m, result);
    EXPECT_NEAR(result[0] * result[0] + result[1] * result[1] + result[2] * result[2] +
                    result[3] * result[3],
                1.0, 1e-5);
    // Rotated vectors are compared because q and -q are the same rotation. Three axes determine
    // the whole matrix.
    for (const Vector v : {Vector{1, 0, 0}, Vector{0, 1, 0}, Vector{0, 0, 1}}) {
      const Vector rotated = Rotate(result, v);
      const Vector expected{m[0] * v.x + m[4] * v.y + m[8] * v.z,
                            m[1] * v.x + m[5] * v.y + m[9] * v.z,
                            m[2] * v.x + m[6] * v.y + m[10] * v.z};
      EXPECT_NEAR(rotated.x, expected.x, 1e-5);
      EXPECT_NEAR(rotated.y, expected.y, 1e-5);
      EXPECT_NEAR(rotated.z, expected.z, 1e-5);
    }
  }
}

}  // namespace
}  // namespace korvo::test
