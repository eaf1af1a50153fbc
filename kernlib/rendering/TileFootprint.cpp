/*
 * Builds one item's footprint on the tile grid as spans: a row range, then a column range per row.
 * Extreme points must all go in first, because they set the row range that the boundary pass
 * walks. That pass widens columns next to each row boundary, and the row range is written to span
 * 0 last.
 */
#include "kernlib/rendering/TileFootprint.h"

#include "kernlib/runtime/KernelMath.h"

KERNLIB_ISA_BEGIN
namespace {

int32_t Clamp(int32_t value, int32_t low, int32_t high) {
  return value < low ? low : (value > high ? high : value);
}

}  // namespace

TileGrid TileGrid::OfView(const TileBinningData& data, int32_t view) {
  TileGrid grid;
  grid.scaleX = data.projection[view][0];
  grid.scaleY = data.projection[view][1];
  grid.offsetX = data.projection[view][2];
  grid.offsetY = data.projection[view][3];
  grid.tileFactorX = data.tileFactor[0];
  grid.tileFactorY = data.tileFactor[1];
  grid.bottom = data.bottom[view];
  grid.top = data.top[view];
  grid.rowStep = data.rowStep;
  grid.nearDepth = data.nearDepth;
  grid.columns = data.columns;
  // An item owns S spans, its row span and S - 1 rows, whatever the grid
  // says: the rows past them would be the next item's.
  grid.rows = data.rows < data.spansPerItem - 1 ? data.rows : data.spansPerItem - 1;
  grid.orthographic = data.orthographic != 0;
  return grid;
}

int32_t TileGrid::Column(float screenX) const {
  // Truncation goes toward zero, so -0.5 still lands in column 0; Row behaves the same.
  return math::TruncateToInt32((scaleX * screenX + offsetX) * tileFactorX);
}

int32_t TileGrid::Row(float screenY) const {
  return math::TruncateToInt32((scaleY * screenY + offsetY) * tileFactorY);
}

float TileGrid::Boundary(int32_t k) const { return bottom + float(k) * rowStep * (top - bottom); }

int32_t TileGrid::BoundaryColumn(float screenX) const {
  float column = (scaleX * screenX + offsetX) * tileFactorX;
  // Clamping comes before the conversion so that a huge x cannot overflow the integer. The operand
  // order matters: NaN fails this comparison and so takes the last column.
  const float last = float(columns - 1);
  column = column < last ? column : last;
  column = column > 0.0f ? column : 0.0f;
  return math::TruncateToInt32(column);
}

TileFootprint::TileFootprint(const TileGrid& grid, TileSpan* spans, int32_t spansPerItem)
    : grid_(grid), spans_(spans) {
  for (int32_t i = 0; i < spansPerItem; ++i) __builtin_memcpy(&spans_[i], &kEmptyTileSpanWord, 4);
}

void TileFootprint::AddPoint(float screenX, float screenY) {
  const int32_t row = grid_.Row(screenY);
  const int32_t clamped = Clamp(row, 0, grid_.rows - 1);
  // Rows off the grid still count: with 10 rows, points at rows -4 and 13 give the range 0 to 9.
  rowFirst_ = clamped < rowFirst_ ? clamped : rowFirst_;
  rowLast_ = clamped > rowLast_ ? clamped : rowLast_;
  // A point beside the grid on one of its rows still widens that row to the
  // nearer edge column: the item may reach the edge inside the row, where no
  // row boundary crosses it.
  if (row >= 0 && row < grid_.rows)
    WidenColumns(row, Clamp(grid_.Column(screenX), 0, grid_.columns - 1));
}

void TileFootprint::AddBoundaryX(float screenX) {
  const int32_t column = grid_.BoundaryColumn(screenX);
  // For rows 2 to 4, boundary 3 widens rows 2 and 3, while the outer boundaries 2 and 5 widen only
  // rows 2 and 4.
  if (boundary_ - 1 >= rowFirst_) WidenColumns(boundary_ - 1, column);
  if (boundary_ <= rowLast_) WidenColumns(boundary_, column);
}

void TileFootprint::WidenColumns(int32_t row, int32_t column) {
  TileSpan& span = spans_[1 + row];
  // Two separate tests, since the first column put into an empty span must set both ends.
  if (column < span.first) span.first = int16_t(column);
  if (column > span.last) span.last = int16_t(column);
}

void TileFootprint::ClampRowSpan() {
  // With 10 rows, an untouched range becomes 9 to 0, which still reads as empty.
  rowFirst_ = Clamp(rowFirst_, 0, grid_.rows - 1);
  rowLast_ = Clamp(rowLast_, 0, grid_.rows - 1);
}

void TileFootprint::StoreRowSpan() {
  ClampRowSpan();
  spans_[0] = {int16_t(rowFirst_), int16_t(rowLast_)};
}

ViewLight ViewLight::Of(const float* view, const LightRecord& light) {
  ViewLight result;
  result.position = ToDepthPositive(TransformPoint(view, MatrixColumn(light.localToWorld, 3)));
  result.forward =
      Normalize(ToDepthPositive(TransformDirection(view, MatrixColumn(light.localToWorld, 2))));
  result.range = light.range;
  // Half the full angle, in radians: 60 degrees gives about 0.524, so cosine 0.866 and sine 0.5.
  const float halfAngle = light.spotAngle * 0.5f * 0.017453292f;
  result.cosHalfAngle = math::Cos(halfAngle);
  result.sinHalfAngle = math::Sin(halfAngle);
  return result;
}

KERNLIB_ISA_END
