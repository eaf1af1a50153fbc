#pragma once

// Random clustered-lighting scenes for the light binning kernels: two views
// of a 1920x1080 screen in 16-pixel tiles, point and spot lights and boxed
// reflection probes scattered in and around the view, the job records of the
// five kernels, and the brute-force reference: points sampled inside each
// volume, placed with double-precision math of their own.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernlib/rendering/LightBinningRecords.h"
#include "kernlib/runtime/frame/Isa.h"
#include "tests/support/EngineHost/JobRunner.h"

KERNLIB_ISA_BEGIN
namespace light_scene {

constexpr double kPi = 3.14159265358979323846;

struct Vec3 {
  double x;
  double y;
  double z;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Vec3 Unit(Vec3 a) { return (1.0 / std::sqrt(Dot(a, a))) * a; }

// A rotation as three orthonormal columns.
struct Rotation {
  Vec3 column[3];
  Vec3 Apply(Vec3 v) const { return v.x * column[0] + v.y * column[1] + v.z * column[2]; }
  Vec3 ApplyInverse(Vec3 v) const {
    return {Dot(column[0], v), Dot(column[1], v), Dot(column[2], v)};
  }
};

inline Rotation Transposed(const Rotation& r) {
  return {{{r.column[0].x, r.column[1].x, r.column[2].x},
           {r.column[0].y, r.column[1].y, r.column[2].y},
           {r.column[0].z, r.column[1].z, r.column[2].z}}};
}

inline Rotation RandomRotation(std::mt19937& random) {
  std::normal_distribution<double> normal;
  double q[4];
  double length = 0;
  for (double& c : q) {
    c = normal(random);
    length += c * c;
  }
  length = std::sqrt(length);
  const double x = q[0] / length, y = q[1] / length, z = q[2] / length, w = q[3] / length;
  return {{{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
           {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
           {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}}};
}

// A rotation whose third column is `forward` (unit).
inline Rotation RotationTowards(Vec3 forward) {
  const Vec3 helper = std::fabs(forward.x) < 0.6 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const Vec3 side = Unit(Cross(helper, forward));
  return {{side, Cross(forward, side), forward}};
}

inline void StoreMatrix(const Rotation& rotation, Vec3 translation, float* m) {
  for (int c = 0; c < 3; ++c) {
    m[4 * c] = float(rotation.column[c].x);
    m[4 * c + 1] = float(rotation.column[c].y);
    m[4 * c + 2] = float(rotation.column[c].z);
    m[4 * c + 3] = 0.0f;
  }
  m[12] = float(translation.x);
  m[13] = float(translation.y);
  m[14] = float(translation.z);
  m[15] = 1.0f;
}

inline Vec3 Column(const float* m, int c) { return {m[4 * c], m[4 * c + 1], m[4 * c + 2]}; }

// One view: world to view is x -> rotation^T (x - eye).
struct View {
  Rotation rotation;
  Vec3 eye;
  float matrix[16];
  float bottom;
  float top;
  float projection[4];

  // Depth-positive view coordinates (x, y, depth).
  Vec3 ToView(Vec3 world) const {
    const Vec3 v = rotation.ApplyInverse(world - eye);
    return {v.x, v.y, -v.z};
  }
  Vec3 ToWorld(Vec3 view) const { return rotation.Apply({view.x, view.y, -view.z}) + eye; }
};

struct Scene {
  bool orthographic = false;
  int32_t views = 2;
  int32_t columns = 120;  // 1920 / 16
  int32_t rows = 68;      // 1080 / 16, the last row partly off the screen
  float tileFactor[2] = {120.0f, 67.5f};
  float rowStep = 16.0f / 1080.0f;
  float nearDepth = 0.1f;
  float farDepth = 100.0f;
  int32_t bins = 300;
  float binScale = 0;
  float binBias = 0;
  bool probesRotated = true;
  View view[2];
  std::vector<LightRecord> lights;
  std::vector<ReflectionProbeRecord> probes;

  // Kernel outputs.
  std::vector<DepthRange> ranges;
  std::vector<uint32_t> binWords;
  std::vector<TileSpan> spans;
  std::vector<uint32_t> tileWords;

  int32_t Items() const { return int32_t(lights.size() + probes.size()); }
  int32_t ItemWords() const { return (Items() + 31) / 32; }
  int32_t SpansPerItem() const { return 1 + rows; }
  int32_t Chunks() const { return (bins + 127) / 128; }

  // Sizes and fills the outputs as the engine hands them in.
  void ResetOutputs() {
    ranges.assign(size_t(views) * Items(), DepthRange{-1.0f, -1.0f});
    binWords.assign(size_t(views) * bins * (ItemWords() + 2), 0);
    spans.assign(size_t(views) * Items() * SpansPerItem(), TileSpan{1, 0});
    tileWords.assign(size_t(views) * rows * columns * ItemWords(), 0);
  }

  LightDepthRangeData LightRangeData() {
    LightDepthRangeData data{};
    for (int v = 0; v < 2; ++v) std::memcpy(data.views[v], view[v].matrix, 64);
    data.lights = lights.data();
    data.lightCount = int32_t(lights.size());
    data.ranges = ranges.data();
    return data;
  }
  ProbeDepthRangeData ProbeRangeData() {
    ProbeDepthRangeData data{};
    for (int v = 0; v < 2; ++v) std::memcpy(data.views[v], view[v].matrix, 64);
    data.probes = probes.data();
    data.probeCount = int32_t(probes.size());
    data.rotated = probesRotated;
    data.ranges = ranges.data() + size_t(views) * lights.size();
    return data;
  }
  DepthBinningData BinningData() {
    DepthBinningData data{};
    data.binWords = binWords.data();
    data.ranges = ranges.data();
    data.binScale = binScale;
    data.binBias = binBias;
    data.binsPerView = bins;
    data.wordsPerBin = ItemWords();
    data.lightCount = int32_t(lights.size());
    data.probeCount = int32_t(probes.size());
    data.chunksPerView = Chunks();
    data.viewCount = views;
    data.orthographic = orthographic;
    return data;
  }
  TileBinningData TileData() {
    TileBinningData data{};
    data.lights = lights.data();
    data.lightCount = int32_t(lights.size());
    data.probes = probes.data();
    data.probesRotated = probesRotated;
    data.spans = spans.data();
    data.itemsPerView = Items();
    data.spansPerItem = SpansPerItem();
    for (int v = 0; v < 2; ++v) {
      std::memcpy(data.views[v], view[v].matrix, 64);
      data.bottom[v] = view[v].bottom;
      data.top[v] = view[v].top;
      std::memcpy(data.projection[v], view[v].projection, 16);
    }
    data.tileFactor[0] = tileFactor[0];
    data.tileFactor[1] = tileFactor[1];
    data.rowStep = rowStep;
    data.columns = columns;
    data.rows = rows;
    data.nearDepth = nearDepth;
    data.orthographic = orthographic;
    return data;
  }
  ExpandTileRowsData ExpandData() {
    ExpandTileRowsData data{};
    data.spans = spans.data();
    data.tileWords = tileWords.data();
    data.spansPerItem = SpansPerItem();
    data.itemsPerView = Items();
    data.wordsPerTile = ItemWords();
    data.columns = columns;
    data.rows = rows;
    return data;
  }

  // The reference's tile of a coordinate in tile units: the one it lies in,
  // so a coordinate in (-1, 0) is off the grid (the kernels' truncation
  // counts it to tile 0); NaN or out of range gives INT32_MIN.
  static int64_t Tile(double value) {
    if (!(std::fabs(value) < 2147483648.0)) return std::numeric_limits<int32_t>::min();
    return int64_t(std::floor(value));
  }
  double ScreenX(Vec3 p) const { return orthographic ? p.x : p.x / p.z; }
  double ScreenY(Vec3 p) const { return orthographic ? p.y : p.y / p.z; }
  int64_t TileColumn(int v, Vec3 p) const {
    const float* s = view[v].projection;
    return Tile((double(s[0]) * ScreenX(p) + s[2]) * tileFactor[0]);
  }
  int64_t TileRow(int v, Vec3 p) const {
    const float* s = view[v].projection;
    return Tile((double(s[1]) * ScreenY(p) + s[3]) * tileFactor[1]);
  }
  int64_t DepthBin(double depth) const {
    const double x = orthographic ? depth : (depth > 0 ? std::log2(depth) : -INFINITY);
    return Tile(x * binScale + binBias);
  }
};

// Two views a little apart (a stereo pair), looking into a random direction.
inline void SetViews(Scene& scene, std::mt19937& random) {
  const Rotation rotation = RandomRotation(random);
  std::uniform_real_distribution<double> position(-20.0, 20.0);
  const Vec3 eye{position(random), position(random), position(random)};
  const double tanY = std::tan(30.0 * kPi / 180.0);
  const double tanX = tanY * 16.0 / 9.0;
  const double halfHeight = 12.0;
  const double halfWidth = halfHeight * 16.0 / 9.0;
  for (int v = 0; v < 2; ++v) {
    View& view = scene.view[v];
    view.rotation = rotation;
    view.eye = eye + ((v == 0 ? -0.03 : 0.03) * rotation.column[0]);
    const Rotation inverse = Transposed(rotation);
    StoreMatrix(inverse, (-1.0) * inverse.Apply(view.eye), view.matrix);
    const double halfX = scene.orthographic ? halfWidth : tanX;
    const double halfY = scene.orthographic ? halfHeight : tanY;
    // The second view's screen is shifted a little, as an off-axis eye's is.
    const double shift = v == 0 ? 0.0 : 0.02 * halfX;
    view.bottom = float(-halfY);
    view.top = float(halfY);
    view.projection[0] = float(1.0 / (2.0 * halfX));
    view.projection[1] = float(1.0 / (2.0 * halfY));
    view.projection[2] = float(0.5 + shift / (2.0 * halfX));
    view.projection[3] = float(0.5);
  }
  if (scene.orthographic) {
    scene.binScale = float(scene.bins / (scene.farDepth - scene.nearDepth));
    scene.binBias = -scene.nearDepth * scene.binScale;
  } else {
    scene.binScale = float(scene.bins / std::log2(double(scene.farDepth) / scene.nearDepth));
    scene.binBias = float(-std::log2(double(scene.nearDepth)) * scene.binScale);
  }
}

// A position in view 0's coordinates around the visible region: some items
// reach past the screen's edges, the near plane or the eye.
inline Vec3 RandomViewPosition(const Scene& scene, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> depth(-4.0, 50.0);
  const double d = depth(random);
  const double tanY = std::tan(30.0 * kPi / 180.0);
  const double reachY = scene.orthographic ? 12.0 : std::max(1.0, d) * tanY;
  return {1.3 * unit(random) * reachY * 16.0 / 9.0, 1.3 * unit(random) * reachY, d};
}

inline Vec3 RandomDirection(std::mt19937& random) {
  std::normal_distribution<double> normal;
  return Unit({normal(random), normal(random), normal(random)});
}

inline LightRecord MakeLight(const Scene& scene, uint32_t type, Vec3 viewPosition, Vec3 viewForward,
                             float range, float spotAngle) {
  LightRecord light{};
  light.type = type;
  const View& view = scene.view[0];
  const Vec3 forward = Unit(view.ToWorld(viewForward) - view.ToWorld({0, 0, 0}));
  StoreMatrix(RotationTowards(forward), view.ToWorld(viewPosition), light.localToWorld);
  light.range = range;
  light.spotAngle = spotAngle;
  return light;
}

inline ReflectionProbeRecord MakeProbe(const Scene& scene, Vec3 viewCentre, Vec3 halfExtents,
                                       const Rotation& rotation) {
  ReflectionProbeRecord probe{};
  const Vec3 centre = scene.view[0].ToWorld(viewCentre);
  probe.centre[0] = float(centre.x);
  probe.centre[1] = float(centre.y);
  probe.centre[2] = float(centre.z);
  probe.halfExtents[0] = float(halfExtents.x);
  probe.halfExtents[1] = float(halfExtents.y);
  probe.halfExtents[2] = float(halfExtents.z);
  StoreMatrix(rotation, {0, 0, 0}, probe.rotation);
  return probe;
}

// Spot lights of all opening angles, point lights and probes of all sizes,
// with a few axis-parallel spots (straight along a screen axis or the view
// direction).
inline Scene RandomScene(uint32_t seed, bool orthographic, int32_t spots, int32_t points,
                         int32_t probes) {
  std::mt19937 random(seed);
  Scene scene;
  scene.orthographic = orthographic;
  SetViews(scene, random);
  std::uniform_real_distribution<double> range(0.3, 12.0);
  std::uniform_real_distribution<double> angle(2.0, 175.0);
  std::uniform_real_distribution<double> extent(0.2, 8.0);
  const Vec3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int32_t i = 0; i < spots; ++i) {
    const Vec3 forward = i < 6 ? axes[i] : RandomDirection(random);
    scene.lights.push_back(MakeLight(scene, kSpotLight, RandomViewPosition(scene, random), forward,
                                     float(range(random)), float(angle(random))));
  }
  for (int32_t i = 0; i < points; ++i) {
    scene.lights.push_back(MakeLight(scene, kPointLight, RandomViewPosition(scene, random),
                                     {0, 0, 1}, float(range(random)), 30.0f));
  }
  for (int32_t i = 0; i < probes; ++i) {
    const Vec3 half{extent(random), extent(random), extent(random)};
    const Rotation rotation =
        i % 4 == 0 ? Rotation{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}} : RandomRotation(random);
    scene.probes.push_back(MakeProbe(scene, RandomViewPosition(scene, random), half, rotation));
  }
  scene.ResetOutputs();
  return scene;
}

// Points inside a light's volume (world space), kept `margin` (a fraction of
// the range and of the half angle) inside its surface; half of them on that
// shrunk surface, where the extremes are.
inline std::vector<Vec3> SampleLight(const LightRecord& light, std::mt19937& random, int32_t count,
                                     double margin) {
  const Vec3 position = Column(light.localToWorld, 3);
  const Rotation frame = RotationTowards(Unit(Column(light.localToWorld, 2)));
  const double range = light.range * (1.0 - margin);
  const double halfAngle =
      light.type == kSpotLight ? light.spotAngle * 0.5 * kPi / 180.0 * (1.0 - margin) : kPi;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Vec3> points;
  for (int32_t i = 0; i < count; ++i) {
    const bool surface = i % 2 == 0;
    // Uniform directions within the cone: cos theta uniform in [cos h, 1].
    const double cosTheta = 1.0 - unit(random) * (1.0 - std::cos(halfAngle));
    const double theta =
        surface && i % 4 == 0 && light.type == kSpotLight ? halfAngle : std::acos(cosTheta);
    const double phi = 2.0 * kPi * unit(random);
    const double length = surface && i % 4 == 2 ? range : range * std::cbrt(unit(random));
    const Vec3 local{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                     std::cos(theta)};
    points.push_back(position + length * frame.Apply(local));
  }
  return points;
}

// Points inside a probe's box (world space), `margin` of each half extent
// inside; half of them on the shrunk box's faces.
inline std::vector<Vec3> SampleProbe(const ReflectionProbeRecord& probe, bool rotated,
                                     std::mt19937& random, int32_t count, double margin) {
  Rotation rotation{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  if (rotated) {
    for (int c = 0; c < 3; ++c) rotation.column[c] = Column(probe.rotation, c);
  }
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<Vec3> points;
  const double shrink = 1.0 - margin;
  for (int32_t i = 0; i < count; ++i) {
    double local[3] = {unit(random), unit(random), unit(random)};
    if (i % 2 == 0) local[(i / 2) % 3] = (i / 6) % 2 ? 1.0 : -1.0;
    const Vec3 offset{local[0] * probe.halfExtents[0] * shrink,
                      local[1] * probe.halfExtents[1] * shrink,
                      local[2] * probe.halfExtents[2] * shrink};
    points.push_back(Vec3{probe.centre[0], probe.centre[1], probe.centre[2]} +
                     rotation.Apply(offset));
  }
  return points;
}

// All five kernels over the scene, each run with one shared record on
// `threads` job threads. Returns whether every record came back as it went
// in (the kernels keep their working values to themselves).
struct Kernels {
  korvo::test::JobFunction lightRanges;
  korvo::test::JobFunction probeRanges;
  korvo::test::JobFunction binning;
  korvo::test::JobFunction tiles;
  korvo::test::JobFunction expand;
};

template <typename Record>
bool RunShared(korvo::test::JobFunction job, Record record, int32_t length, int32_t threads,
               const korvo::test::RangeShape& shape) {
  const Record before = record;
  korvo::test::JobRunner::RunShared(job, &record, length, shape, threads);
  return std::memcmp(&before, &record, sizeof(Record)) == 0;
}

inline bool RunPipeline(Scene& scene, const Kernels& kernels, int32_t threads,
                        const korvo::test::RangeShape& shape) {
  scene.ResetOutputs();
  const int32_t views = scene.views;
  bool untouched = RunShared(kernels.lightRanges, scene.LightRangeData(),
                             views * int32_t(scene.lights.size()), threads, shape);
  untouched &= RunShared(kernels.probeRanges, scene.ProbeRangeData(),
                         views * int32_t(scene.probes.size()), threads, shape);
  untouched &=
      RunShared(kernels.binning, scene.BinningData(), views * scene.Chunks(), threads, shape);
  untouched &= RunShared(kernels.tiles, scene.TileData(), views * scene.Items(), threads, shape);
  untouched &= RunShared(kernels.expand, scene.ExpandData(), views * scene.rows, threads, shape);
  return untouched;
}

}  // namespace light_scene
KERNLIB_ISA_END
