// BMP files read and written by our own code.

#include "imaging/BmpFormat.h"
#include "imaging/Codec.h"
#include "imaging/ColorProfile.h"
#include "imaging/PackedDib.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace mistrand;

namespace {

using imaging::Bitmap;
using imaging::PixelFormat;
using testsupport::Pixels;

using Bytes = std::vector<std::uint8_t>;
// The header sizes, field places and compression codes of the format.
using namespace imaging::bmp;

constexpr std::uint32_t kBlack = 0xFF000000u;

const std::string kEndsEarly = "damaged BMP: the file ends before its pixels";
const std::string kOutside = "damaged BMP: its compressed pixels run outside the picture";
const std::string kBitsInHeaders =
    "damaged BMP: its pixels would start inside its headers or colour table";

using testsupport::PutLe16;
using testsupport::PutLe32;

std::uint32_t Field16(const Bytes& file, std::size_t at) {
    return file[at] | std::uint32_t{file[at + 1]} << 8;
}

std::uint32_t Field32(const Bytes& file, std::size_t at) {
    return Field16(file, at) | Field16(file, at + 2) << 16;
}

// A BMP file as the test writes it, set up field by field.
struct Bmp {
    std::uint32_t headerSize = kInfoHeaderSize; // kCoreHeaderSize writes the core header
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = kUncompressed;
    std::uint32_t clrUsed = 0;
    std::vector<std::uint32_t> masks;        // from byte 40 of the info header: R, G, B, A
    std::vector<std::uint32_t> table;        // 0x00RRGGBB; 3 bytes an entry after a core header
    Bytes gap;                               // between the colour table and the bits
    std::optional<std::uint32_t> bitsOffset; // bfOffBits other than where the bits are
    Bytes bits;                              // stored rows or an RLE stream, as they are

