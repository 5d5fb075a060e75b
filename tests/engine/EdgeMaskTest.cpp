/*
 * Checks the masks that fade a picture's edge by writing its alpha bytes, for a rectangle and an
 * ellipse. Small cases are compared with literal values; wider sweeps compare the fast masks with
 * the plain ones in reference, byte for byte. The band classes are run over separate padded
 * buffers and must give the same bytes as a mask of the whole picture. The starting alpha matters
 * for the ellipse, since it leaves pictures under three pixels across as they were.
 */
#include "engine/EdgeMask.h"
#include "engine/ReferenceMasks.h"
#include "engine/SourcePicture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <vector>

using namespace mistrand;

namespace {

using testsupport::AlphaBytes;
using testsupport::MakePatternHolder;

std::vector<std::uint8_t> Rectangle(int W, int H, int width) {
    auto holder = MakePatternHolder(W, H);
    BuildRectangleMask(*holder, width, BuildSquareTable(W, H));
    return AlphaBytes(*holder);
}

std::vector<std::uint8_t> Ellipse(int W, int H, int width) {
    auto holder = MakePatternHolder(W, H);
    BuildEllipseMask(*holder, width);
    return AlphaBytes(*holder);
}

std::uint8_t AlphaAt(const std::vector<std::uint8_t>& alpha, int W, int x, int y) {
    return alpha[static_cast<std::size_t>(y) * W + x];
}

// Alpha along the middle row from the left edge inward.
std::vector<int> LeftBand(const std::vector<std::uint8_t>& alpha, int W, int H, int count) {
    // The middle row stays clear of the corners only when the height is more than twice the band
    // width.
    std::vector<int> out;
    for (int x = 0; x < count; ++x) {
        out.push_back(AlphaAt(alpha, W, x, H / 2));
    }
    return out;
}

TEST(EaseInOutQuad, FixedPointsAndClamping) {
    EXPECT_EQ(EaseInOutQuad(-0.25f), 0.0f);
    EXPECT_EQ(EaseInOutQuad(0.0f), 0.0f);
    EXPECT_EQ(EaseInOutQuad(0.5f), 0.5f);
    EXPECT_EQ(EaseInOutQuad(1.0f), 1.0f);
    EXPECT_EQ(EaseInOutQuad(1.5f), 1.0f);
    // 2x^2 below one half, 1 - 2(1 - x)^2 above.
    EXPECT_NEAR(EaseInOutQuad(0.25f), 0.125f, 1e-6f);
    EXPECT_NEAR(EaseInOutQuad(0.75f), 0.875f, 1e-6f);
}

TEST(EaseInOutQuad, UsesTheExactSinglePrecisionSteps) {
    // 1/3 through the literal steps (x * 0.1 * 2, squared, / 0.010000001, * 0.5) lands on
    // a float that plain 2x^2 does not give; a reordered evaluation changes alpha bytes.
    const float x = 1.0f / 3.0f;
    // Hex patterns name the exact floats, and each step is its own statement, so the order of
    // rounding is fixed.
    float t = x * std::bit_cast<float>(0x3DCCCCCDu);
    t = t * 2.0f;
    t = t * t;
    t = t / std::bit_cast<float>(0x3C23D70Bu);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(EaseInOutQuad(x)),
              std::bit_cast<std::uint32_t>(t * 0.5f));
    // Half of 255 is 127.5, which goes up to 128.
    EXPECT_EQ(CurveToAlpha(0.5f), 128);
    EXPECT_EQ(CurveToAlpha(1.0f), 255);
    EXPECT_EQ(CurveToAlpha(0.0f), 0);
}

// Entry i holds i squared, up to half the larger side: entry 320 is 102,400. A side of 7 needs 7 /
// 2 + 1 = 4 entries, exactly one block, while 8 needs 5 and so gets 8.
TEST(SquareTable, CoversHalfTheLargerSideInBlocksOfFour) {
    const std::vector<float> squares = BuildSquareTable(640, 480);
    EXPECT_EQ(squares.size(), 324u); // 640 / 2 + 1 = 321, rounded up to 324
    EXPECT_EQ(squares[0], 0.0f);
    EXPECT_EQ(squares[320], 102400.0f);
    EXPECT_EQ(BuildSquareTable(1, 1).size(), 4u);
    EXPECT_EQ(BuildSquareTable(6, 2).size(), 4u);
    EXPECT_EQ(BuildSquareTable(7, 2).size(), 4u);
    EXPECT_EQ(BuildSquareTable(8, 2).size(), 8u);
}

