#pragma once

#include <cstdint>

// The engine's records of clustered lighting: lights and reflection probes,
// their per-view depth ranges, the depth bins and the tile spans, with the
// job data of the five binning kernels. Matrices are 4x4 floats stored column
// by column; view space looks along negative z.
namespace kernlib {

// At most two views: every record below holds two view matrices.
constexpr int32_t kMaxLightViews = 2;

constexpr uint32_t kSpotLight = 0;
constexpr uint32_t kPointLight = 2;

struct LightRecord {
  uint32_t type;  // 0 spot, 2 point; any other type is not binned
  uint8_t reserved4[32];
  float localToWorld[16];  // 36: column 2 forward, column 3 position
  float range;             // 100
  float spotAngle;         // 104: full opening angle in degrees
  uint8_t reserved108[36];
};
static_assert(sizeof(LightRecord) == 144, "engine layout");
static_assert(__builtin_offsetof(LightRecord, localToWorld) == 36, "engine layout");
static_assert(__builtin_offsetof(LightRecord, range) == 100, "engine layout");

struct ReflectionProbeRecord {
  float centre[3];       // 0, world space
  float halfExtents[3];  // 12
  float rotation[16];    // 24: the box rotation is taken from it when enabled
  uint8_t reserved88[56];
};
static_assert(sizeof(ReflectionProbeRecord) == 144, "engine layout");

struct DepthRange {
  float nearDepth;
  float farDepth;
};

// {first, last}; the empty span is (32767, -32768).
struct TileSpan {
  int16_t first;
  int16_t last;
};
constexpr uint32_t kEmptyTileSpanWord = 0x80007FFFu;
constexpr uint32_t kEmptyIndexSpanWord = 0x0000FFFFu;

struct LightDepthRangeData {
  float views[kMaxLightViews][16];  // 0
  const LightRecord* lights;        // 128
  int32_t lightCount;               // 136
  int32_t reserved140;
  DepthRange* ranges;  // 144: one per job index (view * lights + light)
};
static_assert(__builtin_offsetof(LightDepthRangeData, ranges) == 144, "engine layout");

struct ProbeDepthRangeData {
  float views[kMaxLightViews][16];      // 0: only the third rows are read
  const ReflectionProbeRecord* probes;  // 128
  int32_t probeCount;                   // 136
  int32_t reserved140;
  uint8_t rotated;  // 144
  uint8_t reserved145[7];
  DepthRange* ranges;  // 152
};
static_assert(__builtin_offsetof(ProbeDepthRangeData, rotated) == 144, "engine layout");
static_assert(__builtin_offsetof(ProbeDepthRangeData, ranges) == 152, "engine layout");

struct DepthBinningData {
  uint32_t* binWords;  // 0: per (view, bin) W + 2 words
  uint64_t reserved8;
  // 16: the lights of all views (v * L + k), then the probes of all views
  // (V * L + v * P + p).
  const DepthRange* ranges;
  uint64_t reserved24;
  float binScale;         // 32
  float binBias;          // 36
  int32_t binsPerView;    // 40
  int32_t wordsPerBin;    // 44: item bit words
  int32_t lightCount;     // 48
  int32_t probeCount;     // 52
  int32_t chunksPerView;  // 56: 128-bin chunks covering the bins
  int32_t viewCount;      // 60
  uint8_t orthographic;   // 64
};
static_assert(__builtin_offsetof(DepthBinningData, binScale) == 32, "engine layout");
static_assert(__builtin_offsetof(DepthBinningData, orthographic) == 64, "engine layout");

struct TileBinningData {
  const LightRecord* lights;  // 0
  int32_t lightCount;         // 8
  int32_t reserved12;
  const ReflectionProbeRecord* probes;  // 16
  uint64_t reserved24;
  uint8_t probesRotated;  // 32
  uint8_t reserved33[7];
  TileSpan* spans;  // 40: S spans per job index
  uint64_t reserved48;
  int32_t itemsPerView;             // 56: N = L + P
  int32_t spansPerItem;             // 60: S = 1 + rows
  float views[kMaxLightViews][16];  // 64: world to view
  float tileFactor[2];              // 192: screen coordinate to tile units
  float reserved200;
  float rowStep;                        // 204: fraction of the view height per tile row
  float bottom[kMaxLightViews];         // 208
  float top[kMaxLightViews];            // 216
  float projection[kMaxLightViews][4];  // 224: sx, sy, ox, oy
  int32_t columns;                      // 256
  int32_t rows;                         // 260
  float nearDepth;                      // 264
  uint8_t orthographic;                 // 268
  // 270: the engine's working fields of one item; the kernel keeps those
  // values with the executing thread and never writes them here.
  uint8_t reserved269;
  uint8_t working[14];
};
static_assert(__builtin_offsetof(TileBinningData, spans) == 40, "engine layout");
static_assert(__builtin_offsetof(TileBinningData, views) == 64, "engine layout");
static_assert(__builtin_offsetof(TileBinningData, rowStep) == 204, "engine layout");
static_assert(__builtin_offsetof(TileBinningData, projection) == 224, "engine layout");
static_assert(__builtin_offsetof(TileBinningData, nearDepth) == 264, "engine layout");
static_assert(__builtin_offsetof(TileBinningData, working) == 270, "engine layout");

struct ExpandTileRowsData {
  const TileSpan* spans;  // 0
  uint64_t reserved8;
  uint32_t* tileWords;  // 16: W words per tile, cleared by the engine
  uint64_t reserved24;
  int32_t spansPerItem;  // 32
  int32_t itemsPerView;  // 36
  int32_t wordsPerTile;  // 40
  int32_t columns;       // 44
  int32_t rows;          // 48
};
static_assert(__builtin_offsetof(ExpandTileRowsData, rows) == 48, "engine layout");

}  // namespace kernlib