    Bmp& Header(std::uint32_t size) { return headerSize = size, *this; }
    Bmp& Size(std::int32_t w, std::int32_t h) { return width = w, height = h, *this; }
    Bmp& Bits(std::uint16_t bits) { return bitCount = bits, *this; }
    Bmp& Compression(std::uint32_t c) { return compression = c, *this; }
    Bmp& ClrUsed(std::uint32_t n) { return clrUsed = n, *this; }
    Bmp& Masks(std::vector<std::uint32_t> m) { return masks = std::move(m), *this; }
    Bmp& Table(std::vector<std::uint32_t> t) { return table = std::move(t), *this; }
    Bmp& Gap(Bytes g) { return gap = std::move(g), *this; }
    Bmp& BitsOffset(std::uint32_t offset) { return bitsOffset = offset, *this; }
    Bmp& Data(Bytes b) { return bits = std::move(b), *this; }
};

Bytes Build(const Bmp& bmp) {
    Bytes dib;
    const bool core = bmp.headerSize == kCoreHeaderSize;
    if (core) {
        PutLe32(dib, kCoreHeaderSize);
        PutLe16(dib, static_cast<std::uint32_t>(bmp.width));
        PutLe16(dib, static_cast<std::uint32_t>(bmp.height));
        PutLe16(dib, 1);
        PutLe16(dib, bmp.bitCount);
    } else {
        testsupport::AppendDibHeader(dib, {bmp.headerSize, bmp.headerSize, bmp.width, bmp.height,
                                           bmp.bitCount, bmp.compression, bmp.clrUsed, bmp.masks});
    }
    for (std::uint32_t entry : bmp.table) {
        dib.push_back(static_cast<std::uint8_t>(entry));
        dib.push_back(static_cast<std::uint8_t>(entry >> 8));
        dib.push_back(static_cast<std::uint8_t>(entry >> 16));
        if (!core) {
            dib.push_back(0);
        }
    }
    dib.insert(dib.end(), bmp.gap.begin(), bmp.gap.end());
    const auto bitsAt = static_cast<std::uint32_t>(kFileHeaderSize + dib.size());
    dib.insert(dib.end(), bmp.bits.begin(), bmp.bits.end());

    Bytes file;
    testsupport::AppendBmpFileHeader(file, static_cast<std::uint32_t>(kFileHeaderSize + dib.size()),
                                     bmp.bitsOffset.value_or(bitsAt));
    file.insert(file.end(), dib.begin(), dib.end());
    return file;
}

// Stored rows, each padded to 4 bytes with a value a decoder must not take for pixels.
Bytes Rows(const std::vector<Bytes>& rows) {
    Bytes out;
    for (const Bytes& row : rows) {
        out.insert(out.end(), row.begin(), row.end());
        out.resize(out.size() + (4 - row.size() % 4) % 4, 0xEE);
    }
    return out;
}

// Distinct colours for palette indices; index 0 is not black, so that it cannot pass for
// a pixel left unset.
std::uint32_t Entry(unsigned i) {
    return 0x050A0F + i * 0x0B0D0F;
}

std::uint32_t Colour(unsigned i) {
    return kBlack | Entry(i);
}

std::vector<std::uint32_t> Table16() {
    std::vector<std::uint32_t> table;
    for (unsigned i = 0; i < 16; ++i) {
        table.push_back(Entry(i));
    }
    return table;
}

std::vector<std::uint32_t> Decoded(const Bytes& file) {
    std::string reason;
    const auto bitmap = imaging::DecodeMemory(file, reason);
    if (!bitmap) {
        ADD_FAILURE() << "not decoded: " << reason;
        return {};
    }
    EXPECT_EQ(bitmap->Format(), PixelFormat::Argb32);
    return Pixels(*bitmap);
}

// The reason a refused file gets; "decoded" when it is not refused.
std::string Refusal(const Bytes& file) {
    std::string reason;
    if (imaging::DecodeMemory(file, reason) != nullptr) {
        return "decoded";
    }
    return reason;
}

// ---- Writing ---------------------------------------------------------------------------

// Colour bytes that differ from pixel to pixel, and a fourth byte that varies from clear
// to opaque: it must neither be written nor darken the colour.
std::uint32_t Sample(int x, int y) {
    const std::uint32_t fourth = (x + y) % 3 == 0 ? 0x00 : (x + y) % 3 == 1 ? 0x80 : 0xFF;
    return fourth << 24 | static_cast<std::uint32_t>(x * 50 + 7) << 16 |
           static_cast<std::uint32_t>(y * 70 + 3) << 8 | static_cast<std::uint32_t>(x * y + 200);
}

std::unique_ptr<Bitmap> MakeSample(int width, int height, PixelFormat format) {
    auto bitmap = Bitmap::Create(width, height, format);
    const int bytes = imaging::BytesPerPixel(format);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = Sample(x, y);
            for (int i = 0; i < bytes; ++i) {
                bitmap->Row(y)[x * bytes + i] = static_cast<std::uint8_t>(v >> (8 * i));
            }
        }
    }
    return bitmap;
}

TEST(BmpWrite, EveryPixelFormatComesBackWithItsColourBytesOpaque) {
    // Five pixels make 15 bytes a row, so every row is padded; 150 rows are written in
    // several bands.
    for (PixelFormat format : {PixelFormat::Argb32, PixelFormat::Rgb32, PixelFormat::Rgb24}) {
        for (int height : {3, 150}) {
            SCOPED_TRACE(static_cast<int>(format));
            const auto picture = MakeSample(5, height, format);
            const auto bmp = imaging::EncodeToMemory(*picture, "image/bmp");
            ASSERT_TRUE(bmp);
            std::vector<std::uint32_t> expected;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < 5; ++x) {
                    expected.push_back(kBlack | (Sample(x, y) & 0xFFFFFF));
                }
            }
            EXPECT_EQ(Decoded(*bmp), expected) << height << " rows";
        }
    }
}