struct BandCase {
    int width;
    std::vector<int> band; // from the outside inward
};

class RectangleBand : public testing::TestWithParam<BandCase> {};

// The k-th pixel from the outside, counted from 0, eases (k + 1) / (width + 1). For width 5 the
// first is 1/6, below one half, so 2 / 36 * 255 = 14.2 gives 14; the last is 5/6, so (1 - 2 / 36)
// * 255 = 240.8 gives 241.
TEST_P(RectangleBand, BandValuesFromTheOutsideInward) {
    const BandCase& c = GetParam();
    // Leaves ten opaque columns between the two side bands and puts the middle row clear of the
    // top and bottom bands.
    const int size = 2 * c.width + 10;
    const auto alpha = Rectangle(size, size, c.width);
    EXPECT_EQ(LeftBand(alpha, size, size, c.width), c.band);
    EXPECT_EQ(AlphaAt(alpha, size, c.width, size / 2), 255); // first pixel past the band
}

INSTANTIATE_TEST_SUITE_P(Widths, RectangleBand,
                         testing::Values(BandCase{1, {128}}, BandCase{2, {57, 198}},
                                         BandCase{5, {14, 57, 128, 198, 241}},
                                         BandCase{20, {1,   5,   10,  19,  29,  42,  57,
                                                       74,  94,  116, 139, 161, 181, 198,
                                                       213, 226, 236, 245, 250, 254}}));

// In a corner the fade follows the distance to pixel (width, width), divided by width + 1. For
// width 1 that is 1.414 / 2 = 0.707, leaving 0.293, and 2 * 0.293 * 0.293 * 255 = 43.8 gives 44.
// For width 2 pixel (1, 0) lies 2.236 / 3 = 0.745 away, leaving 0.255, which gives 33.
TEST(RectangleMask, WidthOneCornersAndWidthTwoCornerSquare) {
    const auto one = Rectangle(9, 7, 1);
    for (auto [x, y] : {std::pair{0, 0}, {8, 0}, {0, 6}, {8, 6}}) {
        EXPECT_EQ(AlphaAt(one, 9, x, y), 44) << x << "," << y;
    }
    EXPECT_EQ(AlphaAt(one, 9, 4, 0), 128);
    EXPECT_EQ(AlphaAt(one, 9, 0, 3), 128);
    EXPECT_EQ(AlphaAt(one, 9, 4, 3), 255);

    const auto two = Rectangle(10, 10, 2);
    EXPECT_EQ(AlphaAt(two, 10, 0, 0), 2);
    EXPECT_EQ(AlphaAt(two, 10, 1, 0), 33);
    EXPECT_EQ(AlphaAt(two, 10, 0, 1), 33);
    EXPECT_EQ(AlphaAt(two, 10, 1, 1), 142);
    EXPECT_EQ(AlphaAt(two, 10, 9, 9), 2); // the opposite corner is the mirror image
    EXPECT_EQ(AlphaAt(two, 10, 8, 9), 33);
    EXPECT_EQ(AlphaAt(two, 10, 8, 8), 142);
}

// Bands of 20 from both sides meet in the middle, so no pixel reaches 255. Pixel (0, 0) is 28.3 /
// 21 = 1.35 away from (20, 20), more than the whole fade, and is held at 0.
TEST(RectangleMask, FortyByFortyWithWidthTwentyIsAllCorners) {
    const auto alpha = Rectangle(40, 40, 20);
    EXPECT_EQ(std::count(alpha.begin(), alpha.end(), 255), 0);
    EXPECT_EQ(AlphaAt(alpha, 40, 19, 19), 253); // innermost pixel of the top-left square
    EXPECT_EQ(AlphaAt(alpha, 40, 18, 19), 249);
    EXPECT_EQ(AlphaAt(alpha, 40, 19, 18), 249);
    EXPECT_EQ(AlphaAt(alpha, 40, 0, 0), 0);
    EXPECT_EQ(AlphaAt(alpha, 40, 20, 20), 253); // and of the bottom-right one
}

// The limit is half the smaller side: for 30 x 12 a width of 500 acts as 6. A negative width acts
// as 0.
TEST(RectangleMask, WidthZeroMakesEverythingOpaqueAndTooWideIsLimited) {
    const auto zero = Rectangle(6, 4, 0);
    EXPECT_EQ(std::count(zero.begin(), zero.end(), 255), 24);
    const auto negative = Rectangle(6, 4, -3);
    EXPECT_EQ(negative, zero);
    EXPECT_EQ(Rectangle(30, 12, 500), Rectangle(30, 12, 6));
}

