#include "imaging/HalfReduction.h"

#include <QRgb>

#include <gtest/gtest.h>

#include <vector>

using namespace mistrand;

namespace {

TEST(HalfReduction, PremultipliesAsThePainterDoes) {
    // Every alpha with every channel value, and the channels apart from each other.
    for (std::uint32_t a = 0; a < 256; ++a) {
        for (std::uint32_t c = 0; c < 256; ++c) {
            const std::uint32_t pixel = a << 24 | c << 16 | (255 - c) << 8 | (c * 7 & 0xFF);
            ASSERT_EQ(imaging::PremultiplyAsPainter(pixel), qPremultiply(pixel))
                << std::hex << pixel;
        }
    }
}

TEST(HalfReduction, SidesAndTheSourceRowsEachOutputRowReads) {
    EXPECT_EQ(imaging::HalvedLength(1), 1);
    EXPECT_EQ(imaging::HalvedLength(2), 1);
    EXPECT_EQ(imaging::HalvedLength(7), 3);
    EXPECT_EQ(imaging::HalvedLength(8), 4);
    // Even: pairs. Odd: three taps each, the neighbours overlapping by one.
    EXPECT_EQ(imaging::HalvedSourceRows(8, 0, 4), std::make_pair(0, 8));
    EXPECT_EQ(imaging::HalvedSourceRows(8, 1, 2), std::make_pair(2, 4));
    EXPECT_EQ(imaging::HalvedSourceRows(7, 0, 1), std::make_pair(0, 3));
    EXPECT_EQ(imaging::HalvedSourceRows(7, 2, 3), std::make_pair(4, 7));
    EXPECT_EQ(imaging::HalvedSourceRows(1, 0, 1), std::make_pair(0, 1));
}

TEST(HalfReduction, OddSidesKeepTheAverageAndEvenOnesAveragePairs) {
    // A 3 x 1 row of grey levels 0, 90, 180 (opaque) halves to one pixel: their box mean.
    const std::vector<std::uint32_t> row = {0xFF000000u, 0xFF5A5A5Au, 0xFFB4B4B4u};
    std::uint32_t out = 0;
    imaging::HalveRows([&row](int) { return row.data(); }, true, 3, 1, &out, 0, 1);
    EXPECT_EQ(out, 0xFF5A5A5Au);
    // 2 x 2 of half-transparent red and opaque blue, straight: premultiplied first.
    const std::vector<std::uint32_t> top = {0x80FF0000u, 0xFF0000FFu};
    const std::vector<std::uint32_t> bottom = {0x80FF0000u, 0xFF0000FFu};
    imaging::HalveRows([&](int y) { return y == 0 ? top.data() : bottom.data(); }, true, 2, 2, &out,
                       0, 1);
    const std::uint32_t red = qPremultiply(0x80FF0000u);
    EXPECT_EQ(out, ((0x80u + 0xFFu + 1) / 2) << 24 | ((qRed(red) + 1) / 2) << 16 |
                       ((qBlue(red) + 0xFFu + 1) / 2));
}

} // namespace
