#include "tests/support/EngineHost/MatrixRotation.h"

#include <cmath>

namespace korvo::test {

void MatrixGetRotation(const float* matrix, float* quaternion) {
  // Element (row r, column c) is matrix[4 * c + r].
  auto m = [matrix](int r, int c) { return double(matrix[4 * c + r]); };
  const double trace = m(0, 0) + m(1, 1) + m(2, 2);
  double x, y, z, w;
  // From the largest of the four diagonal combinations, so nothing divides
  // by a small number.
  if (trace > 0.0) {
    const double s = 2.0 * std::sqrt(trace + 1.0);
    w = 0.25 * s;
    x = (m(2, 1) - m(1, 2)) / s;
    y = (m(0, 2) - m(2, 0)) / s;
    z = (m(1, 0) - m(0, 1)) / s;
  } else if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
    const double s = 2.0 * std::sqrt(1.0 + m(0, 0) - m(1, 1) - m(2, 2));
    w = (m(2, 1) - m(1, 2)) / s;
    x = 0.25 * s;
    y = (m(0, 1) + m(1, 0)) / s;
    z = (m(0, 2) + m(2, 0)) / s;
  } else if (m(1, 1) > m(2, 2)) {
    const double s = 2.0 * std::sqrt(1.0 + m(1, 1) - m(0, 0) - m(2, 2));
    w = (m(0, 2) - m(2, 0)) / s;
    x = (m(0, 1) + m(1, 0)) / s;
    y = 0.25 * s;
    z = (m(1, 2) + m(2, 1)) / s;
  } else {
    const double s = 2.0 * std::sqrt(1.0 + m(2, 2) - m(0, 0) - m(1, 1));
    w = (m(1, 0) - m(0, 1)) / s;
    x = (m(0, 2) + m(2, 0)) / s;
    y = (m(1, 2) + m(2, 1)) / s;
    z = 0.25 * s;
  }
  quaternion[0] = float(x);
  quaternion[1] = float(y);
  quaternion[2] = float(z);
  quaternion[3] = float(w);
}

}  // namespace korvo::test
