#pragma once

#include <cstddef>
#include <cstdint>

#include "kernlib/runtime/frame/Isa.h"
#include "kernlib/runtime/frame/KernelTypes.h"

KERNLIB_ISA_BEGIN

struct HeightGridMeshData {
  const float* heights;  // 0: row-major, width per row
  uint64_t unread8;
  const uint8_t* cellMask;  // 16: bit 0 per cell
  uint64_t unread24;
  int32_t width;   // 32
  int32_t rows;    // 36
  float scale[3];  // 40
  uint32_t unread52;
  float* positions;  // 56: 3 floats per vertex
  uint64_t unread64;
  float* uvs;  // 72: 2 floats per vertex
  uint64_t unread80;
  float* normals;  // 88: 3 floats per vertex
  uint64_t unread96;
  int32_t* indexes;  // 104: 6 per cell
};
static_assert(offsetof(HeightGridMeshData, cellMask) == 16, "engine layout");
static_assert(offsetof(HeightGridMeshData, width) == 32, "engine layout");
static_assert(offsetof(HeightGridMeshData, scale) == 40, "engine layout");
static_assert(offsetof(HeightGridMeshData, positions) == 56, "engine layout");
static_assert(offsetof(HeightGridMeshData, uvs) == 72, "engine layout");
static_assert(offsetof(HeightGridMeshData, normals) == 88, "engine layout");
static_assert(offsetof(HeightGridMeshData, indexes) == 104, "engine layout");

// Per grid vertex: its position, texture coordinate and Sobel normal, and
// the two triangles of the cell it is the corner of (six zeros for a masked
// cell) (parallel job over vertexes).
void HeightGridMeshJob(void* jobData, void* auxiliary, void* unused, JobRangeRecord* ranges, int32_t jobIndex);

KERNLIB_ISA_END
