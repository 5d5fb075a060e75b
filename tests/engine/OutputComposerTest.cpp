#include "engine/OutputComposer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace mistrand;

namespace {

TEST(OutputComposer, WithoutAPictureThereIsNothing) {
    OutputComposer composer;
    const EffectSettings settings;
    EXPECT_EQ(composer.State(settings), OutputState::NoSource);
    EXPECT_EQ(composer.Size(settings), std::make_pair(0, 0));
    EXPECT_EQ(composer.Compose(settings), nullptr);
    EXPECT_EQ(composer.Rows(settings, false), nullptr);
    EXPECT_EQ(composer.SeedSettings(), EffectSettings());
}

TEST(OutputComposer, RowsComposedBandByBandEqualTheComposedOutput) {
    EffectSettings settings;
    settings.shape = Shape::Ellipse;
    settings.width = 9;
    settings.margins = {6, -4, 3, 11};
    settings.color = 0x80336699u;

    OutputComposer banded;
    banded.SetSource(testsupport::MakePatternHolder(53, 37));
    const auto rows = banded.Rows(settings, false);
    ASSERT_NE(rows, nullptr);
    EXPECT_FALSE(banded.IsCurrent(settings)); // no full-size output was made
    EXPECT_EQ(std::make_pair(rows->Width(), rows->Height()), banded.Size(settings));
    const std::vector<std::uint32_t> fromRows = testsupport::Pixels(*rows, 5);

    OutputComposer whole;
    whole.SetSource(testsupport::MakePatternHolder(53, 37));
    const auto output = whole.Compose(settings);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(fromRows, testsupport::Pixels(*output));
    // Once composed, the rows are the output's own.
    EXPECT_EQ(testsupport::Pixels(*whole.Rows(settings, false), 64), fromRows);
}

TEST(OutputComposer, ANewSourceForgetsTheOutputOfTheOldOne) {
    OutputComposer composer;
    const EffectSettings settings;
    composer.SetSource(testsupport::MakePatternHolder(20, 10));
    ASSERT_NE(composer.Compose(settings), nullptr);
    EXPECT_TRUE(composer.IsCurrent(settings));
    composer.SetSource(testsupport::MakePatternHolder(8, 6));
    EXPECT_FALSE(composer.IsCurrent(settings));
    EXPECT_EQ(composer.Compose(settings)->Width(), 8);
}

// A picture with transparency of its own: a background of alpha 0 around an opaque
// square, and a band of partial alphas, so every product of mask and own alpha occurs.
std::shared_ptr<SourcePicture> MakeCutOutHolder(int width, int height) {
    const auto bitmap = testsupport::MakeArgb(width, height, [&](int x, int y) {
        std::uint32_t alpha = 0;
        if (x >= width / 4 && x < width * 3 / 4 && y >= height / 4 && y < height * 3 / 4) {
            alpha = 255;
        } else if (y < height / 5) {
            alpha = static_cast<std::uint32_t>(x * 255 / std::max(width - 1, 1));
        }
        return alpha << 24 | (testsupport::PatternPixel(x, y) & 0xFFFFFFu);
    });
    auto holder = std::make_shared<SourcePicture>();
    EXPECT_TRUE(holder->LoadArgb(bitmap.get()));
    return holder;
}

// With the picture's own transparency kept, every pixel composed from the picture is the
// pixel the switch off gives (the masked picture over the edge colour), its alpha times
// the picture's own, rounded to nearest; the margins are the edge colour. So a fully
// transparent background stays fully transparent over any edge colour.
TEST(OutputComposer, KeptAlphaScalesTheComposedAlphaByThePicturesOwn) {
    for (const Shape shape : {Shape::Rectangle, Shape::Ellipse}) {
        for (const std::int32_t width : {0, 1, 7, 40}) {
            for (const std::uint32_t color : {0xFFFFFFFFu, 0x80336699u, 0x00FFFFFFu}) {
                SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(shape) << " width "
                                                << width << " colour " << std::hex << color);
                EffectSettings settings;
                settings.shape = shape;
                settings.width = width;
                settings.margins = {3, 1, 2, 2};
                settings.color = color;
                OutputComposer composer;
                const auto holder = MakeCutOutHolder(61, 45);
                composer.SetSource(holder);
                const std::vector<std::uint32_t> off =
                    testsupport::Pixels(*composer.Compose(settings));
                settings.keepAlpha = true;
                const std::vector<std::uint32_t> kept =
                    testsupport::Pixels(*composer.Compose(settings));
                const int outWidth = 3 + 61 + 2;
                ASSERT_EQ(kept.size(), static_cast<std::size_t>(outWidth) * (1 + 45 + 2));
                for (int oy = 0; oy < 48; ++oy) {
                    for (int ox = 0; ox < outWidth; ++ox) {
                        const std::size_t i = static_cast<std::size_t>(oy) * outWidth + ox;
                        const int x = ox - 3;
                        const int y = oy - 1;
                        if (x < 0 || x >= 61 || y < 0 || y >= 45) {
                            ASSERT_EQ(kept[i], color) << ox << "," << oy;
                            continue;
                        }
                        const unsigned own = holder->OwnAlpha(x, y);
                        ASSERT_EQ(kept[i] >> 24, ((off[i] >> 24) * own + 127) / 255)
                            << x << "," << y;
                        ASSERT_EQ(kept[i] & 0xFFFFFFu, off[i] & 0xFFFFFFu) << x << "," << y;
                    }
                }
                // The opaque square inside the fade is the picture itself, and the
                // background around it is clear.
                if (width < 10) {
                    EXPECT_EQ(kept[static_cast<std::size_t>(1 + 22) * outWidth + 3 + 30],
                              0xFF000000u | testsupport::PatternPixel(30, 22));
                }
                EXPECT_EQ(kept[static_cast<std::size_t>(1 + 40) * outWidth + 3 + 5] >> 24, 0u);
            }
        }
    }
}