// A BMP carries no profile: a tagged picture's colours are written in sRGB, as the preview
// shows them, so that a viewer shows the colours the picture has.
TEST(BmpWrite, ATaggedPictureIsWrittenInSrgb) {
    const auto picture = MakeSample(37, 150, PixelFormat::Argb32);
    const auto profile =
        imaging::ColorProfile::FromIcc(testsupport::DisplayP3Profile(), imaging::ColorModel::Rgb);
    ASSERT_NE(profile, nullptr);
    picture->SetProfile(profile);
    const auto bmp = imaging::EncodeToMemory(*picture, "image/bmp");
    ASSERT_TRUE(bmp);
    const auto toSrgb = imaging::DisplayTransform::ToSrgb(*profile);
    ASSERT_NE(toSrgb, nullptr);
    std::vector<std::uint32_t> expected;
    for (int y = 0; y < picture->Height(); ++y) {
        for (int x = 0; x < picture->Width(); ++x) {
            std::uint32_t pixel = *picture->GetPixel(x, y);
            toSrgb->Convert(&pixel, &pixel, 1, false);
            expected.push_back(kBlack | (pixel & 0xFFFFFF));
        }
    }
    EXPECT_EQ(Decoded(*bmp), expected);
}

TEST(BmpWrite, HeadersDescribeA24BitBottomUpFile) {
    const auto picture = MakeSample(3, 2, PixelFormat::Argb32);
    const Bytes file = *imaging::EncodeToMemory(*picture, "image/bmp");
    const std::size_t stride = 12; // 9 bytes of pixels, 3 of padding
    constexpr std::size_t kInfo = kFileHeaderSize;
    constexpr std::size_t kHeaders = kFileHeaderSize + kInfoHeaderSize;
    ASSERT_EQ(file.size(), kHeaders + 2 * stride);
    EXPECT_EQ(file[0], kSignature[0]);
    EXPECT_EQ(file[1], kSignature[1]);
    EXPECT_EQ(Field32(file, kFileSizeField), file.size());
    EXPECT_EQ(Field32(file, 6), 0u); // reserved
    EXPECT_EQ(Field32(file, kBitsOffsetField), kHeaders);
    EXPECT_EQ(Field32(file, kInfo), kInfoHeaderSize);
    EXPECT_EQ(Field32(file, kInfo + kWidthField), 3u);
    EXPECT_EQ(Field32(file, kInfo + kHeightField), 2u); // positive: bottom-up
    EXPECT_EQ(Field16(file, kInfo + kPlanesField), 1u);
    EXPECT_EQ(Field16(file, kInfo + kBitCountField), 24u);
    EXPECT_EQ(Field32(file, kInfo + kCompressionField), kUncompressed);
    EXPECT_EQ(Field32(file, kInfo + kImageSizeField), 2 * stride);
    EXPECT_EQ(Field32(file, kInfo + kXPixelsPerMetreField), kPixelsPerMetreAt72Dpi);
    EXPECT_EQ(Field32(file, kInfo + kYPixelsPerMetreField), kPixelsPerMetreAt72Dpi);
    EXPECT_EQ(Field32(file, kInfo + kColoursUsedField), 0u);
    EXPECT_EQ(Field32(file, kInfo + kColoursImportantField), 0u);

    // The first stored row is the bottom one, blue first; the padding is zero.
    Bytes rows;
    for (int y : {1, 0}) {
        for (int x = 0; x < 3; ++x) {
            const std::uint32_t v = Sample(x, y);
            rows.insert(rows.end(),
                        {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                         static_cast<std::uint8_t>(v >> 16)});
        }
        rows.insert(rows.end(), {0, 0, 0});
    }
    EXPECT_EQ(Bytes(file.begin() + kHeaders, file.end()), rows);
}

// ---- Run-length compression ------------------------------------------------------------

