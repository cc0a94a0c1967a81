// Physical rectangles (the game's window, its cards) to the logical pixels a window on a scaled
// display is placed in, at the scales players run and on a second display left of and above the
// primary one with a scale of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/screen_scale.hpp"

using vantrel::platform::ScaledDisplay;
using vantrel::platform::ScreenRect;

namespace {

// The left card's name strip of a full-screen 1920 by 1080 game, as the analyzer computes it.
constexpr ScreenRect LEFT_CARD{487, 405, 240, 45};
const ScaledDisplay SECOND{{-2560, -360, 2560, 1440}, 1.5};

TEST(ScreenScale, CardsInTheLogicalPixelsOfTheirDisplay) {
  const struct {
    ScaledDisplay display;
    ScreenRect physical;
    ScreenRect logical;
    ScreenRect display_logical;
  } cases[] = {
      {{{0, 0, 1920, 1080}, 1.0}, LEFT_CARD, {487, 405, 240, 45}, {0, 0, 1920, 1080}},
      {{{0, 0, 1920, 1080}, 1.25}, LEFT_CARD, {390, 324, 192, 36}, {0, 0, 1536, 864}},
      {{{0, 0, 1920, 1080}, 1.5}, LEFT_CARD, {325, 270, 160, 30}, {0, 0, 1280, 720}},
      {{{0, 0, 1920, 1080}, 1.75}, LEFT_CARD, {278, 231, 137, 26}, {0, 0, 1097, 617}},
      // The second display: counted from its own corner, which lies at negative coordinates.
      {SECOND, {-1910, 180, 320, 60}, {433, 360, 214, 40}, {-2560, -360, 1707, 960}},
      // A primary display that does not start at the virtual screen's origin.
      {{{1920, 0, 2560, 1440}, 1.25}, {1920 + 650, 540, 320, 60}, {520, 432, 256, 48}, {1920, 0, 2048, 1152}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "display at " << c.display.physical.left << "," << c.display.physical.top
                                    << " scale " << c.display.scale);
    EXPECT_EQ(vantrel::platform::to_display_logical(c.physical, c.display), c.logical);
    EXPECT_EQ(vantrel::platform::logical_geometry(c.display), c.display_logical);
    // And back: within the half logical pixel that rounding may cost.
    const ScreenRect back = vantrel::platform::to_physical(c.logical, c.display);
    const int slack = static_cast<int>(std::ceil(c.display.scale / 2));
    EXPECT_LE(std::abs(back.left - c.physical.left), slack);
    EXPECT_LE(std::abs(back.top - c.physical.top), slack);
    EXPECT_LE(std::abs(back.left + back.width - c.physical.left - c.physical.width), slack);
  }
}

TEST(ScreenScale, TheDisplayThatHoldsMostOfARectangle) {
  const std::vector<ScaledDisplay> displays{{{0, 0, 1920, 1080}, 1.25}, SECOND};
  const struct {
    ScreenRect rect;
    int display;
  } cases[] = {
      {LEFT_CARD, 0},
      {{-1910, 180, 320, 60}, 1},
      {{-100, 0, 300, 50}, 0},        // across the border, most of it on the primary display
      {{-250, 0, 300, 50}, 1},        // most of it on the second
      {{-2560, -360, 2560, 1440}, 1}, // a full-screen game on the second display
      {{0, 1100, 100, 100}, -1},      // below both
      {{100, 100, 0, 0}, -1},         // empty
  };
  for (const auto& c : cases)
    EXPECT_EQ(vantrel::platform::display_holding(displays, c.rect), c.display)
        << c.rect.left << "," << c.rect.top << " " << c.rect.width << "x" << c.rect.height;
  EXPECT_EQ(vantrel::platform::display_holding({}, LEFT_CARD), -1);
}

TEST(ScreenScale, AnUnusableScaleCountsAsOne) {
  for (const double scale : {0.0, -1.5, std::nan("")}) {
    const ScaledDisplay d{{0, 0, 1920, 1080}, scale};
    EXPECT_EQ(vantrel::platform::to_display_logical(LEFT_CARD, d), LEFT_CARD) << scale;
    EXPECT_EQ(vantrel::platform::logical_geometry(d), d.physical) << scale;
  }
}

}  // namespace