// Off, the picture's own alpha is replaced by the mask: a transparent background shows
// the colours stored under it, composed over the edge colour as any other pixel.
TEST(OutputComposer, WithoutKeepingTheMaskReplacesThePicturesOwnAlpha) {
    OutputComposer composer;
    composer.SetSource(MakeCutOutHolder(20, 20));
    EffectSettings settings;
    settings.width = 0;
    const auto pixels = testsupport::Pixels(*composer.Compose(settings));
    EXPECT_EQ(pixels[static_cast<std::size_t>(18) * 20 + 1],
              0xFF000000u | testsupport::PatternPixel(1, 18));
}

// The composer keeps its output and its mask from one composition to the next. Whichever
// one field of the settings changes, the next output is exactly the one a fresh composer
// makes of the new settings: nothing kept from the old ones shows through.
TEST(OutputComposer, AnyOneChangedFieldGivesTheOutputOfTheNewSettings) {
    EffectSettings base;
    base.width = 6;
    base.margins = {1, 2, 3, 4};
    base.color = 0xC0336699u;
    struct Case {
        const char* field;
        void (*change)(EffectSettings&);
    };
    const Case cases[] = {
        {"shape", [](EffectSettings& s) { s.shape = Shape::Ellipse; }},
        {"width", [](EffectSettings& s) { s.width = 7; }},
        {"left margin", [](EffectSettings& s) { s.margins.left = 0; }},
        {"top margin", [](EffectSettings& s) { s.margins.top = 0; }},
        {"right margin", [](EffectSettings& s) { s.margins.right = 0; }},
        {"bottom margin", [](EffectSettings& s) { s.margins.bottom = 0; }},
        {"colour's alpha", [](EffectSettings& s) { s.color = 0x40336699u; }},
        {"colour's blue", [](EffectSettings& s) { s.color = 0xC033669Au; }},
        {"kept transparency", [](EffectSettings& s) { s.keepAlpha = true; }},
    };
    const auto holder = MakeCutOutHolder(31, 23);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        OutputComposer kept;
        kept.SetSource(holder);
        const std::vector<std::uint32_t> before = testsupport::Pixels(*kept.Compose(base));
        EffectSettings changed = base;
        c.change(changed);
        EXPECT_FALSE(kept.IsCurrent(changed));
        const std::vector<std::uint32_t> after = testsupport::Pixels(*kept.Compose(changed));
        EXPECT_NE(after, before);

        OutputComposer fresh;
        fresh.SetSource(MakeCutOutHolder(31, 23));
        EXPECT_EQ(after, testsupport::Pixels(*fresh.Compose(changed)));
        // And back: the first output again.
        EXPECT_EQ(testsupport::Pixels(*kept.Compose(base)), before);
    }
}