TEST(BmpRead, Rle8RunsLiteralsMovesAndEndCodes) {
    const Bytes stream = {
        3, 1, 0, 3, 2, 3, 4, 5, 0, 0, // row 0: run, odd literal and its pad byte, end of line
        2, 2, 0, 0,                   // row 1: end of line halfway
        0, 2, 1, 1,                   // move right 1 and up 1, past row 2
        2, 3, 0, 1,                   // row 3: run, then end of bitmap halfway
    };
    const Bmp bmp =
        Bmp().Size(6, 4).Bits(8).Compression(kRle8).ClrUsed(16).Table(Table16()).Data(stream);
    const std::uint32_t k = kBlack; // skipped
    const std::uint32_t c1 = Colour(1);
    const std::uint32_t c2 = Colour(2);
    const std::uint32_t c3 = Colour(3);
    EXPECT_EQ(Decoded(Build(bmp)), (std::vector<std::uint32_t>{
                                       k,  c3, c3, k,  k,  k,         // row 3, the top
                                       k,  k,  k,  k,  k,  k,         // row 2
                                       c2, c2, k,  k,  k,  k,         // row 1
                                       c1, c1, c1, c2, c3, Colour(4), // row 0
                                   }));
}

TEST(BmpRead, Rle4RunsAlternateTheirTwoIndices) {
    const Bytes stream = {
        2, 0x12, 0, 5, 0x34, 0x56, 0x70, 0xEE, 0, 0, // row 0: literal of 5 in 3 bytes + pad
        3, 0xAB, 0, 2, 2,    1,                      // row 1: run of 3, move to (5, 2)
        2, 0xCD, 0, 1,                               // row 2
    };
    const Bmp bmp = Bmp().Size(7, 3).Bits(4).Compression(kRle4).Table(Table16()).Data(stream);
    const std::uint32_t k = kBlack;
    const auto c = Colour;
    EXPECT_EQ(Decoded(Build(bmp)), (std::vector<std::uint32_t>{
                                       k,     k,     k,     k,    k,    c(12), c(13), // row 2
                                       c(10), c(11), c(10), k,    k,    k,     k,     // row 1
                                       c(1),  c(2),  c(3),  c(4), c(5), c(6),  c(7),  // row 0
                                   }));
}

TEST(BmpRead, RleStreamsMayReachEveryEdge) {
    // A run that ends on the right edge, a move onto it, an end of line onto the row above
    // the picture, and only then the end of bitmap.
    const Bytes stream = {4, 1, 0, 0, 2, 2, 0, 2, 2, 0, 0, 0, 0, 1};
    const Bmp bmp =
        Bmp().Size(4, 2).Bits(8).Compression(kRle8).ClrUsed(16).Table(Table16()).Data(stream);
    const std::uint32_t k = kBlack;
    const std::uint32_t c1 = Colour(1);
    const std::uint32_t c2 = Colour(2);
    EXPECT_EQ(Decoded(Build(bmp)), (std::vector<std::uint32_t>{c2, c2, k, k, c1, c1, c1, c1}));
}

TEST(BmpRead, RleRowsMayRunIntoTheirPadding) {
    // As ImageMagick writes a 3-pixel row: runs and literals over the whole 4-pixel
    // stride, cut at the picture's edge.
    const Bytes rle8 = {4, 1, 0, 0, 0, 4, 2, 3, 4, 5, 0, 0, 0, 1};
    const Bmp bmp8 =
        Bmp().Size(3, 2).Bits(8).Compression(kRle8).ClrUsed(16).Table(Table16()).Data(rle8);
    const auto c = Colour;
    EXPECT_EQ(Decoded(Build(bmp8)),
              (std::vector<std::uint32_t>{c(2), c(3), c(4), c(1), c(1), c(1)}));
    // At 4 bits a 3-pixel row is stored in 8 pixels' room.
    const Bytes rle4 = {8, 0x67, 0, 0, 8, 0x89, 0, 1};
    const Bmp bmp4 = Bmp().Size(3, 2).Bits(4).Compression(kRle4).Table(Table16()).Data(rle4);
    EXPECT_EQ(Decoded(Build(bmp4)),
              (std::vector<std::uint32_t>{c(8), c(9), c(8), c(6), c(7), c(6)}));
}

