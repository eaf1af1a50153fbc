/*
 * Computes the progress window's measurements from the screen scale, then feeds them into the
 * layout and compares every rectangle with fixed numbers. No window is created.
 */
#include "PlatformDependent/Win/KorvoCrashHandler/Crash/ProgressDialogLayout.h"

#include <gtest/gtest.h>

namespace {

// The expected measurements and rectangles for one DPI value, in pixels.
struct ScaleCase {
  int dpi;
  ProgressDialogMetrics metrics;
  RECT bigIcon;
  RECT smallIcon;
  RECT bar;
  RECT client;
};

// Compares edge by edge, so a failure names the edge, the part and the DPI.
void ExpectRect(const RECT& actual, const RECT& expected, const char* what, int dpi) {
  EXPECT_EQ(actual.left, expected.left) << what << " at " << dpi;
  EXPECT_EQ(actual.top, expected.top) << what << " at " << dpi;
  EXPECT_EQ(actual.right, expected.right) << what << " at " << dpi;
  EXPECT_EQ(actual.bottom, expected.bottom) << what << " at " << dpi;
}

TEST(ProgressDialogLayout, SizesAndPlacesAtCommonScreenScales) {
  // The icons as loaded for the scale: 128 and 32 pixels at 96 DPI.
  const ScaleCase cases[] = {
      {96, {128, 32, 340, 8, 25}, {131, 25, 259, 153}, {131, 25, 163, 57}, {25, 178, 365, 186}, {0, 0, 390, 211}},
      {144, {192, 48, 510, 12, 37}, {196, 37, 388, 229}, {196, 37, 244, 85}, {37, 266, 547, 278}, {0, 0, 584, 315}},
      {192, {256, 64, 680, 16, 50}, {262, 50, 518, 306}, {262, 50, 326, 114}, {50, 356, 730, 372}, {0, 0, 780, 422}},
  };
  for (const ScaleCase& c : cases) {
    // Fractions are cut off: at 144 DPI the scale is 1.5 and the margin 25 * 1.5 = 37.5 becomes
    // 37.
    const ProgressDialogMetrics metrics = MetricsForScale(static_cast<float>(c.dpi) / 96.0f);
    EXPECT_EQ(metrics.bigIconSize, c.metrics.bigIconSize) << c.dpi;
    EXPECT_EQ(metrics.smallIconSize, c.metrics.smallIconSize) << c.dpi;
    EXPECT_EQ(metrics.minBarWidth, c.metrics.minBarWidth) << c.dpi;
    EXPECT_EQ(metrics.barHeight, c.metrics.barHeight) << c.dpi;
    EXPECT_EQ(metrics.margin, c.metrics.margin) << c.dpi;

    // At 144 DPI the icon is centred over the bar at 37 + (510 - 192) / 2 = 196, the bar starts at
    // 37 + 192 + 37 = 266 and the client area is 37 + 510 + 37 = 584 wide.
    const ProgressDialogLayout layout = ComputeProgressDialogLayout(
        {metrics.bigIconSize, metrics.bigIconSize}, {metrics.smallIconSize, metrics.smallIconSize}, metrics.minBarWidth,
        metrics.barHeight, metrics.margin);
    ExpectRect(layout.bigIcon, c.bigIcon, "big icon", c.dpi);
    ExpectRect(layout.smallIcon, c.smallIcon, "small icon", c.dpi);
    ExpectRect(layout.bar, c.bar, "bar", c.dpi);
    ExpectRect(layout.client, c.client, "client area", c.dpi);
  }
}

// The bar width passed in is a minimum: 340 gives way to the icon's 400.
TEST(ProgressDialogLayout, AnIconWiderThanTheBarWidensTheBar) {
  const ProgressDialogLayout layout = ComputeProgressDialogLayout({400, 100}, {32, 32}, 340, 8, 25);
  EXPECT_EQ(layout.bar.right - layout.bar.left, 400);
  EXPECT_EQ(layout.bar.top, 25 + 25 + 100);
}

}  // namespace
