/*
 * Checks the default settings and the rule that limits a width to half the shorter side left
 * between the margins, with zero as the floor. Each table row fills a settings object, clamps it
 * for a picture size and compares the whole result, so a change to another field fails too.
 */
#include "engine/EffectSettings.h"

#include <gtest/gtest.h>

#include <climits>

using namespace mistrand;

namespace {

TEST(EffectSettings, DefaultsAreAWhiteOpaqueRectangleOfWidthTwenty) {
    const EffectSettings d;
    EXPECT_EQ(d.shape, Shape::Rectangle);
    EXPECT_EQ(d.width, 20);
    EXPECT_EQ(d.margins, (Margins{0, 0, 0, 0}));
    EXPECT_EQ(d.color, 0xFFFFFFFFu);
}

struct ClampCase {
    int width, left, top, right, bottom;
    int pictureWidth, pictureHeight;
    int expected;
};

class EffectSettingsClamped : public testing::TestWithParam<ClampCase> {};

TEST_P(EffectSettingsClamped, LimitsWidthToWhatFitsInsideTheMargins) {
    const ClampCase& c = GetParam();
    EffectSettings d;
    d.width = c.width;
    d.margins.left = c.left;
    d.margins.top = c.top;
    d.margins.right = c.right;
    d.margins.bottom = c.bottom;
    // Shape and colour differ from the defaults, so a result built from fresh settings rather than
    // from a copy fails the comparison.
    d.shape = Shape::Ellipse;
    d.color = 0x12345678u;
    const auto clamped = d.Clamped(c.pictureWidth, c.pictureHeight);
    EXPECT_EQ(clamped.width, c.expected);
    // The other six fields come along unchanged, and the original is untouched.
    EffectSettings expected = d;
    expected.width = c.expected;
    EXPECT_EQ(clamped, expected);
    EXPECT_EQ(d.width, c.width);
}

// The last two rows need sums wider than int: two INT_MIN margins leave the height to decide, 10 /
// 2 = 5, while two INT_MAX margins leave a negative room and so 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, EffectSettingsClamped,
    testing::Values(ClampCase{50, 0, 0, 0, 0, 100, 60, 30},
                    ClampCase{50, 0, 10, 0, 11, 100, 60, 19},        // (60 - 21) / 2 truncated
                    ClampCase{10, 0, 0, 0, 0, 100, 60, 10},          // already fits
                    ClampCase{50, 80, 0, 80, 0, 100, 60, 0},         // margins wider than picture
                    ClampCase{50, 0, 0, 0, 0, 1, 1, 0},              // 1 / 2 is 0
                    ClampCase{-5, 0, 0, 0, 0, 100, 60, 0},           // never negative
                    ClampCase{500, -50, -50, -50, -50, 100, 60, 80}, // negative margins raise it
                    ClampCase{100, INT_MIN, 0, INT_MIN, 0, 10, 10, 5},
                    ClampCase{INT_MAX, INT_MAX, 0, INT_MAX, 0, 10, 10, 0}));

} // namespace