struct RleCase {
    const char* name;
    std::uint16_t bitCount;
    std::uint32_t compression;
    std::int32_t width;
    std::int32_t height;
    Bytes stream;
    std::string reason;
};

TEST(BmpRead, DamagedRleIsRefused) {
    const std::string topDown = "damaged BMP: compressed rows stored from the top";
    const std::string rle8At4 = "unsupported BMP compression 1 at 4 bits per pixel";
    const std::string rle4At8 = "unsupported BMP compression 2 at 8 bits per pixel";
    const std::vector<RleCase> cases = {
        {"run past the row end", 8, kRle8, 4, 2, {5, 1, 0, 1}, kOutside},
        {"run of 4 bits past the row's padding", 4, kRle4, 3, 2, {9, 0x11, 0, 1}, kOutside},
        {"run past the row's padding", 8, kRle8, 3, 2, {2, 1, 3, 1, 0, 1}, kOutside},
        {"literal past the row end", 8, kRle8, 4, 2, {2, 1, 0, 3, 1, 1, 1, 0, 0, 1}, kOutside},
        {"move after a run into the padding", 8, kRle8, 3, 2, {4, 1, 0, 2, 0, 1, 0, 1}, kOutside},
        {"run above the top row", 8, kRle8, 4, 2, {0, 0, 0, 0, 1, 1, 0, 1}, kOutside},
        {"end of line above the top row", 8, kRle8, 4, 2, {0, 0, 0, 0, 0, 0, 0, 1}, kOutside},
        {"move past the right edge", 8, kRle8, 4, 2, {2, 1, 0, 2, 3, 0, 0, 1}, kOutside},
        {"move past the top", 8, kRle8, 4, 2, {0, 2, 0, 3, 0, 1}, kOutside},
        {"every row, but no end of bitmap", 8, kRle8, 4, 2, {4, 1, 0, 0, 4, 1, 0, 0}, kEndsEarly},
        {"literal cut short", 8, kRle8, 4, 2, {0, 4, 1, 1}, kEndsEarly},
        {"literal without its pad byte", 8, kRle8, 4, 2, {0, 3, 1, 1, 1}, kEndsEarly},
        {"move cut short", 8, kRle8, 4, 2, {0, 2, 1}, kEndsEarly},
        {"a lone escape byte", 8, kRle8, 4, 2, {0}, kEndsEarly},
        {"no stream at all", 8, kRle8, 4, 2, {}, kEndsEarly},
        {"stored from the top", 8, kRle8, 4, -2, {0, 1}, topDown},
        {"RLE8 at 4 bits", 4, kRle8, 4, 2, {0, 1}, rle8At4},
        {"RLE4 at 8 bits", 8, kRle4, 4, 2, {0, 1}, rle4At8},
    };
    for (const RleCase& c : cases) {
        const Bmp bmp = Bmp()
                            .Size(c.width, c.height)
                            .Bits(c.bitCount)
                            .Compression(c.compression)
                            .Table(Table16())
                            .ClrUsed(16)
                            .Data(c.stream);
        EXPECT_EQ(Refusal(Build(bmp)), c.reason) << c.name;
    }
}

// ---- Headers, tables and where the bits start -------------------------------------------

struct CoreCase {
    const char* name;
    std::uint16_t bitCount;
    std::vector<std::uint32_t> table;
    std::vector<Bytes> rows; // stored order
    std::vector<std::uint32_t> expected;
};

