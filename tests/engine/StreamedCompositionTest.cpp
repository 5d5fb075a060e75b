#include "engine/StreamedComposition.h"
#include "engine/OutputComposer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace mistrand;

namespace {

struct Case {
    int width;
    Margins margins;
    std::uint32_t color;
};

// Composed band by band from rows read in order, the output is the whole composition's,
// whatever the band cut, for both shapes: margins on every side, cut into the picture, band widths
// up to and past half the picture, opaque, partly and fully transparent edge colours.
TEST(StreamedComposedRows, EqualTheWholeComposition) {
    const Case cases[] = {
        {20, {0, 0, 0, 0}, 0xFFFFFFFFu},    {0, {0, 0, 0, 0}, 0xFF102030u},
        {7, {5, 9, 3, 12}, 0x80336699u},    {50, {0, 0, 0, 0}, 0x00000000u},
        {6, {-4, -7, -2, -9}, 0xFF00FF00u}, {3, {-10, 4, 8, -6}, 0x40FFFFFFu},
        {11, {0, 30, 0, 0}, 0xFF000000u},
    };
    const auto bitmap = testsupport::MakeArgb(41, 29, testsupport::PatternPixel);
    const imaging::BitmapRows source(*bitmap);
    for (const Case& c : cases) {
        for (const Shape shape : {Shape::Rectangle, Shape::Ellipse}) {
            EffectSettings settings;
            settings.shape = shape;
            settings.width = c.width;
            settings.margins = c.margins;
            settings.color = c.color;
            OutputComposer whole;
            whole.SetSource(testsupport::MakePatternHolder(41, 29));
            const auto output = whole.Compose(settings);
            ASSERT_NE(output, nullptr);
            const StreamedComposedRows streamed(source, settings, source.Profile());
            ASSERT_EQ(streamed.Width(), output->Width());
            ASSERT_EQ(streamed.Height(), output->Height());
            EXPECT_EQ(streamed.Corner(), *output->GetPixel(0, 0)) << c.width;
            for (const int band : {1, 4, 13, 1000}) {
                EXPECT_EQ(testsupport::Pixels(streamed, band), testsupport::Pixels(*output))
                    << "width " << c.width << " band " << band;
            }
        }
    }
}

} // namespace
