/*
 * Checks the holder that keeps a picture's pixels in one buffer and shows them through a bitmap
 * laid over that buffer. LoadArgb and LoadRgb24 fill the buffer from a picture they leave alone,
 * while TakeArgb is handed the picture and can keep its memory. The stride, pixel count, bytes and
 * bitmap have to agree after each load, and a failed load has to leave the holder empty.
 */
#include "engine/SourcePicture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace mistrand;

namespace {

using testsupport::MakeArgb;

TEST(SourcePicture, EmptyHolderHasNothing) {
    const SourcePicture holder;
    EXPECT_EQ(holder.PixelCount(), 0);
    EXPECT_EQ(holder.Stride(), 0);
    EXPECT_EQ(holder.GetBitmap(), nullptr);
    EXPECT_TRUE(holder.Bytes().empty());
}

// The expected strides follow from the width: 4 bytes a pixel for ARGB, and 3 bytes a pixel
// rounded up to a multiple of 4 for RGB. Width 5 gives 20 and 15 rounded up to 16.
struct StrideCase {
    int width, height;
    int argbStride, rgbStride;
};

class SourcePictureStride : public testing::TestWithParam<StrideCase> {};

TEST_P(SourcePictureStride, ArgbRowsHaveNoGapsAndRgbRowsArePaddedToFour) {
    const StrideCase& c = GetParam();
    const auto picture = MakeArgb(c.width, c.height, testsupport::PatternPixel);
    SourcePicture argb;
    ASSERT_TRUE(argb.LoadArgb(picture.get()));
    EXPECT_EQ(argb.Stride(), c.argbStride);
    EXPECT_EQ(argb.PixelCount(), c.width * c.height);
    EXPECT_EQ(argb.Bytes().size(), static_cast<std::size_t>(c.argbStride) * c.height);
    SourcePicture rgb;
    ASSERT_TRUE(rgb.LoadRgb24(picture.get()));
    EXPECT_EQ(rgb.Stride(), c.rgbStride);
    EXPECT_EQ(rgb.Bytes().size(), static_cast<std::size_t>(c.rgbStride) * c.height);
    ASSERT_NE(rgb.GetBitmap(), nullptr);
    EXPECT_EQ(rgb.GetBitmap()->Format(), imaging::PixelFormat::Rgb24);
    EXPECT_EQ(rgb.GetBitmap()->Stride(), c.rgbStride);
}

// Widths 1, 2, 3, 5 and 7 need padding in RGB or not depending on the remainder: 7 pixels take 21
// bytes and get 24, while 4 pixels take exactly 12 and get none.
INSTANTIATE_TEST_SUITE_P(Sizes, SourcePictureStride,
                         testing::Values(StrideCase{1, 1, 4, 4}, StrideCase{5, 3, 20, 16},
                                         StrideCase{2, 2, 8, 8}, StrideCase{3, 2, 12, 12},
                                         StrideCase{4, 1, 16, 12}, StrideCase{7, 5, 28, 24}));

TEST(SourcePicture, OpaquePictureArrivesOpaqueWithItsColours) {
    auto rgb = imaging::Bitmap::Create(3, 2, imaging::PixelFormat::Rgb24);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // Rgb24 stores blue, green, red. The pixel at (2, 1) gets 20, 20, 200 and must come
            // back as 0xFFC81414, with full alpha added by the load.
            std::uint8_t* p = rgb->Row(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(10 * x);
            p[1] = static_cast<std::uint8_t>(20 * y);
            p[2] = 200;
        }
    }
    SourcePicture holder;
    ASSERT_TRUE(holder.LoadArgb(rgb.get()));
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(*holder.GetBitmap()->GetPixel(x, y),
                      0xFFC80000u | std::uint32_t(20 * y) << 8 | std::uint32_t(10 * x));
        }
    }
}

TEST(SourcePicture, SemiTransparentPixelKeepsStraightColoursInBothForms) {
    const auto picture =
        MakeArgb(2, 1, [](int x, int) { return x == 0 ? 0x40123456u : 0x00ABCDEFu; });
    SourcePicture argb;
    ASSERT_TRUE(argb.LoadArgb(picture.get()));
    EXPECT_EQ(*argb.GetBitmap()->GetPixel(0, 0), 0x40123456u);
    EXPECT_EQ(*argb.GetBitmap()->GetPixel(1, 0), 0x00ABCDEFu);
    SourcePicture rgb;
    ASSERT_TRUE(rgb.LoadRgb24(picture.get()));
    EXPECT_EQ(*rgb.GetBitmap()->GetPixel(0, 0), 0xFF123456u); // not blended with anything
    // Even a fully clear pixel keeps its colour: dropping the alpha byte turns 0x00ABCDEF into
    // opaque ABCDEF, not into black.
    EXPECT_EQ(*rgb.GetBitmap()->GetPixel(1, 0), 0xFFABCDEFu);
}

