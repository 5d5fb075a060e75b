/*
 * Checks the bitmap type and the drawing functions that work on it: creating, viewing, reading,
 * clearing, blending, converting, turning and composing. Pixels are compared as 0xAARRGGBB values
 * with straight alpha, while in memory they lie as blue, green, red and, in the 32-bit formats, a
 * fourth byte. Expected results come from hand-worked values, from a double-precision blend, or
 * from a slower sequence of calls that must give the same picture. Several tests reach the edges
 * on purpose: row padding, the size limit, and positions partly or wholly outside the target.
 */
#include "imaging/Bitmap.h"
#include "imaging/Drawing.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using namespace mistrand;

namespace {

using imaging::Bitmap;
using imaging::PixelFormat;
using testsupport::MakeArgb;
using testsupport::Pixels;

TEST(Bitmap, NewBitmapIsTransparentBlack) {
    for (PixelFormat format : {PixelFormat::Argb32, PixelFormat::Rgb24}) {
        auto bitmap = Bitmap::Create(5, 3, format);
        ASSERT_NE(bitmap, nullptr);
        // Five pixels take 20 bytes in ARGB, and 15 rounded up to 16 in RGB. The loop below runs
        // over the whole stride, so the padding byte has to be zero too.
        EXPECT_EQ(bitmap->Stride(), format == PixelFormat::Argb32 ? 20 : 16);
        for (int y = 0; y < 3; ++y) {
            for (int b = 0; b < bitmap->Stride(); ++b) {
                ASSERT_EQ(bitmap->Row(y)[b], 0);
            }
        }
    }
    EXPECT_EQ(*Bitmap::Create(1, 1, PixelFormat::Argb32)->GetPixel(0, 0), 0u);
}

TEST(Bitmap, RefusesSizesOutsideTheLimit) {
    EXPECT_EQ(Bitmap::Create(0, 5, PixelFormat::Argb32), nullptr);
    EXPECT_EQ(Bitmap::Create(5, -1, PixelFormat::Argb32), nullptr);
    EXPECT_EQ(Bitmap::Create(100000, 100000, PixelFormat::Argb32), nullptr);
    EXPECT_EQ(Bitmap::Create(INT_MAX, INT_MAX, PixelFormat::Rgb24), nullptr);
    // The limit is on the product, 2^28 pixels, not on either side: 16384 x 16384 just fits, one
    // more column doesn't, and a single row of 2^28 does.
    EXPECT_TRUE(imaging::IsAcceptableSize(1 << 14, 1 << 14));
    EXPECT_FALSE(imaging::IsAcceptableSize((1 << 14) + 1, 1 << 14));
    EXPECT_TRUE(imaging::IsAcceptableSize(1 << 28, 1));
    // The product would be 2^80, which wraps to 0 in 64 bits, so a check that simply multiplied
    // would accept it.
    EXPECT_FALSE(imaging::IsAcceptableSize(std::int64_t{1} << 40, std::int64_t{1} << 40));
}

TEST(Bitmap, ViewShowsLaterWritesToTheCallersMemory) {
    // Each row has 12 bytes for 2 pixels of 4, leaving 4 unused at its end. Pixel (1, 1) therefore
    // starts at 12 + 4, not at 8 + 4.
    std::vector<std::uint8_t> memory(2 * 12, 0);
    auto view = Bitmap::View(2, 2, 12, PixelFormat::Argb32, memory.data());
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->OwnsPixels());
    memory[12 + 4 + 0] = 0x33; // pixel (1, 1): blue, green, red, alpha
    memory[12 + 4 + 3] = 0x80;
    EXPECT_EQ(*view->GetPixel(1, 1), 0x80000033u);
    // Four pixels need 16 bytes, more than the stride of 12, so rows would overlap.
    EXPECT_EQ(Bitmap::View(4, 2, 12, PixelFormat::Argb32, memory.data()), nullptr); // row > stride
    EXPECT_EQ(Bitmap::View(2, 2, 8, PixelFormat::Argb32, nullptr), nullptr);
}

