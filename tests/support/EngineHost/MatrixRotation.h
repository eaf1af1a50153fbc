#pragma once

namespace korvo::test {

// The engine's Matrix4x4::GetRotation_Injected: the unit quaternion
// (x, y, z, w) of the rotation in the upper 3x3 of a column-major 4x4
// matrix, which must be a pure rotation.
void MatrixGetRotation(const float* matrix, float* quaternion);

}  // namespace korvo::test