// The table for 4 x 4 has only four entries, too few for a band of 12, yet the result must match
// the one from a full table.
TEST(RectangleMask, ShortSquareTableIsReplacedNotOverrun) {
    auto holder = MakePatternHolder(50, 40);
    const std::vector<float> tooShort = BuildSquareTable(4, 4);
    BuildRectangleMask(*holder, 12, tooShort);
    EXPECT_EQ(AlphaBytes(*holder), Rectangle(50, 40, 12));
}

// Width 0 still softens the rim, as the 98 in the 3 x 3 corners shows. With width 1 the middle of
// each side is 128, the same as a rectangle band of one pixel.
TEST(EllipseMask, SmallPicturesExactly) {
    EXPECT_EQ(Ellipse(3, 3, 0),
              (std::vector<std::uint8_t>{98, 255, 98, 255, 255, 255, 98, 255, 98}));
    // clang-format off
    EXPECT_EQ(Ellipse(5, 5, 1), (std::vector<std::uint8_t>{
        0,   57,  128, 57,  0,
        57,  233, 255, 233, 57,
        128, 255, 255, 255, 128,
        57,  233, 255, 233, 57,
        0,   57,  128, 57,  0}));
    EXPECT_EQ(Ellipse(5, 5, 0), (std::vector<std::uint8_t>{
        0,   173, 255, 173, 0,
        173, 255, 255, 255, 173,
        255, 255, 255, 255, 255,
        173, 255, 255, 255, 173,
        0,   173, 255, 173, 0}));
    // clang-format on
}

// Each size has a side under three pixels, where BuildEllipseMask writes nothing, so the whole
// buffer has to stay the same.
TEST(EllipseMask, ThinPicturesKeepTheirAlpha) {
    for (auto [W, H] : {std::pair{2, 100}, {100, 2}, {1, 1}, {2, 2}, {1, 50}}) {
        auto holder = MakePatternHolder(W, H);
        const auto before = holder->Bytes();
        BuildEllipseMask(*holder, 10);
        EXPECT_TRUE(holder->Bytes() == before) << W << "x" << H;
    }
}

TEST(EllipseMask, SymmetricAndOpaqueInsideWithWidthZero) {
    for (auto [W, H] : {std::pair{31, 17}, {32, 18}, {64, 9}, {7, 90}}) {
        const auto alpha = Ellipse(W, H, 0);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                ASSERT_EQ(AlphaAt(alpha, W, x, y), AlphaAt(alpha, W, W - 1 - x, y));
                ASSERT_EQ(AlphaAt(alpha, W, x, y), AlphaAt(alpha, W, x, H - 1 - y));
            }
        }
        EXPECT_EQ(AlphaAt(alpha, W, W / 2, H / 2), 255);
        EXPECT_EQ(AlphaAt(alpha, W, 0, 0), 0);
    }
}

TEST(EdgeMasks, LeaveColourBytesAlone) {
    for (int shape = 0; shape < 2; ++shape) {
        auto holder = MakePatternHolder(37, 23);
        const auto before = holder->Bytes();
        if (shape == 0) {
            BuildRectangleMask(*holder, 7, BuildSquareTable(37, 23));
        } else {
            BuildEllipseMask(*holder, 7);
        }
        for (std::size_t i = 0; i < before.size(); ++i) {
            // Every fourth byte, starting at index 3, is alpha; the other three must keep their
            // values.
            if (i % 4 != 3) {
                ASSERT_EQ(holder->PixelData()[i], before[i]) << "byte " << i;
            }
        }
    }
}

TEST(EdgeMasks, EveryAlphaByteIsRewrittenSoNoEarlierMaskSurvives) {
    auto holder = MakePatternHolder(40, 30);
    const auto squares = BuildSquareTable(40, 30);
    BuildEllipseMask(*holder, 12);
    BuildRectangleMask(*holder, 3, squares);
    EXPECT_EQ(AlphaBytes(*holder), Rectangle(40, 30, 3));
    BuildRectangleMask(*holder, 9, squares);
    BuildEllipseMask(*holder, 2);
    EXPECT_EQ(AlphaBytes(*holder), Ellipse(40, 30, 2));
}

