/*
 * Builds JPEG and TIFF files in memory with their pixels stored as a given orientation demands,
 * decodes them, and checks that the reported orientation leads back to the upright picture.
 * StoredPicture arranges the pixels, the two file writers wrap them with the tag, and
 * ExpectUpright samples the result after UprightRotation and RotateFlip have been applied. The
 * last test does the same with sample photos from disk and is skipped when they are absent.
 */
#include "imaging/Codec.h"
#include "imaging/Drawing.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace mistrand;

namespace {

using imaging::Bitmap;
using testsupport::MakeArgb;

// The upright picture: four 16 x 16 blocks of distinct colours, so each of the eight
// orientations puts them in a different arrangement.
constexpr int kUprightW = 32;
constexpr int kUprightH = 16;
// Indexed by row, then column. Two blocks differ in at least one channel by far more than the
// tolerance of 24 in ExpectUpright, so a misplaced block can't pass as JPEG loss.
constexpr std::uint32_t kBlocks[2][2] = {{0xFFE01010u, 0xFF10E010u}, {0xFF1010E0u, 0xFFF0F0F0u}};

std::uint32_t Upright(int x, int y) {
    // Multiplying before dividing gives the block index in whole numbers: x = 15 gives 30 / 32 = 0
    // and x = 16 gives 32 / 32 = 1. Coordinates must lie inside the upright picture, or the index
    // leaves the array.
    return kBlocks[y * 2 / kUprightH][x * 2 / kUprightW];
}

// What a camera stores for orientation n: stored pixel (x, y) shows the upright pixel
// returned here (orientation n names where the stored first row and column belong).
std::pair<int, int> UprightPositionOf(int n, int x, int y, int W, int H) {
    // W and H are the stored size, not the upright one. From 5 on the axes swap, so the upright x
    // is computed from y and H: for n = 6 and a stored size of 16 x 32, stored (0, 0) shows
    // upright (31, 0) and stored (15, 31) shows upright (0, 15).
    switch (n) {
    case 2:
        return {W - 1 - x, y};
    case 3:
        return {W - 1 - x, H - 1 - y};
    case 4:
        return {x, H - 1 - y};
    case 5:
        return {y, x};
    case 6:
        return {H - 1 - y, x};
    case 7:
        return {H - 1 - y, W - 1 - x};
    case 8:
        return {y, W - 1 - x};
    default:
        return {x, y};
    }
}

QImage StoredPicture(int n) {
    // A quarter turn swaps the sides, so orientations 5 to 8 are stored 16 wide and 32 high and
    // still cover each upright pixel once.
    const bool turned = n >= 5;
    const int W = turned ? kUprightH : kUprightW;
    const int H = turned ? kUprightW : kUprightH;
    QImage image(W, H, QImage::Format_RGB32);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const auto [ux, uy] = UprightPositionOf(n, x, y, W, H);
            image.setPixel(x, y, Upright(ux, uy));
        }
    }
    return image;
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v));
    Put16(out, static_cast<std::uint16_t>(v >> 16));
}

void PutEntry(std::vector<std::uint8_t>& out, std::uint16_t tag, std::uint16_t type,
              std::uint32_t count, std::uint32_t value) {
    Put16(out, tag);
    Put16(out, type);
    Put32(out, count);
    // The value field takes four bytes whatever the type. A single 16-bit value fills the first
    // two and zeros fill the rest; otherwise the field holds a 32-bit number, which is an offset
    // when the values don't fit.
    if (type == 3 && count == 1) {
        Put16(out, static_cast<std::uint16_t>(value));
        Put16(out, 0);
    } else {
        Put32(out, value);
    }
}

// A little-endian EXIF block holding only the orientation, with the given item type.
std::vector<std::uint8_t> ExifBlock(int n, std::uint16_t type) {
    std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0};
    // The directory starts at byte 8, right after this header. It has one entry, and the zero
    // after that entry says that no further directory follows.
    Put32(tiff, 8);
    Put16(tiff, 1);
    PutEntry(tiff, 0x0112, type, 1, static_cast<std::uint32_t>(n));
    Put32(tiff, 0);
    return tiff;
}

std::vector<std::uint8_t> JpegWithOrientation(const QImage& image, int n, std::uint16_t type) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // High quality keeps the colour loss well below what ExpectUpright tolerates.
    writer.setQuality(95);
    EXPECT_TRUE(writer.write(image));
    std::vector<std::uint8_t> jpeg(bytes.begin(), bytes.end());
    std::vector<std::uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    const auto block = ExifBlock(n, type);
    app1.insert(app1.end(), block.begin(), block.end());
    // The segment length is big-endian, unlike the block inside it, and counts its own two bytes
    // but not the marker. Here 10 + 26 bytes give 34, so it can be filled in only after the block
    // is appended.
    app1[2] = static_cast<std::uint8_t>((app1.size() - 2) >> 8);
    app1[3] = static_cast<std::uint8_t>(app1.size() - 2);
    // The segment goes right behind the two-byte start marker, ahead of the segments the writer
    // produced.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