TEST(OutputComposer, SwitchingKeptAlphaBackAndForthGivesTheSameOutputs) {
    OutputComposer composer;
    composer.SetSource(MakeCutOutHolder(40, 30));
    EffectSettings off;
    off.width = 6;
    off.color = 0x40102030u;
    EffectSettings on = off;
    on.keepAlpha = true;
    const auto first = testsupport::Pixels(*composer.Compose(off));
    const auto kept = testsupport::Pixels(*composer.Compose(on));
    EXPECT_NE(first, kept);
    // Each switch makes the mask again from the picture's own alpha: nothing compounds.
    EXPECT_EQ(testsupport::Pixels(*composer.Compose(off)), first);
    EXPECT_EQ(testsupport::Pixels(*composer.Compose(on)), kept);
    EXPECT_EQ(testsupport::Pixels(*composer.Compose(on)), kept);
    // The rows a writer reads agree with the composed output.
    EffectSettings onElsewhere = on;
    onElsewhere.margins.left = 1;
    OutputComposer banded;
    banded.SetSource(MakeCutOutHolder(40, 30));
    const auto rows = banded.Rows(onElsewhere, false);
    EXPECT_EQ(testsupport::Pixels(*rows, 7), testsupport::Pixels(*composer.Compose(onElsewhere)));
}

TEST(OutputComposer, AnOpaquePictureHasNoOwnAlphaAndTheSwitchChangesNothing) {
    const auto opaque = testsupport::MakeArgb(
        30, 20, [](int x, int y) { return 0xFF000000u | testsupport::PatternPixel(x, y); });
    auto holder = std::make_shared<SourcePicture>();
    ASSERT_TRUE(holder->LoadArgb(opaque.get()));
    EXPECT_FALSE(holder->HasOwnAlpha());
    OutputComposer composer;
    composer.SetSource(holder);
    EffectSettings settings;
    settings.color = 0x00000000u;
    const auto off = testsupport::Pixels(*composer.Compose(settings));
    settings.keepAlpha = true;
    EXPECT_EQ(testsupport::Pixels(*composer.Compose(settings)), off);
}

TEST(OutputComposer, APictureTheEllipseLeavesAloneKeepsItsOwnAlpha) {
    // Two pixels high: no ellipse mask is made; with the switch on the alpha is the
    // picture's own, not what the rectangle's mask left in the alpha bytes.
    const auto bitmap = testsupport::MakeArgb(5, 2, [](int x, int y) {
        return static_cast<std::uint32_t>(x * 60 + y) << 24 | 0x123456u;
    });
    auto holder = std::make_shared<SourcePicture>();
    ASSERT_TRUE(holder->LoadArgb(bitmap.get()));
    OutputComposer composer;
    composer.SetSource(holder);
    EffectSettings settings;
    settings.color = 0x00000000u;
    settings.width = 1;
    settings.keepAlpha = true;
    composer.Compose(settings); // the rectangle's mask first
    settings.shape = Shape::Ellipse;
    const auto pixels = testsupport::Pixels(*composer.Compose(settings));
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(pixels[static_cast<std::size_t>(y) * 5 + x] >> 24,
                      static_cast<std::uint32_t>(x * 60 + y));
        }
    }
}

} // namespace