// The bitmap is read straight after each mask with no reload, so it has to reflect the holder's
// current pixels. The 44 is the width-1 corner value.
TEST(EdgeMasks, WritesShowThroughTheHoldersBitmap) {
    auto holder = MakePatternHolder(10, 10);
    BuildRectangleMask(*holder, 0, BuildSquareTable(10, 10));
    EXPECT_EQ(*holder->GetBitmap()->GetPixel(3, 3) >> 24, 255u);
    BuildRectangleMask(*holder, 1, BuildSquareTable(10, 10));
    EXPECT_EQ(*holder->GetBitmap()->GetPixel(0, 0) >> 24, 44u);
}

// The fast masks against the plain ones: every size up to 48 x 48 with widths 0 to 30,
// then a few large pictures of odd and even sides.
TEST(EdgeMasks, FastEqualsPlainOverSmallSizes) {
    for (int H = 1; H <= 48; ++H) {
        for (int W = 1; W <= 48; ++W) {
            auto holder = MakePatternHolder(W, H);
            // The plain ellipse needs the starting alpha, because a picture under three pixels
            // across keeps it.
            const auto initial = AlphaBytes(*holder);
            const auto squares = BuildSquareTable(W, H);
            for (int width = 0; width <= 30; ++width) {
                BuildRectangleMask(*holder, width, squares);
                ASSERT_EQ(AlphaBytes(*holder), reference::RectangleMask(W, H, width))
                    << "rectangle " << W << "x" << H << " width " << width;
                // The rectangle has just overwritten the alpha. Without the reload, a thin picture
                // would still hold the rectangle's bytes after the ellipse, not those in initial.
                holder->LoadArgb(testsupport::MakeArgb(W, H, testsupport::PatternPixel).get());
                BuildEllipseMask(*holder, width);
                ASSERT_EQ(AlphaBytes(*holder), reference::EllipseMask(W, H, width, initial))
                    << "ellipse " << W << "x" << H << " width " << width;
            }
        }
    }
}

// The alpha bytes a band mask writes when a picture is masked a band at a time, each band
// in a buffer of its own with padded rows (as a streamed picture's bands are); the colour
// bytes and the padding must be left as they were.
template <class Mask>
std::vector<std::uint8_t> BandedAlpha(const Mask& mask, int W, int H, int bandRows) {
    constexpr std::uint8_t kFill = 0x5A;
    // The eight bytes after each row's pixels are padding that the mask must step over and not
    // write.
    const std::size_t stride = static_cast<std::size_t>(W) * 4 + 8;
    std::vector<std::uint8_t> alpha;
    for (int first = 0; first < H; first += bandRows) {
        const int last = std::min(H, first + bandRows);
        std::vector<std::uint8_t> band(stride * (last - first), kFill);
        // Row numbers are those of the whole picture, but the pointer is to the band's own first
        // row, so row first lands at offset 0.
        mask.Write(first, last, band.data(), stride);
        for (int y = 0; y < last - first; ++y) {
            const std::uint8_t* row = band.data() + stride * y;
            for (int x = 0; x < W; ++x) {
                alpha.push_back(row[4 * x + 3]);
                EXPECT_EQ(row[4 * x], kFill);
                EXPECT_EQ(row[4 * x + 2], kFill);
            }
            for (std::size_t b = 4 * static_cast<std::size_t>(W); b < stride; ++b) {
                EXPECT_EQ(row[b], kFill) << "padding of row " << first + y;
            }
        }
    }
    return alpha;
}

TEST(RectangleMaskRows, BandsInTheirOwnBuffersGiveTheWholePictureMask) {
    for (int H = 1; H <= 40; H += 3) {
        for (int W = 1; W <= 40; W += 4) {
            const auto squares = BuildSquareTable(W, H);
            for (const int width : {0, 1, 2, 5, 13, 25}) {
                const RectangleMaskRows mask(W, H, width, squares);
                const auto expected = reference::RectangleMask(W, H, width);
                // With 40 rows, bands of 7 end in a short one of 5, and H takes the picture in one
                // piece.
                for (const int bandRows : {1, 2, 7, H}) {
                    ASSERT_EQ(BandedAlpha(mask, W, H, bandRows), expected)
                        << W << "x" << H << " width " << width << " bands of " << bandRows;
                }
            }
        }
    }
}