TEST(Bitmap, GetPixelByFormatAndOutside) {
    auto rgb = Bitmap::Create(2, 1, PixelFormat::Rgb24);
    rgb->Row(0)[3] = 1;
    rgb->Row(0)[4] = 2;
    rgb->Row(0)[5] = 3;
    EXPECT_EQ(*rgb->GetPixel(1, 0), 0xFF030201u);
    auto rgb32 = Bitmap::Create(1, 1, PixelFormat::Rgb32);
    EXPECT_EQ(*rgb32->GetPixel(0, 0), 0xFF000000u); // the fourth byte is not alpha
    // A position outside the picture is an ordinary answer without a value, so callers must check
    // before they dereference.
    EXPECT_FALSE(rgb->GetPixel(2, 0).has_value());
    EXPECT_FALSE(rgb->GetPixel(-1, 0).has_value());
    EXPECT_FALSE(rgb->GetPixel(0, 1).has_value());
}

TEST(Drawing, ClearSetsExactValueIncludingAlpha) {
    auto bitmap = MakeArgb(3, 2, testsupport::PatternPixel);
    imaging::Clear(*bitmap, 0x40FF8000u);
    EXPECT_EQ(Pixels(*bitmap), std::vector<std::uint32_t>(6, 0x40FF8000u));
    imaging::Clear(*bitmap, 0x00000000u);
    EXPECT_EQ(Pixels(*bitmap), std::vector<std::uint32_t>(6, 0u));
    auto rgb = Bitmap::Create(3, 3, PixelFormat::Rgb24);
    // The alpha of the colour has nowhere to go in a 24-bit picture, so 0x80102030 reads back
    // opaque.
    imaging::Clear(*rgb, 0x80102030u);
    EXPECT_EQ(Pixels(*rgb), std::vector<std::uint32_t>(9, 0xFF102030u));
    // Three pixels fill bytes 0 to 8 of a 12-byte row, and byte 9 is the first of the padding.
    EXPECT_EQ(rgb->Row(0)[9], 0); // row padding untouched
}

// Straight-alpha source-over in double precision, the textbook way.
std::uint32_t ReferenceOver(std::uint32_t s, std::uint32_t d) {
    const double as = (s >> 24) / 255.0;
    const double ad = (d >> 24) / 255.0;
    // The source covers its own share and the target shows through what is left. With any opaque
    // target the result is opaque.
    const double ao = as + ad * (1 - as);
    std::uint32_t out = static_cast<std::uint32_t>(std::lround(ao * 255)) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const double cs = (s >> shift & 0xFF);
        const double cd = (d >> shift & 0xFF);
        // Each colour is weighted by its share of the alpha and divided by the total to make it
        // straight again. When both pixels are clear the total is 0, and the guard avoids dividing
        // by it.
        const double co = ao == 0 ? 0 : (cs * as + cd * ad * (1 - as)) / ao;
        out |= static_cast<std::uint32_t>(std::lround(co)) << shift;
    }
    return out;
}

TEST(Drawing, BlendMatchesDoublePrecisionWithinOne) {
    // Alpha 0 and 255 are left out of the list because they must give exact results, which
    // BlendExactnessRules checks; here a difference of one is allowed.
    const int alphas[] = {1, 2, 17, 64, 127, 128, 200, 254};
    const int colours[] = {0, 1, 99, 128, 254, 255};
    for (int as : alphas) {
        for (int ad : alphas) {
            for (int cs : colours) {
                for (int cd : colours) {
                    // The channels mix the two loop values differently, so one blend tries three
                    // pairs of source and target colour, and a swapped channel would show.
                    const std::uint32_t s = std::uint32_t(as) << 24 | std::uint32_t(cs) << 16 |
                                            std::uint32_t(255 - cs) << 8 | std::uint32_t(cd);
                    const std::uint32_t d = std::uint32_t(ad) << 24 | std::uint32_t(cd) << 16 |
                                            std::uint32_t(cs) << 8 | std::uint32_t(255 - cd);
                    const std::uint32_t got = imaging::BlendSourceOver(s, d);
                    const std::uint32_t want = ReferenceOver(s, d);
                    for (int shift = 0; shift < 32; shift += 8) {
                        const int g = got >> shift & 0xFF;
                        const int w = want >> shift & 0xFF;
                        ASSERT_LE(std::abs(g - w), 1) << std::hex << s << " over " << d;
                    }
                }
            }
        }
    }
}

