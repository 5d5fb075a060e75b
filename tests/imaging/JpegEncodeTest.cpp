// Our JPEG writer codes the picture strip by strip on several cores and makes the optimised
// tables itself; every file must be the one libjpeg's own optimised coding writes from the
// same rows, byte for byte.

#include "imaging/Codec.h"
#include "imaging/ColorProfile.h"
#include "imaging/Parallel.h"
#include "imaging/RowSource.h"
#include "imaging/RowWindow.h"
#include "imaging/SequentialRows.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <span>
#include <stdexcept>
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

// A bitmap's rows handed out once each, from the top, as a decoder of a file read in order
// hands them out.
class BitmapInOrder : public imaging::SequentialRows {
public:
    explicit BitmapInOrder(const imaging::Bitmap& bitmap) : m_bitmap(bitmap) {}
    bool Start(std::string& /*reason*/) override { return true; }
    int Width() const override { return m_bitmap.Width(); }
    int Height() const override { return m_bitmap.Height(); }
    bool MayHaveAlpha() const override { return false; }
    std::shared_ptr<const imaging::ColorProfile> Profile() const override { return nullptr; }
    bool ReadRow(std::uint8_t* out, std::string& reason) override {
        if (m_next >= m_bitmap.Height()) {
            reason = "no rows left";
            return false;
        }
        std::memcpy(out, m_bitmap.Row(m_next++), static_cast<std::size_t>(m_bitmap.Width()) * 4);
        return true;
    }

private:
    const imaging::Bitmap& m_bitmap;
    int m_next = 0;
};

// Written from a window that holds only the rows not yet released and fails on a row asked
// for after its release, a picture comes out as from the whole bitmap, on any number of
// cores, and a tall one never had more than a small part of its rows in memory. The wide
// picture has short strips, so its blocks are packed and read back over many strips.
TEST(JpegEncode, ReadsItsRowsInOrderAndLetsThemGoBehindIt) {
    struct WindowCase {
        int width;
        int height;
        Content content;
        int quality;
        std::size_t mostRows; // held at once by the window
    };
    const WindowCase cases[] = {
        {64, 40000, Content::Mixed, 90, 40000 / 8},
        {4100, 600, Content::Noise, 100, 600},
        {1000, 3000, Content::Smooth, 75, 3000},
    };
    for (const WindowCase& c : cases) {
        const auto bitmap = Picture(c.width, c.height, c.content);
        const std::vector<std::uint8_t> expected = LibjpegOptimised(*bitmap, c.quality);
        for (const int workers : {1, 3, 8}) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << workers);
            imaging::SetWorkerCount(workers);
            const imaging::RowWindow window(std::make_unique<BitmapInOrder>(*bitmap));
            const auto written =
                imaging::EncodeToMemory(window, "image/jpeg", {.quality = c.quality});
            ASSERT_TRUE(written.has_value());
            EXPECT_FALSE(window.Failed()) << window.FailureReason();
            EXPECT_TRUE(*written == expected);
            EXPECT_LE(window.PeakRows(), c.mostRows);
        }
    }
    imaging::SetWorkerCount(0);
}

// The file reaches the writer in pieces as it is made, never whole, and a writer that
// fails ends the encoding there.
TEST(JpegEncode, HandsTheFileToTheWriterAsItIsMade) {
    const auto bitmap = Picture(1200, 1000, Content::Noise);
    const std::vector<std::uint8_t> expected = LibjpegOptimised(*bitmap, 100);
    ASSERT_GT(expected.size(), std::size_t{1} << 20);
    std::vector<std::uint8_t> file;
    std::size_t pieces = 0;
    std::size_t largest = 0;
    ASSERT_TRUE(imaging::EncodeToWriter(imaging::BitmapRows(*bitmap), "image/jpeg",
                                        [&](std::span<const std::uint8_t> piece) {
                                            file.insert(file.end(), piece.begin(), piece.end());
                                            ++pieces;
                                            largest = std::max(largest, piece.size());
                                            return true;
                                        },
                                        {.quality = 100}));
    EXPECT_TRUE(file == expected);
    EXPECT_GT(pieces, 4u);
    EXPECT_LE(largest, std::size_t{1} << 20);

    for (const std::size_t refusedPiece : {std::size_t{0}, std::size_t{2}}) {
        SCOPED_TRACE(refusedPiece);
        std::size_t offered = 0;
        EXPECT_FALSE(imaging::EncodeToWriter(
            imaging::BitmapRows(*bitmap), "image/jpeg",
            [&](std::span<const std::uint8_t>) { return offered++ != refusedPiece; },
            {.quality = 100}));
        EXPECT_EQ(offered, refusedPiece + 1);
    }
}

// Rows that throw from row `throwFrom` on.
class ThrowingRows : public testsupport::NumberedRows {
public:
    ThrowingRows(int width, int height, int throwFrom, bool outOfMemory)
        : NumberedRows(width, height), m_throwFrom(throwFrom), m_outOfMemory(outOfMemory) {}
    void ReadRows(int first, int count, std::uint8_t* out, std::size_t stride) const override {
        if (first + count > m_throwFrom) {
            if (m_outOfMemory) {
                throw std::bad_alloc();
            }
            throw std::runtime_error("rows failed");
        }
        NumberedRows::ReadRows(first, count, out, stride);
    }

private:
    int m_throwFrom;
    bool m_outOfMemory;
};

// What the rows or the writer throw comes out of the encoder as it would from any other
// code, whichever core met it, with nothing left behind (the sanitizers watch): out of
// memory is a failure, anything else goes on to the caller.
TEST(JpegEncode, WhatTheRowsOrTheWriterThrowComesOutOfTheEncoder) {
    const imaging::ByteWriter takes = [](std::span<const std::uint8_t>) { return true; };
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        imaging::SetWorkerCount(workers);
        EXPECT_FALSE(
            imaging::EncodeToWriter(ThrowingRows(300, 3000, 1700, true), "image/jpeg", takes));
        EXPECT_FALSE(
            imaging::EncodeToWriter(ThrowingRows(300, 3000, 0, true), "image/jpeg", takes));
        EXPECT_THROW(
            imaging::EncodeToWriter(ThrowingRows(300, 3000, 1700, false), "image/jpeg", takes),
            std::runtime_error);
    }
    imaging::SetWorkerCount(0);
    const auto bitmap = Picture(300, 200, Content::Noise);
    EXPECT_FALSE(imaging::EncodeToWriter(
        imaging::BitmapRows(*bitmap), "image/jpeg",
        [](std::span<const std::uint8_t>) -> bool { throw std::bad_alloc(); }));
    EXPECT_THROW(imaging::EncodeToWriter(imaging::BitmapRows(*bitmap), "image/jpeg",
                                         [](std::span<const std::uint8_t>) -> bool {
                                             throw std::runtime_error("disk gone");
                                         }),
                 std::runtime_error);
}

} // namespace