TEST(BmpRead, CoreHeaderHasThreeByteTableEntries) {
    std::vector<std::uint32_t> full;
    for (unsigned i = 0; i < 256; ++i) {
        full.push_back(i << 16 | (255 - i) << 8 | (i ^ 0x5A));
    }
    const auto c = Colour;
    const std::vector<CoreCase> cases = {
        {"1-bit", 1, {Entry(1), Entry(2)}, {{0x40}, {0x80}}, {c(2), c(1), c(1), c(2)}},
        {"4-bit", 4, Table16(), {{0x9A}, {0x0F}}, {c(0), c(15), c(9), c(10)}},
        {"8-bit", 8, full, {{0, 200}, {255, 7}}, {0xFFFF00A5, 0xFF07F85D, 0xFF00FF5A, 0xFFC83792}},
        {"24-bit",
         24,
         {},
         {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}},
         {0xFF090807, 0xFF0C0B0A, 0xFF030201, 0xFF060504}},
    };
    for (const CoreCase& k : cases) {
        SCOPED_TRACE(k.name);
        const Bmp bmp = Bmp()
                            .Header(kCoreHeaderSize)
                            .Size(2, 2)
                            .Bits(k.bitCount)
                            .Table(k.table)
                            .Data(Rows(k.rows));
        EXPECT_EQ(Decoded(Build(bmp)), k.expected);
    }

    // The table takes 3 * 2^bits bytes; bits that start inside it are refused, and the core
    // header has no 16- or 32-bit form.
    const Bmp short8 =
        Bmp()
            .Header(kCoreHeaderSize)
            .Size(2, 2)
            .Bits(8)
            .Table(full)
            .Data(Rows({{0, 1}, {2, 3}}))
            .BitsOffset(kFileHeaderSize + kCoreHeaderSize + 255 * kCoreTableEntrySize);
    EXPECT_EQ(Refusal(Build(short8)), kBitsInHeaders);
    for (std::uint16_t bits : {16, 32}) {
        const Bmp bmp = Bmp().Header(kCoreHeaderSize).Size(1, 1).Bits(bits).Data(Bytes(4, 0));
        EXPECT_EQ(Refusal(Build(bmp)), "unsupported BMP bit depth " + std::to_string(bits));
    }
}

TEST(BmpRead, PixelsStartWhereTheFileHeaderSays) {
    // The gap holds bytes that would make a different picture if they were read as pixels.
    const Bmp indexed = Bmp()
                            .Size(3, 2)
                            .Bits(8)
                            .ClrUsed(2)
                            .Table({Entry(0), Entry(1)})
                            .Gap(Bytes(9, 1))
                            .Data(Rows({{0, 1, 0}, {1, 1, 0}}));
    EXPECT_EQ(Decoded(Build(indexed)),
              (std::vector<std::uint32_t>{Colour(1), Colour(1), Colour(0), Colour(0), Colour(1),
                                          Colour(0)}));
    // Bit-field masks after a 40-byte header stay where they are when the bits move.
    const Bmp bitfields = Bmp()
                              .Size(1, 1)
                              .Bits(16)
                              .Compression(kBitfields)
                              .Masks({0xF800, 0x07E0, 0x001F})
                              .Gap(Bytes(6, 0xFF))
                              .Data(Rows({{0x00, 0xF8}}));
    EXPECT_EQ(Decoded(Build(bitfields)), std::vector<std::uint32_t>{0xFFFF0000});
}

TEST(BmpRead, PixelOffsetOutsideItsPlaceIsRefused) {
    // 14 + 40 bytes of headers, 8 of table, 8 of bits: 70 bytes.
    const Bmp bmp = Bmp()
                        .Size(2, 2)
                        .Bits(8)
                        .ClrUsed(2)
                        .Table({Entry(0), Entry(1)})
                        .Data(Rows({{0, 1}, {1, 0}}));
    ASSERT_EQ(Decoded(Build(bmp)).size(), 4u);
    constexpr std::uint32_t kFile = kFileHeaderSize;
    constexpr std::uint32_t kTable = kFileHeaderSize + kInfoHeaderSize;
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0, kBitsInHeaders},
        {kFile - 1, kBitsInHeaders},  // the file header's last byte
        {kFile, kBitsInHeaders},      // the info header
        {kTable, kBitsInHeaders},     // the colour table
        {kTable + 7, kBitsInHeaders}, // its last byte
        {kTable + 9, kEndsEarly},     // one byte late: the last row is cut
        {kTable + 16, kEndsEarly},    // the end of the file
        {kTable + 17, "damaged BMP: its pixels would start past the end of the file"},
        {0xFFFFFFFF, "damaged BMP: its pixels would start past the end of the file"},
    };
    for (const auto& [offset, reason] : cases) {
        EXPECT_EQ(Refusal(Build(Bmp(bmp).BitsOffset(offset))), reason) << offset;
    }
}