TEST(Drawing, BlendExactnessRules) {
    EXPECT_EQ(imaging::BlendSourceOver(0xFF123456u, 0x80ABCDEFu), 0xFF123456u); // opaque replaces
    EXPECT_EQ(imaging::BlendSourceOver(0x00123456u, 0x80ABCDEFu), 0x80ABCDEFu); // clear leaves
    EXPECT_EQ(imaging::BlendSourceOver(0x37123456u, 0x00ABCDEFu), 0x37123456u); // over nothing
    // Source alpha 128 over an opaque target: red is 255 * 128 / 255 = 128 (0x80), and blue is 255
    // * 127 / 255 = 127 (0x7F).
    EXPECT_EQ(imaging::BlendSourceOver(0x80FF0000u, 0xFF0000FFu), 0xFF80007Fu);
}

TEST(Drawing, DrawImageBlendsAndClips) {
    auto target = MakeArgb(4, 3, [](int, int) { return 0xFF000000u; });
    const auto source = MakeArgb(3, 2, [](int x, int) {
        return x == 0 ? 0xFFFFFFFFu : x == 1 ? 0x00FFFFFFu : 0x80FFFFFFu;
    });
    imaging::DrawImage(*target, *source, 2, 2); // only column 0 and 1 of row 0 land
    EXPECT_EQ(*target->GetPixel(2, 2), 0xFFFFFFFFu);
    // Source column 1 is white but fully clear, so the black below it stays.
    EXPECT_EQ(*target->GetPixel(3, 2), 0xFF000000u);
    EXPECT_EQ(*target->GetPixel(1, 2), 0xFF000000u);
    imaging::DrawImage(*target, *source, -2, 0); // only column 2 lands, at x = 0
    // White at alpha 128 over opaque black gives 128 in each colour, and the alpha stays 255.
    EXPECT_EQ(*target->GetPixel(0, 0), 0xFF808080u);
    EXPECT_EQ(*target->GetPixel(0, 1), 0xFF808080u);
    EXPECT_EQ(*target->GetPixel(1, 0), 0xFF000000u);
    const auto before = Pixels(*target);
    // Adding the source's size to this position would overflow an int, so clipping has to cope
    // with the extremes without wrapping round onto the canvas.
    imaging::DrawImage(*target, *source, INT_MAX, INT_MAX);
    imaging::DrawImage(*target, *source, INT_MIN, INT_MIN);
    // These two miss by exactly one pixel: column 4 is the first past the right edge, and two rows
    // placed at -2 end just above row 0.
    imaging::DrawImage(*target, *source, 4, 0);
    imaging::DrawImage(*target, *source, 0, -2);
    EXPECT_EQ(Pixels(*target), before);
}

TEST(Drawing, DrawOverTransparentCanvasKeepsSourceExactly) {
    auto canvas = Bitmap::Create(5, 4, PixelFormat::Argb32);
    const auto source = MakeArgb(3, 2, testsupport::PatternPixel);
    // Over clear pixels the source must arrive bit for bit, with no rounding from dividing by the
    // alpha.
    imaging::DrawImage(*canvas, *source, 1, 1);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(*canvas->GetPixel(x + 1, y + 1), testsupport::PatternPixel(x, y));
        }
    }
    EXPECT_EQ(*canvas->GetPixel(0, 0), 0u);
}

TEST(Drawing, OpaqueSourcesAndTargets) {
    auto rgbSource = Bitmap::Create(1, 1, PixelFormat::Rgb24);
    // Byte 2 is red. A source without alpha counts as opaque, so it replaces the target pixel,
    // alpha included.
    rgbSource->Row(0)[2] = 0x7F;
    auto argbTarget = MakeArgb(1, 1, [](int, int) { return 0x10FFFFFFu; });
    imaging::DrawImage(*argbTarget, *rgbSource, 0, 0);
    EXPECT_EQ(*argbTarget->GetPixel(0, 0), 0xFF7F0000u);

    auto rgbTarget = Bitmap::Create(1, 1, PixelFormat::Rgb24);
    const auto half = MakeArgb(1, 1, [](int, int) { return 0x80FFFFFFu; });
    imaging::DrawImage(*rgbTarget, *half, 0, 0); // over opaque black
    EXPECT_EQ(*rgbTarget->GetPixel(0, 0), 0xFF808080u);
}

