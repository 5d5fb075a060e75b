#include "engine/OutputComposer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace mistrand;

namespace {

// Reads every row of `rows` in bands of `band` rows, as a writer does.
std::vector<std::uint32_t> ReadAll(const imaging::RowSource& rows, int band) {
    const int width = rows.Width();
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * rows.Height());
    for (int y = 0; y < rows.Height(); y += band) {
        const int count = std::min(band, rows.Height() - y);
        rows.ReadRows(y, count, reinterpret_cast<std::uint8_t*>(&pixels[std::size_t(y) * width]),
                      static_cast<std::size_t>(width) * 4);
    }
    return pixels;
}

TEST(OutputComposer, WithoutAPictureThereIsNothing) {
    OutputComposer composer;
    const CMsrData settings;
    EXPECT_EQ(composer.State(settings), OutputState::NoSource);
    EXPECT_EQ(composer.Size(settings), std::make_pair(0, 0));
    EXPECT_EQ(composer.Compose(settings), nullptr);
    EXPECT_EQ(composer.Rows(settings, false), nullptr);
    EXPECT_EQ(composer.SeedSettings(), CMsrData());
}

TEST(OutputComposer, RowsComposedBandByBandEqualTheComposedOutput) {
    CMsrData settings;
    settings.m_shape = Shape::Ellipse;
    settings.m_width = 9;
    settings.m_margins = {6, -4, 3, 11};
    settings.m_color = 0x80336699u;

    OutputComposer banded;
    banded.SetSource(testsupport::MakePatternHolder(53, 37));
    const auto rows = banded.Rows(settings, false);
    ASSERT_NE(rows, nullptr);
    EXPECT_FALSE(banded.IsCurrent(settings)); // no full-size output was made
    EXPECT_EQ(std::make_pair(rows->Width(), rows->Height()), banded.Size(settings));
    const std::vector<std::uint32_t> fromRows = ReadAll(*rows, 5);

    OutputComposer whole;
    whole.SetSource(testsupport::MakePatternHolder(53, 37));
    const auto output = whole.Compose(settings);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(fromRows, testsupport::Pixels(*output));
    // Once composed, the rows are the output's own.
    EXPECT_EQ(ReadAll(*whole.Rows(settings, false), 64), fromRows);
}

TEST(OutputComposer, ANewSourceForgetsTheOutputOfTheOldOne) {
    OutputComposer composer;
    const CMsrData settings;
    composer.SetSource(testsupport::MakePatternHolder(20, 10));
    ASSERT_NE(composer.Compose(settings), nullptr);
    EXPECT_TRUE(composer.IsCurrent(settings));
    composer.SetSource(testsupport::MakePatternHolder(8, 6));
    EXPECT_FALSE(composer.IsCurrent(settings));
    EXPECT_EQ(composer.Compose(settings)->Width(), 8);
}

} // namespace