// The same for the ellipse, against the whole-picture mask: small odd and even sides, and
// larger pictures where the quarter's row and column scans both take part.
TEST(EllipseMaskRows, BandsInTheirOwnBuffersGiveTheWholePictureMask) {
    struct Size {
        int W, H;
    };
    std::vector<Size> sizes;
    for (int H = 3; H <= 40; H += 3) {
        for (int W = 3; W <= 40; W += 4) {
            sizes.push_back({W, H});
        }
    }
    sizes.insert(sizes.end(), {{1001, 999}, {640, 481}, {3001, 200}, {200, 3001}});
    for (const Size& size : sizes) {
        for (const int width : {0, 1, 5, 25, 137, 600}) {
            const EllipseMaskRows mask(size.W, size.H, width);
            // Write is used only once the object reports Ok; a side under three pixels makes it
            // false, as the last two checks show.
            ASSERT_TRUE(mask.Ok());
            const auto expected = Ellipse(size.W, size.H, width);
            for (const int bandRows : {1, 7, 64, size.H}) {
                ASSERT_EQ(BandedAlpha(mask, size.W, size.H, bandRows), expected)
                    << size.W << "x" << size.H << " width " << width << " bands of " << bandRows;
            }
        }
    }
    EXPECT_FALSE(EllipseMaskRows(2, 50, 4).Ok());
    EXPECT_FALSE(EllipseMaskRows(50, 1, 4).Ok());
}

struct LargeCase {
    int W, H, width;
};

// Odd and even sides, widths from none to half the smaller side and beyond, and pictures
// only three or four pixels across, where the scans meet after a pixel or two.
constexpr LargeCase kLargeCases[] = {
    {1001, 999, 200}, {1000, 750, 137}, {999, 1000, 499}, {640, 481, 48},  {3001, 200, 100},
    {200, 3000, 64},  {1000, 750, 0},   {999, 601, 1},    {998, 600, 300}, {801, 3, 5},
    {3, 801, 5},      {4, 600, 200},    {600, 4, 1},      {517, 300, 7},   {300, 517, 150}};

// Returns void for ASSERT_EQ, which ends only this function. Callers wrap the call in
// ASSERT_NO_FATAL_FAILURE, so the first mismatch ends the whole test.
void ExpectEllipseEqualsPlain(const LargeCase& c) {
    auto holder = MakePatternHolder(c.W, c.H);
    const auto initial = AlphaBytes(*holder);
    BuildEllipseMask(*holder, c.width);
    ASSERT_EQ(AlphaBytes(*holder), reference::EllipseMask(c.W, c.H, c.width, initial))
        << "ellipse " << c.W << "x" << c.H << " width " << c.width;
}

TEST(EdgeMasks, FastEqualsPlainOnLargeOddAndEvenSizes) {
    for (const LargeCase c : kLargeCases) {
        auto holder = MakePatternHolder(c.W, c.H);
        const auto initial = AlphaBytes(*holder);
        BuildEllipseMask(*holder, c.width);
        ASSERT_EQ(AlphaBytes(*holder), reference::EllipseMask(c.W, c.H, c.width, initial))
            << "ellipse " << c.W << "x" << c.H << " width " << c.width;
        BuildRectangleMask(*holder, c.width, BuildSquareTable(c.W, c.H));
        ASSERT_EQ(AlphaBytes(*holder), reference::RectangleMask(c.W, c.H, c.width))
            << "rectangle " << c.W << "x" << c.H << " width " << c.width;
    }
}

// The processor may let the ellipse take eight inside values at a time; without that it
// takes four, and both must give the plain mask's bytes.
TEST(EllipseMask, FourAtATimeEqualsPlainToo) {
    // Switches the eight-wide path off for this test alone. The destructor turns it back on even
    // when an assertion returns early, so later tests in the process are not affected.
    struct FourWide {
        FourWide() { engine_detail::AllowEightWideEllipse(false); }
        ~FourWide() { engine_detail::AllowEightWideEllipse(true); }
    } fourWide;
    for (const LargeCase c : kLargeCases) {
        ASSERT_NO_FATAL_FAILURE(ExpectEllipseEqualsPlain(c));
    }
    // Small sizes follow, from three pixels, the least the ellipse masks, with widths that pass
    // half the smaller side.
    for (const int W : {3, 16, 33, 48}) {
        for (const int H : {3, 17, 40}) {
            for (int width = 0; width <= 24; width += 3) {
                ASSERT_NO_FATAL_FAILURE(ExpectEllipseEqualsPlain({W, H, width}));
            }
        }
    }
}

} // namespace