TEST(Drawing, ConvertToArgbFromEveryFormat) {
    auto rgb = Bitmap::Create(2, 1, PixelFormat::Rgb24);
    rgb->Row(0)[0] = 1;
    rgb->Row(0)[5] = 9;
    auto rgb32 = Bitmap::Create(2, 1, PixelFormat::Rgb32);
    rgb32->Row(0)[4] = 7;
    const auto argb = MakeArgb(2, 1, [](int x, int) { return x ? 0x01020304u : 0u; });
    std::vector<std::uint8_t> out(8 + 8);
    // Puts a pixel together from its bytes, blue lowest, so the check doesn't depend on the
    // machine's byte order. It captures the buffer by reference and so sees the result of the
    // latest conversion.
    const auto read = [&](int x) {
        return std::uint32_t(out[4 * x]) | std::uint32_t(out[4 * x + 1]) << 8 |
               std::uint32_t(out[4 * x + 2]) << 16 | std::uint32_t(out[4 * x + 3]) << 24;
    };
    imaging::ConvertToArgb(*rgb, out.data(), 8);
    EXPECT_EQ(read(0), 0xFF000001u);
    EXPECT_EQ(read(1), 0xFF090000u);
    imaging::ConvertToArgb(*rgb32, out.data(), 8);
    EXPECT_EQ(read(0), 0xFF000000u);
    // Byte 4 is the blue of the second pixel. The fourth byte of each pixel is 0 in the source,
    // yet the alpha must come out as 255.
    EXPECT_EQ(read(1), 0xFF000007u);
    imaging::ConvertToArgb(*argb, out.data(), 8);
    EXPECT_EQ(read(0), 0u);
    EXPECT_EQ(read(1), 0x01020304u);
}

// A 3 x 2 picture with distinct pixels, numbered 1 2 3 / 4 5 6, and what each of the
// eight orientation changes makes of it.
struct RotateCase {
    // The size and pixels are those after the change, row by row; quarter turns swap 3 x 2 into 2
    // x 3.
    imaging::RotateFlipType type;
    int width, height;
    std::vector<std::uint32_t> pixels;
};

class RotateFlip : public testing::TestWithParam<RotateCase> {};

TEST_P(RotateFlip, TurnsAndMirrorsInPlace) {
    const RotateCase& c = GetParam();
    // The change is made to the bitmap itself, so each pass starts from a fresh picture, once with
    // its own memory and once as a view of a 24-byte copy (3 * 2 * 4).
    for (bool view : {false, true}) {
        auto owned = MakeArgb(3, 2, [](int x, int y) { return std::uint32_t(1 + x + 3 * y); });
        std::vector<std::uint8_t> memory(owned->Bits(), owned->Bits() + 24);
        auto viewed = Bitmap::View(3, 2, 12, PixelFormat::Argb32, memory.data());
        Bitmap& bitmap = view ? *viewed : *owned;
        ASSERT_TRUE(imaging::RotateFlip(bitmap, c.type));
        EXPECT_EQ(bitmap.Width(), c.width);
        EXPECT_EQ(bitmap.Height(), c.height);
        EXPECT_EQ(Pixels(bitmap), c.pixels) << (view ? "view" : "owned");
    }
}

using RF = imaging::RotateFlipType;
// The turn is clockwise and the flip comes after it. Rotate90FlipNone reads the left column
// upwards into the first row, giving 4 1 / 5 2 / 6 3, and Rotate90FlipX then mirrors each row into
// 1 4 / 2 5 / 3 6.
INSTANTIATE_TEST_SUITE_P(
    AllEight, RotateFlip,
    testing::Values(RotateCase{RF::RotateNoneFlipNone, 3, 2, {1, 2, 3, 4, 5, 6}},
                    RotateCase{RF::Rotate90FlipNone, 2, 3, {4, 1, 5, 2, 6, 3}},
                    RotateCase{RF::Rotate180FlipNone, 3, 2, {6, 5, 4, 3, 2, 1}},
                    RotateCase{RF::Rotate270FlipNone, 2, 3, {3, 6, 2, 5, 1, 4}},
                    RotateCase{RF::RotateNoneFlipX, 3, 2, {3, 2, 1, 6, 5, 4}},
                    RotateCase{RF::Rotate90FlipX, 2, 3, {1, 4, 2, 5, 3, 6}},
                    RotateCase{RF::Rotate180FlipX, 3, 2, {4, 5, 6, 1, 2, 3}},
                    RotateCase{RF::Rotate270FlipX, 2, 3, {6, 3, 5, 2, 4, 1}}));

