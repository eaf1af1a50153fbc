#pragma once

#include <cstdint>

#include "kernlib/rendering/LightBinningRecords.h"
#include "kernlib/rendering/ViewGeometry.h"
#include "kernlib/runtime/frame/Isa.h"

KERNLIB_ISA_BEGIN

// One view's tile grid: how screen positions map to tiles, and the row
// boundaries.
struct TileGrid {
  float scaleX;
  float scaleY;
  float offsetX;
  float offsetY;
  float tileFactorX;
  float tileFactorY;
  float bottom;
  float top;
  float rowStep;
  float nearDepth;
  int32_t columns;
  int32_t rows;
  bool orthographic;

  static TileGrid OfView(const TileBinningData& data, int32_t view);

  // Screen position of a point in depth-positive view coordinates.
  float ScreenX(Float3 p) const { return orthographic ? p.x : p.x / p.z; }
  float ScreenY(Float3 p) const { return orthographic ? p.y : p.y / p.z; }
  int32_t Column(float screenX) const;
  int32_t Row(float screenY) const;
  // Boundary k lies between rows k - 1 and k.
  float Boundary(int32_t k) const;
  // The column of a screen x on a row boundary, clamped to the grid (NaN
  // gives the last column).
  int32_t BoundaryColumn(float screenX) const;
};

// The footprint of one (view, item) on the tile grid, built in the item's
// own S spans: span 0 the row span, span 1 + y the column span of row y. The
// working values live here, with the executing thread.
class TileFootprint {
 public:
  // Empties all S spans.
  TileFootprint(const TileGrid& grid, TileSpan* spans, int32_t spansPerItem);

  const TileGrid& Grid() const { return grid_; }

  // An extreme point at this screen position: its row (clamped) widens the
  // row span, and when that row is on the grid, its column (clamped) widens
  // the row's column span.
  void AddPoint(float screenX, float screenY);
  void AddPoint(Float3 p) { AddPoint(grid_.ScreenX(p), grid_.ScreenY(p)); }

  // Clamps the row span to the grid and calls crossing(k, boundary) for each
  // row boundary k of the span, its outer two included: those bound a span
  // that the grid's edge cut. crossing widens with AddBoundaryX.
  template <typename Crossing>
  void VisitBoundaries(Crossing crossing) {
    ClampRowSpan();
    for (int32_t k = rowFirst_; k <= rowLast_ + 1; ++k) {
      boundary_ = k;
      crossing(grid_.Boundary(k));
    }
  }
  // A point of the item's cross-section in the current boundary plane, at
  // this screen x: widens the rows on both sides that the row span holds.
  void AddBoundaryX(float screenX);
  void AddBoundaryPoint(Float3 p) { AddBoundaryX(grid_.ScreenX(p)); }

  bool RowSpanEmpty() const { return rowFirst_ > rowLast_; }
  // Stores the row span, clamped to the grid, as span 0.
  void StoreRowSpan();

 private:
  void ClampRowSpan();
  void WidenColumns(int32_t row, int32_t column);

  const TileGrid& grid_;
  TileSpan* spans_;
  int32_t rowFirst_ = 32767;
  int32_t rowLast_ = -32768;
  int32_t boundary_ = 0;
};

// The case routines of LightTileBinningJob; each leaves the item's spans
// final.
void TileLightPerspective(TileFootprint& footprint, const float* view, const LightRecord& light);
void TileLightOrthographic(TileFootprint& footprint, const float* view, const LightRecord& light);
void TileProbeBox(TileFootprint& footprint, const float* view, const ReflectionProbeRecord& probe,
                  bool rotated);

// A light in depth-positive view coordinates.
struct ViewLight {
  Float3 position;
  Float3 forward;  // unit
  float range;
  float cosHalfAngle;
  float sinHalfAngle;

  static ViewLight Of(const float* view, const LightRecord& light);
  // Whether the unit vector from the apex to p lies within the cone.
  bool InsideCone(Float3 p) const { return Dot(Normalize(p - position), forward) >= cosHalfAngle; }
};

KERNLIB_ISA_END
