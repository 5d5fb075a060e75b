// Our JPEG writer codes the picture strip by strip on several cores and makes the optimised
// tables itself; every file must be the one libjpeg's own optimised coding writes from the
// same rows, byte for byte.

#include "imaging/Codec.h"
#include "imaging/ColorProfile.h"
#include "imaging/Parallel.h"
#include "imaging/RowSource.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

// After <cstdio>, which it needs.
#include <jpeglib.h>

using namespace mistrand;

namespace {

// libjpeg writing the rows in one go with its optimised coding (the writer's settings).
std::vector<std::uint8_t> LibjpegOptimised(const imaging::Bitmap& bitmap, int quality) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(bitmap.Width());
    cinfo.image_height = static_cast<JDIMENSION>(bitmap.Height());
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    if (bitmap.Profile() != nullptr && !bitmap.Profile()->Icc().empty()) {
        jpeg_write_icc_profile(&cinfo, bitmap.Profile()->Icc().data(),
                               static_cast<unsigned int>(bitmap.Profile()->Icc().size()));
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row = const_cast<JSAMPROW>(bitmap.Row(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> file(buffer, buffer + size);
    std::free(buffer);
    return file;
}

enum class Content {
    Noise,  // every coefficient busy, the largest DC steps
    Smooth, // gradients: long zero runs, few symbols
    Mixed,  // flat blocks beside noisy ones, and a hard edge
};

std::unique_ptr<imaging::Bitmap> Picture(int width, int height, Content content) {
    auto bitmap = imaging::Bitmap::Create(width, height, imaging::PixelFormat::Argb32);
    std::mt19937 random(static_cast<unsigned>(width * 7919 + height));
    std::uniform_int_distribution<int> byte(0, 255);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap->Row(y);
        for (int x = 0; x < width; ++x, row += 4) {
            for (int c = 0; c < 3; ++c) {
                int value = 0;
                switch (content) {
                case Content::Noise:
                    value = byte(random);
                    break;
                case Content::Smooth:
                    value = (x * (c + 1) + y * (3 - c)) % 256;
                    break;
                case Content::Mixed:
                    value = (x / 24 + y / 40) % 2 == 0 ? byte(random) : (x < width / 2 ? 20 : 235);
                    break;
                }
                row[c] = static_cast<std::uint8_t>(value);
            }
            row[3] = static_cast<std::uint8_t>(byte(random)); // never written
        }
    }
    return bitmap;
}

struct Case {
    const char* name;
    int width;
    int height;
    Content content;
    int quality;
};

// Sizes below, at and past an MCU and a strip (256 rows at 4:2:0), with a last MCU column
// and row that are partly dummy blocks; qualities from the coarsest to the finest.
const Case kCases[] = {
    {"one pixel", 1, 1, Content::Noise, 90},
    {"below an MCU", 7, 9, Content::Mixed, 90},
    {"odd sizes", 37, 29, Content::Noise, 75},
    {"one strip exactly", 48, 256, Content::Noise, 90},
    {"a strip and a row", 33, 257, Content::Mixed, 90},
    {"strips, partial MCUs", 301, 611, Content::Noise, 90},
    {"strips, smooth", 250, 700, Content::Smooth, 90},
    {"finest quality", 123, 530, Content::Noise, 100},
    {"coarsest quality", 123, 530, Content::Mixed, 0},
    {"wide", 2049, 40, Content::Mixed, 60},
};

TEST(JpegEncode, WritesLibjpegsOptimisedFileByteForByte) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto bitmap = Picture(c.width, c.height, c.content);
        const auto written = imaging::EncodeToMemory(imaging::BitmapRows(*bitmap), "image/jpeg",
                                                     {.quality = c.quality});
        ASSERT_TRUE(written.has_value());
        EXPECT_TRUE(*written == LibjpegOptimised(*bitmap, std::max(c.quality, 0)));
    }
}

TEST(JpegEncode, SameFileOnAnyNumberOfCoresAndWithItsProfile) {
    auto bitmap = Picture(401, 777, Content::Mixed);
    bitmap->SetProfile(
        imaging::ColorProfile::FromIcc(testsupport::DisplayP3Profile(), imaging::ColorModel::Rgb));
    ASSERT_NE(bitmap->Profile(), nullptr);
    const std::vector<std::uint8_t> expected = LibjpegOptimised(*bitmap, 90);
    for (const int workers : {1, 2, 3, 8}) {
        SCOPED_TRACE(workers);
        imaging::SetWorkerCount(workers);
        const auto written = imaging::EncodeToMemory(imaging::BitmapRows(*bitmap), "image/jpeg");
        ASSERT_TRUE(written.has_value());
        EXPECT_TRUE(*written == expected);
    }
    imaging::SetWorkerCount(0);
}

// Says stop when asked for the `stopAt`-th time (never when 0), counting the questions.
class CountingMonitor : public imaging::EncodeMonitor {
public:
    explicit CountingMonitor(int stopAt) : m_stopAt(stopAt) {}
    bool StopRequested() const override { return ++asked == m_stopAt; }
    mutable std::atomic<int> asked{0};

private:
    int m_stopAt;
};

// A stop while the last blocks are coded, once the file has outgrown its first buffer,
// fails cleanly (the sanitizers watch what happens to the half-written file's memory).
TEST(JpegEncode, AStopLateInTheCodingFailsCleanly) {
    imaging::SetWorkerCount(1); // the same questions in the same order every run
    const auto bitmap = Picture(512, 512, Content::Noise);
    CountingMonitor never(0);
    const auto whole = imaging::EncodeToMemory(imaging::BitmapRows(*bitmap), "image/jpeg",
                                               {.quality = 100, .monitor = &never});
    ASSERT_TRUE(whole.has_value());
    ASSERT_GT(whole->size(), std::size_t{1} << 18);
    EXPECT_TRUE(*whole == LibjpegOptimised(*bitmap, 100));
    for (const int fromEnd : {1, 4}) {
        CountingMonitor late(never.asked.load() - fromEnd);
        EXPECT_FALSE(imaging::EncodeToMemory(imaging::BitmapRows(*bitmap), "image/jpeg",
                                             {.quality = 100, .monitor = &late})
                         .has_value());
    }
    imaging::SetWorkerCount(0);
}

} // namespace