TEST(BmpRead, EveryCutFileIsRefused) {
    // Each file ends with its last pixel or code; cutting any number of bytes off leaves a
    // header, table or pixels incomplete. The copies are exact-sized, so a read past the
    // end shows under the address sanitizer.
    const std::vector<std::pair<const char*, Bytes>> whole = {
        {"written", *imaging::EncodeToMemory(*MakeSample(3, 2, PixelFormat::Argb32), "image/bmp")},
        {"8-bit with a gap",
         Build(Bmp().Size(3, 2).Bits(8).Table(Table16()).ClrUsed(16).Gap({1, 2}).Data(
             Rows({{1, 2, 3}, {4, 5, 6}})))},
        {"RLE8",
         Build(Bmp().Size(3, 2).Bits(8).Compression(kRle8).Table(Table16()).ClrUsed(16).Data(
             {3, 1, 0, 0, 0, 3, 4, 5, 6, 0, 0, 1}))},
        {"RLE4", Build(Bmp().Size(3, 1).Bits(4).Compression(kRle4).Table(Table16()).Data(
                     {0, 3, 0x12, 0x30, 0, 1}))},
        {"core header", Build(Bmp()
                                  .Header(kCoreHeaderSize)
                                  .Size(2, 1)
                                  .Bits(4)
                                  .Table(Table16())
                                  .Data(Rows({{0x12}})))},
        {"alpha bit fields", Build(Bmp()
                                       .Header(kV5HeaderSize)
                                       .Size(2, 1)
                                       .Bits(32)
                                       .Compression(kBitfields)
                                       .Masks({0xFF0000, 0xFF00, 0xFF, 0xFF000000})
                                       .Data(Rows({{1, 2, 3, 4, 5, 6, 7, 8}})))},
    };
    for (const auto& [name, file] : whole) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(Decoded(file).empty());
        for (std::size_t size = 0; size < file.size(); ++size) {
            const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
            std::string reason;
            EXPECT_EQ(imaging::DecodeMemory(cut, reason), nullptr)
                << size << " of " << file.size() << " bytes";
            EXPECT_FALSE(reason.empty()) << size;
        }
    }
}

TEST(BmpRead, ReasonsSayWhatIsWrong) {
    // 16384 x 16384 pixels claimed in 118 bytes: the sizes are checked before any pixel
    // memory, so these are refused for the missing bytes, not after reserving 1 GiB.
    const Bmp huge4 = Bmp().Size(16384, 16384).Bits(4).Table(Table16());
    ASSERT_EQ(Build(huge4).size(), 118u);
    const Bmp huge24 = Bmp().Size(16384, 16384).Bits(24).Data(Bytes(64, 0));
    ASSERT_EQ(Build(huge24).size(), 118u);
    const std::vector<std::pair<Bmp, std::string>> cases = {
        {huge4, kEndsEarly},
        {Bmp(huge4).Compression(kRle4), kEndsEarly},
        {huge24, kEndsEarly},
        {Bmp().Size(1 << 15, (1 << 13) + 1).Bits(1).Table({0, 0}),
         "the BMP claims 32768 x 8193 pixels, more than the limit of 268435456"},
        {Bmp().Size(3000000, -2000000),
         "the BMP claims 3000000 x 2000000 pixels, more than the limit of 268435456"},
        {Bmp().Compression(kJpeg).Data(Bytes(4, 0)), "unsupported BMP compression 4"},
        {Bmp().Compression(kAlphaBitfields).Bits(32).Data(Bytes(4, 0)),
         "unsupported BMP compression 6"},
        {Bmp().Compression(kBitfields).Masks({0xFF00FF, 0xFF00, 0}).Bits(32).Data(Bytes(4, 0)),
         "damaged BMP: a colour mask whose bits are not contiguous"},
        {Bmp().Bits(2).Data(Bytes(4, 0)), "unsupported BMP bit depth 2"},
        {Bmp().Header(64).Data(Bytes(4, 0)), "unsupported BMP header size 64"},
        {Bmp().Size(-1, 1).Data(Bytes(4, 0)), "damaged BMP: it claims -1 x 1 pixels"},
        {Bmp().Size(1, 0), "damaged BMP: it claims 1 x 0 pixels"},
        {Bmp().Bits(8).ClrUsed(0x40000000).Data(Bytes(4, 0)),
         "damaged BMP: the file ends inside its colour table"},
    };
    for (const auto& [bmp, reason] : cases) {
        EXPECT_EQ(Refusal(Build(bmp)), reason);
    }
    EXPECT_EQ(Refusal({kSignature[0], kSignature[1], 0, 0}),
              "damaged BMP: the file ends inside its headers");
}