// An uncompressed 8-bit RGB TIFF written field by field, with the orientation in IFD0.
std::vector<std::uint8_t> TiffWithOrientation(const QImage& image, int n) {
    const auto W = static_cast<std::uint32_t>(image.width());
    const auto H = static_cast<std::uint32_t>(image.height());
    const std::uint16_t entries = 10;
    // The offsets follow from the entry count: 2 + 120 + 4 = 126 bytes of directory put the bit
    // depths at 134 and the pixels at 140. Adding an entry below means changing the count too, and
    // the tags must stay in ascending order.
    const std::uint32_t ifdSize = 2 + 12 * entries + 4;
    const std::uint32_t bitsOffset = 8 + ifdSize;
    const std::uint32_t pixelOffset = bitsOffset + 6;
    std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0};
    Put32(tiff, 8);
    Put16(tiff, entries);
    PutEntry(tiff, 256, 4, 1, W);
    PutEntry(tiff, 257, 4, 1, H);
    // Three 16-bit depths need six bytes, too many for the value field, so the entry points to
    // them.
    PutEntry(tiff, 258, 3, 3, bitsOffset);
    PutEntry(tiff, 259, 3, 1, 1);
    PutEntry(tiff, 262, 3, 1, 2);
    PutEntry(tiff, 273, 4, 1, pixelOffset);
    PutEntry(tiff, 274, 3, 1, static_cast<std::uint32_t>(n));
    PutEntry(tiff, 277, 3, 1, 3);
    // The whole picture is one strip of H rows, which is why one offset and one byte count are
    // enough.
    PutEntry(tiff, 278, 4, 1, H);
    PutEntry(tiff, 279, 4, 1, W * H * 3);
    Put32(tiff, 0);
    Put16(tiff, 8);
    Put16(tiff, 8);
    Put16(tiff, 8);
    for (std::uint32_t y = 0; y < H; ++y) {
        for (std::uint32_t x = 0; x < W; ++x) {
            const QRgb p = image.pixel(static_cast<int>(x), static_cast<int>(y));
            tiff.push_back(static_cast<std::uint8_t>(qRed(p)));
            tiff.push_back(static_cast<std::uint8_t>(qGreen(p)));
            tiff.push_back(static_cast<std::uint8_t>(qBlue(p)));
        }
    }
    return tiff;
}

// Compares the middle of each block with the upright picture; JPEG may shift colours a bit.
void ExpectUpright(const Bitmap& bitmap, const std::string& what) {
    ASSERT_EQ(bitmap.Width(), kUprightW) << what;
    ASSERT_EQ(bitmap.Height(), kUprightH) << what;
    for (int by = 0; by < 2; ++by) {
        for (int bx = 0; bx < 2; ++bx) {
            // The samples lie at x = 8 and 24 and y = 4 and 12, away from the block edges, where
            // JPEG mixes neighbouring colours.
            const int x = bx * kUprightW / 2 + kUprightW / 4;
            const int y = by * kUprightH / 2 + kUprightH / 4;
            const std::uint32_t got = *bitmap.GetPixel(x, y);
            const std::uint32_t want = Upright(x, y);
            // Stopping before shift 24 leaves alpha out of the comparison.
            for (int shift = 0; shift < 24; shift += 8) {
                EXPECT_NEAR(int(got >> shift & 0xFF), int(want >> shift & 0xFF), 24)
                    << what << " block " << bx << "," << by;
            }
        }
    }
}

class OrientedFile : public testing::TestWithParam<int> {};

TEST_P(OrientedFile, JpegAndTiffReportTheOrientationAndComeOutUpright) {
    const int n = GetParam();
    const QImage stored = StoredPicture(n);
    const std::pair<const char*, std::vector<std::uint8_t>> files[] = {
        {"jpeg", JpegWithOrientation(stored, n, 3)}, {"tiff", TiffWithOrientation(stored, n)}};
    for (const auto& [kind, bytes] : files) {
        auto bitmap = testsupport::Decode(bytes);
        ASSERT_NE(bitmap, nullptr) << kind;
        // Decoding never turns the pixels itself.
        EXPECT_EQ(bitmap->Width(), stored.width()) << kind;
        // This has to stop the test on failure, because the value is dereferenced in the next
        // step.
        ASSERT_EQ(bitmap->ExifOrientation(), std::optional<std::int16_t>(n)) << kind;
        ASSERT_TRUE(
            imaging::RotateFlip(*bitmap, imaging::UprightRotation(*bitmap->ExifOrientation())));
        ExpectUpright(*bitmap, std::string(kind) + " orientation " + std::to_string(n));
    }
}

