#include "engine/ReducedOutput.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace mistrand;

namespace {

// Ownership of the bitmap moves into the holder. A failed TakeArgb is recorded but does not stop
// the test, so the holder is returned either way.
std::shared_ptr<SourcePicture> HolderOf(std::unique_ptr<imaging::Bitmap> picture) {
    auto holder = std::make_shared<SourcePicture>();
    EXPECT_TRUE(holder->TakeArgb(std::move(picture)));
    return holder;
}

std::uint32_t At(const SourcePicture& holder, int x, int y) {
    return *holder.GetBitmap()->GetPixel(x, y);
}

TEST(ReducedOutput, EachPixelIsTheMeanOfTheRunItCovers) {
    // 5 x 3 halved once is 2 x 1: the columns 0-1 and 2-4, all three rows.
    const auto colour = [](int x, int y) {
        // For 5 x 3 the largest values are 162, 100 and 8, so no channel spills into the one above
        // it.
        return 0xFF000000u | static_cast<std::uint32_t>(x * 40 + y) << 16 |
               static_cast<std::uint32_t>(y * 50) << 8 | static_cast<std::uint32_t>(x * y);
    };
    auto source = HolderOf(testsupport::MakeArgb(5, 3, colour));
    // A mask in the alpha bytes is not the picture's alpha: it changes nothing.
    for (std::size_t i = 3; i < source->Bytes().size(); i += 4) {
        // The index starts at 3 because the alpha is the last of a pixel's four bytes.
        source->PixelData()[i] = static_cast<std::uint8_t>(i);
    }
    ReducedOutput reduced;
    ASSERT_TRUE(reduced.TakeReduction(*source, 1));
    const SourcePicture& picture = *reduced.Picture();
    ASSERT_EQ(picture.Width(), 2);
    ASSERT_EQ(picture.Height(), 1);
    EXPECT_FALSE(picture.HasOwnAlpha());
    // Mean of one channel over the columns x0 to x1 - 1, rounded to nearest by adding half the
    // count. Blue over columns 0-1 sums to 3 in 6 pixels, so 0.5 becomes (3 + 3) / 6 = 1.
    const auto mean = [&](int x0, int x1, int shift) {
        unsigned sum = 0;
        for (int y = 0; y < 3; ++y) {
            for (int x = x0; x < x1; ++x) {
                sum += colour(x, y) >> shift & 0xFF;
            }
        }
        const unsigned count = static_cast<unsigned>(3 * (x1 - x0));
        return (sum + count / 2) / count;
    };
    // Each entry is a reduced column and its half-open range of source columns; the second run is
    // three wide because 5 does not divide by 2.
    for (auto [x, x0, x1] : {std::tuple{0, 0, 2}, {1, 2, 5}}) {
        EXPECT_EQ(At(picture, x, 0),
                  0xFF000000u | mean(x0, x1, 16) << 16 | mean(x0, x1, 8) << 8 | mean(x0, x1, 0))
            << x;
    }
    EXPECT_EQ(reduced.FullWidth(), 5);
    EXPECT_EQ(reduced.FullHeight(), 3);
    EXPECT_EQ(reduced.Halvings(), 1);
}

TEST(ReducedOutput, ColoursAreWeightedByThePicturesOwnAlpha) {
    // One run of 2 x 2: an opaque red, a half-transparent blue, two wholly transparent
    // pixels; and a run wholly transparent, whose stored colours still count.
    const auto pixel = [](int x, int y) -> std::uint32_t {
        if (x >= 2) {
            return y == 0 ? 0x00102030u : 0x00304050u;
        }
        if (x == 0 && y == 0) {
            return 0xFFFF0000u;
        }
        if (x == 1 && y == 0) {
            return 0x800000FFu;
        }
        // The hidden green is at full strength, so a mean that ignored alpha would show it clearly
        // in the result.
        return 0x0000FF00u;
    };
    auto source = HolderOf(testsupport::MakeArgb(4, 2, pixel));
    ASSERT_TRUE(source->HasOwnAlpha());
    ReducedOutput reduced;
    ASSERT_TRUE(reduced.TakeReduction(*source, 1));
    const SourcePicture& picture = *reduced.Picture();
    ASSERT_EQ(picture.Width(), 2);
    ASSERT_EQ(picture.Height(), 1);
    // Red 255 * 255 / 383 = 169.8, blue 255 * 128 / 383 = 85.2, no green; alpha 383 / 4.
    EXPECT_EQ(At(picture, 0, 0), 0x60AA0055u);
    // The weights of this run add up to 0, so the colours take a plain mean: red 0x10 and 0x30
    // give 0x20, and the alpha stays 0.
    EXPECT_EQ(At(picture, 1, 0), 0x00203040u);
    EXPECT_EQ(picture.OwnAlpha(0, 0), 0x60);
}

// At no reduction the stand-in is the output itself, whatever the settings.
TEST(ReducedOutput, UnreducedItComposesTheExactOutput) {
    std::vector<EffectSettings> cases(5);
    cases[0].width = 7;
    cases[1].shape = Shape::Ellipse;
    cases[1].width = 12;
    cases[1].margins = {4, -3, 9, 2};
    cases[1].color = 0x80336699u;
    cases[2].width = 40; // more than the picture takes
    cases[2].keepAlpha = true;
    cases[3].shape = Shape::Ellipse;
    cases[3].keepAlpha = true;
    cases[3].color = 0x00FFFFFFu;
    // Negative margins crop: 20 columns and 20 rows go, leaving an output of 17 x 6.
    cases[4].margins = {-20, -20, 0, 0};
    for (const bool ownAlpha : {false, true}) {
        auto picture = testsupport::MakeArgb(37, 26, testsupport::PatternPixel);
        if (!ownAlpha) {
            picture = testsupport::MakeArgb(
                37, 26, [](int x, int y) { return 0xFF000000u | testsupport::PatternPixel(x, y); });
        }
        auto source = HolderOf(std::move(picture));
        ReducedOutput reduced;
        ASSERT_TRUE(reduced.TakeReduction(*source, 0));
        OutputComposer exact;
        exact.SetSource(source);
        // One ReducedOutput and one composer serve all the cases in turn, so anything kept from
        // the previous settings would show up here as well.
        for (const EffectSettings& settings : cases) {
            const auto standIn = reduced.Compose(settings);
            const auto output = exact.Compose(settings);
            ASSERT_NE(standIn, nullptr);
            ASSERT_NE(output, nullptr);
            EXPECT_EQ(testsupport::Pixels(*standIn), testsupport::Pixels(*output))
                << "width " << settings.width << ", own alpha " << ownAlpha;
        }
    }
}

TEST(ReducedOutput, WidthAndMarginsScaleWithThePicture) {
    auto source = HolderOf(testsupport::MakeArgb(800, 600, testsupport::PatternPixel));
    ReducedOutput reduced;
    ASSERT_TRUE(reduced.TakeReduction(*source, 2));
    ASSERT_EQ(reduced.Picture()->Width(), 200);
    ASSERT_EQ(reduced.Picture()->Height(), 150);
    EffectSettings settings;
    settings.width = 41;
    settings.margins = {10, 20, -30, 7};
    // The far margins follow from the rounded output size: right is 195 - 200 - 3 = -8 and bottom
    // is 157 - 150 - 5 = 2. That keeps the scaled margins and the output size in step.
    const EffectSettings scaled = reduced.ScaledSettings(settings);
    EXPECT_EQ(scaled.width, 10);
    // Left 2.5 rounds away from zero; the right margin makes the side 780 / 4 = 195.
    EXPECT_EQ(scaled.margins, (Margins{3, 5, -8, 2}));
    const auto standIn = reduced.Compose(settings);
    ASSERT_NE(standIn, nullptr);
    EXPECT_EQ(standIn->Width(), 195);
    EXPECT_EQ(standIn->Height(), 157); // 627 / 4 = 156.75

    // What leaves no output at full size leaves none reduced either, and a sliver of an
    // output keeps at least a pixel.
    settings.margins = {-800, 0, 0, 0};
    EXPECT_EQ(reduced.Compose(settings), nullptr);
    settings.margins = {-799, 0, 0, 0};
    // The one column left is a quarter of a reduced pixel and would round to 0; the size is held
    // at 1.
    const auto sliver = reduced.Compose(settings);
    ASSERT_NE(sliver, nullptr);
    EXPECT_EQ(sliver->Width(), 1);
}

// Sizes are truncated, not rounded: 5774 / 8 = 721.75 gives 721. A side that would reach 0 stays
// at 1, as 1 / 16 does.
TEST(ReducedOutput, HalvedSizesFollowThePreviewsLevels) {
    EXPECT_EQ(HalvedSize(8660, 5774, 3), std::make_pair(1082, 721));
    EXPECT_EQ(HalvedSize(5, 3, 1), std::make_pair(2, 1));
    EXPECT_EQ(HalvedSize(1, 1000, 4), std::make_pair(1, 62));
}

} // namespace