// ---- Alpha -------------------------------------------------------------------------------

struct AlphaCase {
    const char* name;
    std::uint32_t headerSize;
    std::uint16_t bitCount;
    std::uint32_t compression;
    std::vector<std::uint32_t> masks;
    Bytes pixel; // as stored
    std::uint32_t expected;
};

TEST(BmpRead, OnlyAnAlphaMaskOf32BitDataInALargeHeaderGivesAlpha) {
    const std::vector<std::uint32_t> bgra = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    const Bytes halfClear = {0x33, 0x22, 0x11, 0x80};
    const std::vector<AlphaCase> cases = {
        // Straight: the colour comes back as stored, not multiplied by the alpha.
        {"108-byte header", kV4HeaderSize, 32, kBitfields, bgra, halfClear, 0x80112233},
        {"124-byte header", kV5HeaderSize, 32, kBitfields, bgra, halfClear, 0x80112233},
        {"alpha in the low byte",
         kV5HeaderSize,
         32,
         kBitfields,
         {0xFF000000, 0xFF0000, 0xFF00, 0xFF},
         {0x40, 0x33, 0x22, 0x11},
         0x40112233},
        {"clear", kV5HeaderSize, 32, kBitfields, bgra, {0x33, 0x22, 0x11, 0x00}, 0x00112233},
        {"no alpha mask",
         kV5HeaderSize,
         32,
         kBitfields,
         {0xFF0000, 0xFF00, 0xFF, 0},
         halfClear,
         0xFF112233},
        {"uncompressed", kV5HeaderSize, 32, kUncompressed, bgra, halfClear, 0xFF112233},
        {"56-byte header", kV3HeaderSize, 32, kBitfields, bgra, halfClear, 0xFF112233},
        {"40-byte header",
         kInfoHeaderSize,
         32,
         kBitfields,
         {0xFF0000, 0xFF00, 0xFF},
         halfClear,
         0xFF112233},
        {"16 bits",
         kV5HeaderSize,
         16,
         kBitfields,
         {0x7C00, 0x03E0, 0x001F, 0x8000},
         {0xFF, 0x7F},
         0xFFFFFFFF},
    };
    for (const AlphaCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = Build(Bmp()
                                     .Header(c.headerSize)
                                     .Bits(c.bitCount)
                                     .Compression(c.compression)
                                     .Masks(c.masks)
                                     .Data(Rows({c.pixel})));
        EXPECT_EQ(Decoded(file), std::vector<std::uint32_t>{c.expected});
        // The clipboard's reader takes every DIB as opaque.
        const auto packed = imaging::DecodePackedDib(file);
        ASSERT_NE(packed, nullptr);
        EXPECT_EQ(Pixels(*packed), std::vector<std::uint32_t>{c.expected | kBlack});
    }
}

} // namespace
