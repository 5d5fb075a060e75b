/*
 * Encodes generated pictures as PNG and checks the result from several sides: read back by the
 * project's decoder and by Qt, taken apart into chunks and inflated by zlib, compared byte for
 * byte across worker counts, and measured against a file libpng writes itself. Png is the common
 * way in for the first three tests, where its opaque flag decides between RGB and RGBA; the last
 * test hands over a bitmap without alpha and expects RGB with no flag.
 */
#include "imaging/Codec.h"
#include "imaging/Parallel.h"
#include "imaging/RowSource.h"
#include "support/TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <string>

using namespace mistrand;

namespace {

using testsupport::Noise;
using testsupport::Workers;

using testsupport::MakeArgb;

// Smooth colours with a little grain and a soft alpha edge, as a faded photo is.
std::uint32_t Photo(int x, int y) {
    // The shift keeps the top two bits of the noise, a grain of 0 to 3. Red at x = 400 is thus 100
    // to 103, while blue stays free of grain.
    const std::uint32_t grain = Noise(x, y) >> 30;
    const std::uint32_t r = (static_cast<std::uint32_t>(x) / 4 + grain) & 0xFF;
    const std::uint32_t g = (static_cast<std::uint32_t>(y) / 3 + grain) & 0xFF;
    const std::uint32_t b = static_cast<std::uint32_t>(x + y) / 8 & 0xFF;
    // Alpha climbs from 0 at the left and top edges to 255 once both coordinates reach 255: (10,
    // 300) gets 10.
    const std::uint32_t a = static_cast<std::uint32_t>(std::min({x, y, 255})) & 0xFF;
    return a << 24 | r << 16 | g << 8 | b;
}

std::vector<std::uint8_t> Png(const imaging::Bitmap& bitmap, bool opaque = false) {
    const imaging::BitmapRows rows(bitmap, opaque);
    const auto bytes = imaging::EncodeToMemory(rows, "image/png");
    // EXPECT, because gtest's ASSERT macros need a function returning void. A failed encode goes
    // on as an empty file.
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(std::vector<std::uint8_t>{});
}

// Today's writer: libpng with compression level 1 and the Up filter on every row.
std::vector<std::uint8_t> LibpngUp(const imaging::Bitmap& bitmap, bool alpha) {
    struct Context {
        std::vector<std::uint8_t> out;
    } context;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here. The reference then comes out empty, which the
    // caller asserts against.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &context,
        [](png_structp p, png_bytep data, std::size_t n) {
            // A lambda that captures nothing can serve as libpng's C callback, so the output
            // vector has to travel through the io pointer.
            auto* c = static_cast<Context*>(png_get_io_ptr(p));
            c->out.insert(c->out.end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.Width()),
                 static_cast<png_uint_32>(bitmap.Height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_write_info(png, info);
    // Bitmap rows hold blue first and four bytes a pixel. libpng swaps the colours, and for RGB
    // the filler setting makes it drop the fourth byte.
    png_set_bgr(png);
    if (!alpha) {
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
    for (int y = 0; y < bitmap.Height(); ++y) {
        png_write_row(png, const_cast<png_bytep>(bitmap.Row(y)));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return context.out;
}

TEST(PngWriter, RoundTripsExactlyThroughTwoReaders) {
    // Wide enough rows that the picture spans several bands, and every channel varies.
    for (bool opaque : {false, true}) {
        const auto picture = MakeArgb(1500, 900, Noise);
        const std::vector<std::uint8_t> file = Png(*picture, opaque);
        const auto decoded = testsupport::Decode(file);
        ASSERT_NE(decoded, nullptr);
        // An independent reader shows a mistake that the project's own writer and decoder might
        // share. The format is not premultiplied, so colours under low alpha stay comparable
        // exactly.
        const QImage qt = QImage::fromData(file.data(), static_cast<int>(file.size()), "PNG")
                              .convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(qt.isNull());
        for (int y = 0; y < picture->Height(); ++y) {
            for (int x = 0; x < picture->Width(); ++x) {
                // An opaque file stores no alpha, so 0x12345678 has to come back as 0xFF345678.
                const std::uint32_t expected =
                    *picture->GetPixel(x, y) | (opaque ? 0xFF000000u : 0u);
                ASSERT_EQ(*decoded->GetPixel(x, y), expected) << x << "," << y;
                ASSERT_EQ(qt.pixel(x, y), expected) << x << "," << y;
            }
        }
    }
}

TEST(PngWriter, OneZlibStreamOfUpFilteredRowsInStandardChunks) {
    struct Case {
        int width, height;
        bool opaque;
    };
    for (const Case c : {Case{1, 1, false}, Case{1, 300, true}, Case{300, 1, false},
                         Case{20000, 3, true}, Case{777, 1234, false}}) {
        const auto picture = MakeArgb(c.width, c.height, Photo);
        const std::vector<std::uint8_t> file = Png(*picture, c.opaque);
        const std::vector<testsupport::PngChunk> chunks = testsupport::PngChunks(file);
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks.front().type, "IHDR");
        EXPECT_EQ(chunks.back().type, "IEND");
        EXPECT_EQ(chunks.front().data[9], c.opaque ? 2 : 6); // RGB or RGBA, 8 bits
        EXPECT_EQ(chunks.front().data[8], 8);
        std::vector<std::uint8_t> stream;
        // Leaves out the first and last chunk. What lies between must be IDAT only, and its pieces
        // join into one zlib stream.
        for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
            ASSERT_EQ(chunks[i].type, "IDAT");
            stream.insert(stream.end(), chunks[i].data.begin(), chunks[i].data.end());
        }
        const std::size_t channels = c.opaque ? 3 : 4;
        const std::size_t rowBytes = 1 + channels * static_cast<std::size_t>(c.width);
        // The spare byte gives room to notice one byte too many. size goes in as the room and
        // comes out as the bytes written: 300 x 1 in RGBA has room for 1202 and must yield 1201.
        std::vector<std::uint8_t> raw(rowBytes * static_cast<std::size_t>(c.height) + 1);
        uLongf size = raw.size();
        // zlib's own reader checks the header, every block and the Adler-32 at the end.
        ASSERT_EQ(uncompress(raw.data(), &size, stream.data(), stream.size()), Z_OK);
        ASSERT_EQ(size, raw.size() - 1);
        for (int y = 0; y < c.height; ++y) {
            // The byte leading a row names its filter: 2 is Up, expected on the first row too,
            // where the row above counts as zeros. A picture of one row has 0, no filter.
            EXPECT_EQ(raw[rowBytes * static_cast<std::size_t>(y)], c.height == 1 ? 0 : 2) << y;
        }
    }
}

TEST(PngWriter, FilesAreTheSameWhateverTheThreadsAndNoLargerThanLibpngsLevelOne) {
    const auto picture = MakeArgb(2000, 1300, Photo);
    for (bool opaque : {false, true}) {
        std::vector<std::uint8_t> first;
        // One worker runs first and again last, so a difference left behind by the runs between
        // would show as well.
        for (int workers : {1, 2, 4, 3, 1}) {
            const Workers scope(workers);
            const std::vector<std::uint8_t> file = Png(*picture, opaque);
            if (first.empty()) {
                first = file;
            }
            ASSERT_TRUE(file == first) << workers << " workers";
        }
        const std::vector<std::uint8_t> reference = LibpngUp(*picture, !opaque);
        ASSERT_FALSE(reference.empty());
        EXPECT_LE(first.size(), reference.size());
    }
}

TEST(PngWriter, PicturesWithoutAlphaAreWrittenAsRgb) {
    auto rgb = imaging::Bitmap::Create(5, 4, imaging::PixelFormat::Rgb24);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            std::uint8_t* p = rgb->Row(y) + 3 * x;
            // The first byte varies across, the second down, and the third is constant, so
            // mixed-up channels show. The largest values, 160 and 180, fit a byte.
            p[0] = static_cast<std::uint8_t>(40 * x);
            p[1] = static_cast<std::uint8_t>(60 * y);
            p[2] = 7;
        }
    }
    const auto file = imaging::EncodeToMemory(*rgb, "image/png");
    ASSERT_TRUE(file);
    EXPECT_EQ(testsupport::PngChunks(*file).front().data[9], 2);
    const auto decoded = testsupport::Decode(*file);
    ASSERT_NE(decoded, nullptr);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(*decoded->GetPixel(x, y), *rgb->GetPixel(x, y));
        }
    }
}

} // namespace