// The end of the range is excluded, so this runs orientations 1 to 8.
INSTANTIATE_TEST_SUITE_P(OneToEight, OrientedFile, testing::Range(1, 9));

TEST(OrientedFile, LongTypedOrientationAndNoExifReportNone) {
    const QImage stored = StoredPicture(6);
    // The same tag and value as a working file, but typed as a 32-bit number (4) instead of a
    // 16-bit one (3), must count as no orientation.
    auto longTyped = testsupport::Decode(JpegWithOrientation(stored, 6, 4));
    ASSERT_NE(longTyped, nullptr);
    EXPECT_FALSE(longTyped->ExifOrientation().has_value());
    auto png = imaging::EncodeToMemory(*MakeArgb(2, 2, testsupport::PatternPixel), "image/png");
    EXPECT_FALSE(testsupport::Decode(*png)->ExifOrientation().has_value());
}

// Real camera files: every orientation of the same photo, turned by the table, must match
// the file stored upright. Each file was compressed on its own, so compare block averages.
double MeanBlockDifference(const Bitmap& a, const Bitmap& b) {
    // Both pictures must have the same size and at least 12 pixels each way, or a block would have
    // no area to divide by. Whole-number block sizes leave some pixels out: a width of 100 gives
    // blocks of 8.
    constexpr int kGrid = 12;
    double total = 0;
    for (int gy = 0; gy < kGrid; ++gy) {
        for (int gx = 0; gx < kGrid; ++gx) {
            long sumA = 0;
            long sumB = 0;
            const int x0 = gx * a.Width() / kGrid;
            const int y0 = gy * a.Height() / kGrid;
            for (int y = y0; y < y0 + a.Height() / kGrid; ++y) {
                for (int x = x0; x < x0 + a.Width() / kGrid; ++x) {
                    // Green alone stands for brightness here; the shift binds tighter than the
                    // mask, so bits 8 to 15 are taken.
                    sumA += *a.GetPixel(x, y) >> 8 & 0xFF;
                    sumB += *b.GetPixel(x, y) >> 8 & 0xFF;
                }
            }
            const double area = double(a.Width() / kGrid) * (a.Height() / kGrid);
            // The sums are compared, not single pixels, so compression noise within a block mostly
            // cancels out.
            total += std::abs(sumA - sumB) / area;
        }
    }
    return total / (kGrid * kGrid);
}

TEST(OrientedFile, CameraSamplesAllComeOutUpright) {
    const auto data = testsupport::TestDataDir();
    if (!data || !std::filesystem::is_directory(*data / "exif-orientation")) {
        GTEST_SKIP() << "EXIF orientation samples not found beside the repository";
    }
    for (const char* series : {"Landscape", "Portrait"}) {
        const auto dir = *data / "exif-orientation";
        auto upright = testsupport::DecodeFile(dir / (std::string(series) + "_1.jpg"));
        ASSERT_NE(upright, nullptr);
        for (int n = 0; n <= 8; ++n) {
            const std::string name = std::string(series) + "_" + std::to_string(n) + ".jpg";
            auto bitmap = testsupport::DecodeFile(dir / name);
            ASSERT_NE(bitmap, nullptr) << name;
            if (n == 0) {
                // 0 is no valid orientation: whatever is stored, the picture stays as it is.
                EXPECT_NE(bitmap->ExifOrientation(), std::optional<std::int16_t>(1)) << name;
            } else {
                EXPECT_EQ(bitmap->ExifOrientation(), std::optional<std::int16_t>(n)) << name;
            }
            // A file that reports nothing is treated as orientation 1, while any stored value is
            // passed on as it is.
            const std::int16_t value = bitmap->ExifOrientation().value_or(1);
            ASSERT_TRUE(imaging::RotateFlip(*bitmap, imaging::UprightRotation(value)));
            // Equal sizes are needed before the comparison, which reads both pictures at the same
            // coordinates.
            ASSERT_EQ(bitmap->Width(), upright->Width()) << name;
            ASSERT_EQ(bitmap->Height(), upright->Height()) << name;
            EXPECT_LT(MeanBlockDifference(*bitmap, *upright), 6.0) << name;
        }
    }
}

} // namespace
