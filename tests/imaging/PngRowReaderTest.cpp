#include "imaging/CodecBackends.h"
#include "imaging/ColorProfile.h"
#include "imaging/ExifOrientation.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

using namespace mistrand;
using imaging::detail::DecodePng;
using imaging::detail::PngRowReader;

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> SuiteFiles() {
    std::vector<fs::path> files;
    const auto data = testsupport::TestDataDir();
    if (!data || !fs::is_directory(*data / "pngsuite" / "png")) {
        return files;
    }
    for (const auto& entry : fs::directory_iterator(*data / "pngsuite" / "png")) {
        if (entry.path().extension() == ".png") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool IsInterlaced(const std::vector<std::uint8_t>& file) {
    return file.size() > 28 && file[28] != 0; // IHDR's interlace byte
}

// Reads every row; false as soon as one fails.
bool ReadAll(PngRowReader& reader, std::vector<std::uint8_t>& pixels) {
    const std::size_t rowBytes = static_cast<std::size_t>(reader.Width()) * 4;
    pixels.assign(rowBytes * reader.Height(), 0);
    std::string reason;
    for (int y = 0; y < reader.Height(); ++y) {
        if (!reader.ReadRow(pixels.data() + rowBytes * y, reason)) {
            return false;
        }
    }
    return true;
}

// Row by row, every file of the suite comes out as the whole decode makes it: the same
// pixels and profile where it decodes, refused where it does not, and interlaced files are
// left to the whole decode.
TEST(PngRowReader, RowsAreTheWholeDecodesOverTheSuite) {
    const std::vector<fs::path> files = SuiteFiles();
    if (files.empty()) {
        GTEST_SKIP() << "PngSuite not found beside the repository";
    }
    int streamed = 0;
    for (const fs::path& path : files) {
        const std::vector<std::uint8_t> file = testsupport::ReadFileBytes(path);
        std::string reason;
        const auto whole = DecodePng(file, reason);
        PngRowReader reader(std::make_unique<imaging::MemoryByteStream>(file));
        const bool started = reader.Start(reason);
        std::vector<std::uint8_t> pixels;
        if (whole == nullptr) {
            EXPECT_FALSE(started && ReadAll(reader, pixels)) << path.filename();
            continue;
        }
        if (IsInterlaced(file)) {
            EXPECT_FALSE(started) << path.filename();
            continue;
        }
        ASSERT_TRUE(started) << path.filename() << ": " << reason;
        ASSERT_EQ(reader.Width(), whole->Width()) << path.filename();
        ASSERT_EQ(reader.Height(), whole->Height()) << path.filename();
        ASSERT_TRUE(ReadAll(reader, pixels)) << path.filename();
        for (int y = 0; y < whole->Height(); ++y) {
            ASSERT_EQ(std::memcmp(pixels.data() + static_cast<std::size_t>(y) * whole->Width() * 4,
                                  whole->Row(y), static_cast<std::size_t>(whole->Width()) * 4),
                      0)
                << path.filename() << " row " << y;
        }
        EXPECT_FALSE(reader.ReadRow(pixels.data(), reason)) << "a row past the last one";
        ASSERT_EQ(reader.Profile() == nullptr, whole->Profile() == nullptr) << path.filename();
        if (whole->Profile() != nullptr) {
            EXPECT_TRUE(*reader.Profile() == *whole->Profile()) << path.filename();
        }
        EXPECT_EQ(reader.MayHaveAlpha(), !whole->KnownOpaque()) << path.filename();
        ++streamed;
    }
    EXPECT_GT(streamed, 50);
}

// A file cut short in its image data fails on a row, never hands out rows it does not have.
TEST(PngRowReader, AFileCutShortFailsOnARow) {
    const std::vector<fs::path> files = SuiteFiles();
    const auto it = std::find_if(files.begin(), files.end(),
                                 [](const fs::path& p) { return p.filename() == "basn2c08.png"; });
    if (it == files.end()) {
        GTEST_SKIP() << "PngSuite not found beside the repository";
    }
    std::vector<std::uint8_t> file = testsupport::ReadFileBytes(*it);
    file.resize(file.size() * 2 / 3);
    PngRowReader reader(std::make_unique<imaging::MemoryByteStream>(file));
    std::string reason;
    std::vector<std::uint8_t> pixels;
    if (reader.Start(reason)) {
        EXPECT_FALSE(ReadAll(reader, pixels));
    }
    EXPECT_FALSE(reason.empty());
}

} // namespace

namespace {

// The whole path turns a picture by its eXIf orientation wherever the chunk stands; the
// reader says so, and its rows are then not the upright picture.
TEST(PngRowReader, SaysWhenTheFilesOrientationTurnsIt) {
    for (const bool after : {false, true}) {
        for (const int orientation : {1, 2, 3, 6, 8}) {
            const std::vector<std::uint8_t> file =
                testsupport::PngWithExifOrientation(orientation, after);
            ASSERT_EQ(imaging::ReadExifOrientation(file), orientation);
            PngRowReader reader(std::make_unique<imaging::MemoryByteStream>(file));
            std::string reason;
            ASSERT_TRUE(reader.Start(reason)) << reason;
            EXPECT_EQ(reader.IsUpright(), orientation == 1)
                << "orientation " << orientation << (after ? " after" : " before")
                << " the image data";
        }
    }
}

} // namespace
