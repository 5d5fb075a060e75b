#include "engine/CMsrData.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(CMsrData, DefaultsAreAWhiteOpaqueRectangleOfWidthTwenty) {
    const CMsrData d;
    EXPECT_EQ(d.m_shape, 0);
    EXPECT_EQ(d.m_width, 20);
    EXPECT_EQ(d.m_left, 0);
    EXPECT_EQ(d.m_top, 0);
    EXPECT_EQ(d.m_right, 0);
    EXPECT_EQ(d.m_bottom, 0);
    EXPECT_EQ(d.m_color, 0xFFFFFFFFu);
}

TEST(CMsrData, EqualsComparesAllSevenFields) {
    const CMsrData base;
    EXPECT_EQ(base, *base.Copy());
    const auto differ = [&](auto change) {
        auto other = base.Copy();
        change(*other);
        return base != *other;
    };
    EXPECT_TRUE(differ([](CMsrData& d) { d.m_shape = 1; }));
    EXPECT_TRUE(differ([](CMsrData& d) { d.m_width = 21; }));
    EXPECT_TRUE(differ([](CMsrData& d) { d.m_left = -1; }));
    EXPECT_TRUE(differ([](CMsrData& d) { d.m_top = 1; }));
    EXPECT_TRUE(differ([](CMsrData& d) { d.m_right = 1; }));
    EXPECT_TRUE(differ([](CMsrData& d) { d.m_bottom = 1; }));
    EXPECT_TRUE(differ([](CMsrData& d) { d.m_color = 0xFEFFFFFFu; })); // alpha byte only
    EXPECT_TRUE(differ([](CMsrData& d) { d.m_color = 0xFFFFFFFEu; }));
}

TEST(CMsrData, CopyIsIndependent) {
    auto original = std::make_shared<CMsrData>();
    auto copy = original->Copy();
    copy->m_width = 3;
    EXPECT_EQ(original->m_width, 20);
    EXPECT_NE(copy.get(), original.get());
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
    d.m_left = c.left;
    d.m_top = c.top;
    d.m_right = c.right;
    d.m_bottom = c.bottom;
    d.m_shape = 1;
    d.m_color = 0x12345678u;
    const auto clamped = d.Clamped(c.pictureWidth, c.pictureHeight);
    EXPECT_EQ(clamped->m_width, c.expected);
    // The other six fields come along unchanged, and the original is untouched.
    CMsrData expected = d;
    expected.m_width = c.expected;
    EXPECT_EQ(*clamped, expected);
    EXPECT_EQ(d.m_width, c.width);
}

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
