/*
 * Pins three behaviours of the settings value CMsrData: its defaults, its field-by-field equality
 * and the width limiting done by Clamped. The limiting test is parameterised: each ClampCase row
 * supplies settings and a picture size, and the body checks both the limited copy and the
 * original. That check relies on the equality operator, so look at the equality test first when
 * both fail.
 */
#include "engine/CMsrData.h"

#include <gtest/gtest.h>

#include <climits>

using namespace mistrand;

namespace {

TEST(CMsrData, DefaultsAreAWhiteOpaqueRectangleOfWidthTwenty) {
    const CMsrData d;
    EXPECT_EQ(d.m_shape, Shape::Rectangle);
    EXPECT_EQ(d.m_width, 20);
    EXPECT_EQ(d.m_margins, (Margins{0, 0, 0, 0}));
    EXPECT_EQ(d.m_color, 0xFFFFFFFFu);
}

TEST(CMsrData, EqualsComparesAllSevenFields) {
    const CMsrData base;
    EXPECT_EQ(base, CMsrData(base));
    // Each call changes one field of a fresh copy of the defaults, so an operator that skipped
    // that field would report equality and fail its line.
    const auto differ = [&](auto change) {
        CMsrData other = base;
        change(other);
        return base != other;
    };
    EXPECT_TRUE(differ([](CMsrData& d) { d.m_shape = Shape::Ellipse; }));
    EXPECT_TRUE(differ([](CMsrData& d) { d.m_width = 21; }));
    EXPECT_TRUE(differ([](CMsrData& d) { d.m_margins.left = -1; }));
    EXPECT_TRUE(differ([](CMsrData& d) { d.m_margins.top = 1; }));
    EXPECT_TRUE(differ([](CMsrData& d) { d.m_margins.right = 1; }));
    EXPECT_TRUE(differ([](CMsrData& d) { d.m_margins.bottom = 1; }));
    EXPECT_TRUE(differ([](CMsrData& d) { d.m_color = 0xFEFFFFFFu; })); // alpha byte only
    EXPECT_TRUE(differ([](CMsrData& d) { d.m_color = 0xFFFFFFFEu; }));
}

struct ClampCase {
    int width, left, top, right, bottom;
    int pictureWidth, pictureHeight;
    int expected;
};

class CMsrDataClamped : public testing::TestWithParam<ClampCase> {};

TEST_P(CMsrDataClamped, LimitsWidthToWhatFitsInsideTheMargins) {
    const ClampCase& c = GetParam();
    CMsrData d;
    d.m_width = c.width;
    d.m_margins.left = c.left;
    d.m_margins.top = c.top;
    d.m_margins.right = c.right;
    d.m_margins.bottom = c.bottom;
    // Shape and colour get non-default values so that a result built from a default object would
    // fail the whole-object comparison below.
    d.m_shape = Shape::Ellipse;
    d.m_color = 0x12345678u;
    const auto clamped = d.Clamped(c.pictureWidth, c.pictureHeight);
    EXPECT_EQ(clamped.m_width, c.expected);
    // The other six fields come along unchanged, and the original is untouched.
    CMsrData expected = d;
    expected.m_width = c.expected;
    EXPECT_EQ(clamped, expected);
    EXPECT_EQ(d.m_width, c.width);
}

// The limit is half the smaller remaining side, never below 0: margins of -50 all round give
// min(200, 160) / 2 = 80. With INT_MIN on the left and right the remaining width exceeds 32 bits,
// so it needs wider arithmetic for the height to decide, 10 / 2 = 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, CMsrDataClamped,
    testing::Values(ClampCase{50, 0, 0, 0, 0, 100, 60, 30},
                    ClampCase{50, 0, 10, 0, 11, 100, 60, 19},   // (60 - 21) / 2 truncated
                    ClampCase{10, 0, 0, 0, 0, 100, 60, 10},     // already fits
                    ClampCase{50, 80, 0, 80, 0, 100, 60, 0},    // margins wider than picture
                    ClampCase{50, 0, 0, 0, 0, 1, 1, 0},         // 1 / 2 is 0
                    ClampCase{-5, 0, 0, 0, 0, 100, 60, 0},      // never negative
                    ClampCase{500, -50, -50, -50, -50, 100, 60, 80}, // negative margins raise it
                    ClampCase{100, INT_MIN, 0, INT_MIN, 0, 10, 10, 5},
                    ClampCase{INT_MAX, INT_MAX, 0, INT_MAX, 0, 10, 10, 0}));

} // namespace