TEST(SourcePicture, RgbFormRepacksEveryRowInPlace) {
    // A row of 13 pixels takes 52 bytes in ARGB but 39 bytes, padded to 40, in RGB. Rows therefore
    // start at different offsets in the two forms, and a wrong step would show as shifted pixels
    // from the second row on.
    const auto picture = MakeArgb(13, 9, testsupport::PatternPixel);
    SourcePicture rgb;
    ASSERT_TRUE(rgb.LoadRgb24(picture.get()));
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 13; ++x) {
            ASSERT_EQ(*rgb.GetBitmap()->GetPixel(x, y),
                      testsupport::PatternPixel(x, y) | 0xFF000000u);
        }
    }
}

TEST(SourcePicture, BitmapIsAViewOverTheHoldersBuffer) {
    const auto picture = MakeArgb(4, 4, testsupport::PatternPixel);
    SourcePicture holder;
    ASSERT_TRUE(holder.LoadArgb(picture.get()));
    EXPECT_FALSE(holder.GetBitmap()->OwnsPixels());
    EXPECT_EQ(holder.GetBitmap()->Bits(), holder.PixelData());
    // The write goes through the holder's buffer and the read through the bitmap, so the new alpha
    // appears only if both use the same memory.
    holder.PixelData()[holder.AlphaOffset(2, 1)] = 0x11;
    EXPECT_EQ(*holder.GetBitmap()->GetPixel(2, 1) >> 24, 0x11u);
}

TEST(SourcePicture, FailedReloadLeavesNoStalePicture) {
    const auto picture = MakeArgb(8, 6, testsupport::PatternPixel);
    SourcePicture holder;
    ASSERT_TRUE(holder.LoadArgb(picture.get()));
    // The holder is full at this point, so the failure has to clear the earlier picture as well as
    // return false.
    EXPECT_FALSE(holder.LoadArgb(nullptr));
    EXPECT_EQ(holder.GetBitmap(), nullptr);
    EXPECT_EQ(holder.PixelCount(), 0);
    EXPECT_TRUE(holder.Bytes().empty());
    // The other loader now fails on a holder that is already empty, which must stay empty.
    EXPECT_FALSE(holder.LoadRgb24(nullptr));
    EXPECT_EQ(holder.GetBitmap(), nullptr);
}

TEST(SourcePicture, ReloadWithAnotherSizeReplacesEverything) {
    SourcePicture holder;
    ASSERT_TRUE(holder.LoadArgb(MakeArgb(8, 6, testsupport::PatternPixel).get()));
    const auto smaller = MakeArgb(3, 2, [](int, int) { return 0xFF0000FFu; });
    ASSERT_TRUE(holder.LoadArgb(smaller.get()));
    EXPECT_EQ(holder.Width(), 3);
    EXPECT_EQ(holder.Height(), 2);
    EXPECT_EQ(holder.GetBitmap()->Width(), 3);
    // The bitmap has to be laid over the new buffer; one still pointing at the 8 x 6 picture's
    // buffer would be stale.
    EXPECT_EQ(holder.GetBitmap()->Bits(), holder.PixelData());
    EXPECT_EQ(testsupport::Pixels(*holder.GetBitmap()), std::vector<std::uint32_t>(6, 0xFF0000FFu));
}

} // namespace

namespace {

TEST(SourcePicture, TakesTheMemoryOfADecodedArgbPictureWithoutCopying) {
    auto picture = MakeArgb(7, 3, testsupport::PatternPixel);
    // The address and the pixels are noted before the move, since the picture can't be asked for
    // them once it has been handed over.
    const std::uint8_t* memory = picture->Bits();
    const std::vector<std::uint32_t> expected = testsupport::Pixels(*picture);
    SourcePicture holder;
    ASSERT_TRUE(holder.TakeArgb(std::move(picture)));
    EXPECT_EQ(holder.PixelData(), memory);
    EXPECT_EQ(holder.GetBitmap()->Bits(), memory);
    EXPECT_EQ(holder.Stride(), 28);
    EXPECT_EQ(holder.PixelCount(), 21);
    EXPECT_EQ(testsupport::Pixels(*holder.GetBitmap()), expected);
}

TEST(SourcePicture, OtherPicturesAreCopiedWhenTaken) {
    // Without alpha, or a view of someone else's memory: the holder makes its own copy.
    auto rgb = imaging::Bitmap::Create(5, 2, imaging::PixelFormat::Rgb24);
    // Byte 3 of a row is the blue of its second pixel, so this sets pixel (1, 1).
    rgb->Row(1)[3] = 0x42;
    SourcePicture fromRgb;
    ASSERT_TRUE(fromRgb.TakeArgb(std::move(rgb)));
    EXPECT_EQ(*fromRgb.GetBitmap()->GetPixel(1, 1), 0xFF000042u);

    std::vector<std::uint8_t> memory(4 * 4 * 2, 0x11);
    auto view = imaging::Bitmap::View(4, 2, 16, imaging::PixelFormat::Argb32, memory.data());
    SourcePicture fromView;
    ASSERT_TRUE(fromView.TakeArgb(std::move(view)));
    // The view doesn't own its memory, which the vector will free, so the holder must end up with
    // a different address.
    EXPECT_NE(fromView.PixelData(), memory.data());
    EXPECT_EQ(*fromView.GetBitmap()->GetPixel(3, 1), 0x11111111u);

    SourcePicture none;
    EXPECT_FALSE(none.TakeArgb(nullptr));
    EXPECT_EQ(none.GetBitmap(), nullptr);
}

} // namespace