TEST(RotateFlip, QuarterTurnOfRgbPicturePadsTheNewRows) {
    auto rgb = Bitmap::Create(1, 3, PixelFormat::Rgb24);
    for (int y = 0; y < 3; ++y) {
        rgb->Row(y)[0] = static_cast<std::uint8_t>(y + 1);
    }
    ASSERT_TRUE(imaging::RotateFlip(*rgb, RF::Rotate90FlipNone));
    EXPECT_EQ(rgb->Width(), 3);
    // The turned row has 9 bytes of pixels and is padded to 12, where each row before the turn
    // took 4. The bottom pixel, 3, comes first.
    EXPECT_EQ(rgb->Stride(), 12);
    EXPECT_EQ(Pixels(*rgb), (std::vector<std::uint32_t>{0xFF000003u, 0xFF000002u, 0xFF000001u}));
}

TEST(RotateFlip, UprightRotationTable) {
    EXPECT_EQ(imaging::UprightRotation(1), RF::RotateNoneFlipNone);
    EXPECT_EQ(imaging::UprightRotation(2), RF::RotateNoneFlipX);
    EXPECT_EQ(imaging::UprightRotation(3), RF::Rotate180FlipNone);
    EXPECT_EQ(imaging::UprightRotation(4), RF::Rotate180FlipX);
    EXPECT_EQ(imaging::UprightRotation(5), RF::Rotate90FlipX);
    EXPECT_EQ(imaging::UprightRotation(6), RF::Rotate90FlipNone);
    EXPECT_EQ(imaging::UprightRotation(7), RF::Rotate270FlipX);
    EXPECT_EQ(imaging::UprightRotation(8), RF::Rotate270FlipNone);
    // Values outside 1 to 8 must leave the picture as it is. 256 is 1 with its two bytes swapped
    // and mustn't be taken for it.
    for (std::int16_t other : {0, 9, -1, 256, 0x7FFF}) {
        EXPECT_EQ(imaging::UprightRotation(other), RF::RotateNoneFlipNone);
    }
}

} // namespace

namespace {

// One pass over a coloured canvas must give exactly what clearing and drawing give, for
// every source alpha, odd run lengths and positions partly outside the canvas.
TEST(Drawing, ComposeOnColorEqualsClearThenDraw) {
    // A fixed seed and unsigned arithmetic that wraps at 2^32 give the same numbers on each run,
    // so a failure can be repeated.
    std::uint32_t seed = 12345;
    const auto random = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    const auto source = MakeArgb(257, 3, [&](int x, int y) {
        // Row 0 steps through the alphas 0 to 255 in its 257 pixels and ends with 0 again; the
        // other rows take theirs from the generator.
        const std::uint32_t alpha = y == 0 ? static_cast<std::uint32_t>(x % 256) : random() >> 24;
        return alpha << 24 | (random() & 0xFFFFFFu);
    });
    for (std::uint32_t color :
         {0xFFFFFFFFu, 0xFF000000u, 0xFF3A7BC4u, 0x00FFFFFFu, 0x7F102030u, 0x01FEDCBAu}) {
        // The canvas is 263 x 6. At x = 200 only 63 of the 257 columns land, at (-5, -1) the first
        // five columns and the top row are cut off, and at -300 nothing lands and the canvas must
        // be plain colour.
        for (auto [x, y] : {std::pair{0, 0}, {3, 1}, {-5, -1}, {200, 2}, {-300, 0}}) {
            auto expected = Bitmap::Create(263, 6, PixelFormat::Argb32);
            imaging::Clear(*expected, color);
            imaging::DrawImage(*expected, *source, x, y);
            // The canvas starts with undefined contents, so the comparison holds only if composing
            // writes each pixel, including those the source doesn't cover.
            auto composed = Bitmap::CreateUninitialised(263, 6, PixelFormat::Argb32);
            imaging::ComposeOnColor(*composed, color, *source, x, y);
            ASSERT_EQ(Pixels(*composed), Pixels(*expected)) << std::hex << color << " at " << x;
        }
    }
}

} // namespace
