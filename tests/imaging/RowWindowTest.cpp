#include "imaging/RowWindow.h"
#include "imaging/Bitmap.h"
#include "imaging/CodecBackends.h"
#include "imaging/Parallel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace mistrand;
using imaging::RowWindow;

namespace {

namespace fs = std::filesystem;

// A window over a PNG held in memory; null when its reader does not start.
std::unique_ptr<RowWindow> OpenWindow(const std::vector<std::uint8_t>& file, std::string& reason) {
    auto reader = std::make_unique<imaging::detail::PngRowReader>(
        std::make_unique<imaging::MemoryByteStream>(file));
    if (!reader->Start(reason)) {
        return nullptr;
    }
    return std::make_unique<RowWindow>(std::move(reader));
}

// Rewritten from the window, every streamable file of the suite gives the bytes the whole
// decode gives: the window hands out the same rows whatever order the writer asks in.
TEST(RowWindow, WritesWhatTheWholeDecodeWritesOverTheSuite) {
    const auto data = testsupport::TestDataDir();
    if (!data || !fs::is_directory(*data / "pngsuite" / "png")) {
        GTEST_SKIP() << "PngSuite not found beside the repository";
    }
    int streamed = 0;
    for (const auto& entry : fs::directory_iterator(*data / "pngsuite" / "png")) {
        const std::vector<std::uint8_t> file = testsupport::ReadFileBytes(entry.path());
        std::string reason;
        const auto whole = imaging::detail::DecodePng(file, reason);
        const auto window = OpenWindow(file, reason);
        if (whole == nullptr || window == nullptr) {
            continue;
        }
        const imaging::BitmapRows wholeRows(*whole, whole->KnownOpaque());
        ASSERT_EQ(testsupport::PngBytes(*window), testsupport::PngBytes(wholeRows))
            << entry.path().filename();
        EXPECT_FALSE(window->Failed()) << entry.path().filename();
        ++streamed;
    }
    EXPECT_GT(streamed, 50);
}

// A tall picture written in several waves, with the file decoded as asked and on a thread
// of its own ahead of the writer (room for one row, so that only what is asked drives it;
// room for a few bands; room for the whole picture): the bytes are the whole picture's,
// and the window never held more than a few waves' rows beyond the room it was given.
class RowWindowAhead : public ::testing::TestWithParam<std::size_t> {};

INSTANTIATE_TEST_SUITE_P(Room, RowWindowAhead,
                         ::testing::Values(0, 1, 64 * 4 * 500, 64 * 4 * 20000));

TEST_P(RowWindowAhead, HoldsOnlyTheRowsOfAWaveAndWhatItMayReadAhead) {
    imaging::SetWorkerCount(1);
    const int width = 64;
    const int height = 20000;
    const auto picture = imaging::Bitmap::Create(width, height, imaging::PixelFormat::Argb32);
    ASSERT_NE(picture, nullptr);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture->Row(y);
        for (int x = 0; x < width * 4; ++x) {
            row[x] = static_cast<std::uint8_t>((x * 7 + y * 13 + (x * y) / 5) & 0xFF);
        }
    }
    const std::vector<std::uint8_t> file = testsupport::PngBytes(imaging::BitmapRows(*picture));
    ASSERT_FALSE(file.empty());
    std::string reason;
    const auto opened = OpenWindow(file, reason);
    ASSERT_NE(opened, nullptr) << reason;
    RowWindow& window = *opened;
    if (GetParam() > 0) {
        window.ReadAhead(GetParam());
    }
    EXPECT_EQ(testsupport::PngBytes(window), file);
    EXPECT_FALSE(window.Failed());
    if (GetParam() < static_cast<std::size_t>(64 * 4 * height)) {
        EXPECT_LT(window.PeakRows(), GetParam() / (64 * 4) + static_cast<std::size_t>(height / 2));
    }
    window.ReadRest();
    EXPECT_FALSE(window.Failed());
    imaging::SetWorkerCount(0);
}

// A row asked for after it was let go fails the window rather than handing out a guess.
TEST(RowWindow, ARowAskedForAfterItsReleaseFails) {
    const auto picture = imaging::Bitmap::Create(8, 8, imaging::PixelFormat::Argb32);
    ASSERT_NE(picture, nullptr);
    const std::vector<std::uint8_t> file = testsupport::PngBytes(imaging::BitmapRows(*picture));
    std::string reason;
    const auto opened = OpenWindow(file, reason);
    ASSERT_NE(opened, nullptr) << reason;
    const RowWindow& window = *opened;
    std::vector<std::uint8_t> rows(8 * 4 * 8);
    window.ReadRows(0, 4, rows.data(), 32);
    window.ReleaseBefore(3);
    window.ReadRows(3, 5, rows.data(), 32);
    EXPECT_FALSE(window.Failed());
    window.ReadRows(2, 1, rows.data(), 32);
    EXPECT_TRUE(window.Failed());
    EXPECT_FALSE(window.FailureReason().empty());
}

} // namespace
