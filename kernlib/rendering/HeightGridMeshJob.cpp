#include "kernlib/rendering/HeightGridMeshJob.h"

#include "kernlib/runtime/KernelMath.h"
#include "kernlib/runtime/frame/HostFunctions.h"

KERNLIB_ISA_BEGIN
namespace {

// The vertical part of every unnormalised normal.
constexpr float kNormalUp = 8.0f;

class HeightGrid {
 public:
  explicit HeightGrid(const HeightGridMeshData& data) : data_(data) {}

  // The scaled height at (x, z), the coordinates clamped into the grid.
  float At(int32_t x, int32_t z) const {
    // Clamping repeats the border heights, so normals at the edges need no special case.
    x = x < 0 ? 0 : (x > data_.width - 1 ? data_.width - 1 : x);
    z = z < 0 ? 0 : (z > data_.rows - 1 ? data_.rows - 1 : z);
    return data_.heights[int64_t(z) * data_.width + x] * data_.scale[1];
  }

 private:
  const HeightGridMeshData& data_;
};

// x / (extent - 1); a grid one vertex wide has 0 there.
float TextureCoordinate(int32_t x, int32_t extent) { return extent > 1 ? float(x) / float(extent - 1) : 0.0f; }

void BuildVertex(const HeightGridMeshData& data, int32_t i) {
  const int32_t width = data.width;
  const int32_t x = i % width;
  const int32_t z = i / width;
  const float h = data.heights[i];
  const float* scale = data.scale;
  float* position = data.positions + int64_t(i) * 3;
  position[0] = float(x) * scale[0];
  position[1] = h * scale[1];
  position[2] = float(z) * scale[2];
  float* uv = data.uvs + int64_t(i) * 2;
  uv[0] = TextureCoordinate(x, width);
  uv[1] = TextureCoordinate(z, data.rows);

  const HeightGrid grid(data);
  // Weighted height differences across two cells, with weights adding up to 4 per side, give 8
  // times the slope per cell, which is why the vertical part is 8. A rise of 1 per column at scale
  // 1 gives gx = 8 and a normal tilted by 45 degrees.
  const float gx = 2.0f * grid.At(x + 1, z) + grid.At(x + 1, z - 1) + grid.At(x + 1, z + 1) -
                   2.0f * grid.At(x - 1, z) - grid.At(x - 1, z - 1) - grid.At(x - 1, z + 1);
  const float gz = 2.0f * grid.At(x, z + 1) + grid.At(x - 1, z + 1) + grid.At(x + 1, z + 1) -
                   2.0f * grid.At(x, z - 1) - grid.At(x - 1, z - 1) - grid.At(x + 1, z - 1);
  const float nx = -gx / scale[0];
  const float nz = -gz / scale[2];
  // At least 8, so the divisions below can't hit zero on flat ground.
  const float length = math::Sqrt(nx * nx + kNormalUp * kNormalUp + nz * nz);
  float* normal = data.normals + int64_t(i) * 3;
  normal[0] = nx / length;
  normal[1] = kNormalUp / length;
  normal[2] = nz / length;

  // The last column and row start no cell; there is one cell fewer than vertices each way.
  if (x >= width - 1 || z >= data.rows - 1) return;
  const int32_t cell = z * (width - 1) + x;
  int32_t* indexes = data.indexes + int64_t(cell) * 6;
  // A masked-out cell keeps its six indexes as zero-area triangles, so later cells stay at fixed
  // offsets.
  if ((data.cellMask[cell] & 1) == 0) {
    for (int k = 0; k < 6; ++k) indexes[k] = 0;
    return;
  }
  const int32_t v = z * width + x;
  // With width 4, x 1 and z 2, v is 9 and the triangles are 9, 14, 10 and 9, 13, 14, sharing the
  // diagonal.
  const int32_t triangles[6] = {v, v + width + 1, v + 1, v, v + width, v + width + 1};
  for (int k = 0; k < 6; ++k) indexes[k] = triangles[k];
}

}  // namespace

void HeightGridMeshJob(void* jobData, void*, void*, JobRangeRecord* ranges, int32_t jobIndex) {
  const auto& data = *static_cast<const HeightGridMeshData*>(jobData);
  // A grid without vertexes builds nothing, and an index past its last
  // vertex names none.
  const int64_t vertexes = data.width > 0 && data.rows > 0 ? int64_t(data.width) * data.rows : 0;
  int32_t begin = 0;
  int32_t end = 0;
  while (GetWorkStealingRange(ranges, jobIndex, &begin, &end)) {
    for (int32_t i = begin; i < end; ++i) {
      if (i >= 0 && i < vertexes) BuildVertex(data, i);
    }
  }
}
KERNLIB_KERNEL_ENTRY(HeightGridMeshJob)

KERNLIB_ISA_END
