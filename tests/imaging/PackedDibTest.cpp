/*
 * Feeds DecodePackedDib with DIBs built byte by byte and with the files of the BMP Suite. In the
 * first part a Dib is described through chained setters, Build lays it out in memory, and Decoded
 * returns its pixels for comparison with literal values; input that must be refused has to give
 * null. The second part runs each suite file through both the file decoder and the packed one, and
 * compares the results with reference pictures or with a table of expected refusals. It is skipped
 * when the suite is absent.
 */
#include "imaging/PackedDib.h"

#include "imaging/BmpFormat.h"
#include "imaging/Codec.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace mistrand;

namespace {

namespace fs = std::filesystem;

using imaging::DecodePackedDib;
using testsupport::Pixels;

using Bytes = std::vector<std::uint8_t>;
// The header sizes, field places and compression codes of the format.
using namespace imaging::bmp;

// Row padding bytes are filled with this, so a decoder that takes padding for pixels shows.
constexpr std::uint8_t kPadding = 0xEE;

using testsupport::PutLe32;

// A packed DIB as the test writes it, set up field by field. The masks go to byte 40 of the
// header: inside a larger header, right after a 40-byte one (where they take the room of
// three table entries).
struct Dib {
    // The size the header really takes in the output. Build also writes it as biSize unless
    // declaredSize overrides that.
    std::uint32_t headerSize = kInfoHeaderSize;
    std::int32_t width = 1;
    // Positive for rows stored from the bottom up, negative for rows stored from the top down.
    std::int32_t height = 1;
    std::uint16_t bitCount = 32;
    std::uint32_t compression = kUncompressed;
    // Written as it is and never derived from the table, so a test can make the two disagree. Zero
    // with 8 bits per pixel stands for a full table of 256 entries.
    std::uint32_t clrUsed = 0;
    std::vector<std::uint32_t> masks;
    std::vector<std::uint32_t> table;          // 0x00RRGGBB, written as B, G, R, 0
    std::vector<Bytes> rows;                   // in stored order; padded here to 4 bytes
    std::optional<std::uint32_t> declaredSize; // a biSize other than the layout's

    // Each setter returns the object itself, so calls can be chained on a temporary. The reference
    // dies with that temporary, so a chain has to end in a copy or be used within the same
    // expression.
    Dib& Header(std::uint32_t size) { return headerSize = size, *this; }
    Dib& Size(std::int32_t w, std::int32_t h) { return width = w, height = h, *this; }
    Dib& Width(std::int32_t w) { return width = w, *this; }
    Dib& Height(std::int32_t h) { return height = h, *this; }
    Dib& Bits(std::uint16_t bits) { return bitCount = bits, *this; }
    Dib& Compression(std::uint32_t c) { return compression = c, *this; }
    Dib& ClrUsed(std::uint32_t n) { return clrUsed = n, *this; }
    Dib& Masks(std::vector<std::uint32_t> m) { return masks = std::move(m), *this; }
    Dib& Table(std::vector<std::uint32_t> t) { return table = std::move(t), *this; }
    Dib& Rows(std::vector<Bytes> r) { return rows = std::move(r), *this; }
    Dib& DeclaredSize(std::uint32_t size) { return declaredSize = size, *this; }
};

// Nothing here checks that the parts fit together. The refusal tests depend on that, as they
// change one header field and leave the rest of the layout alone.
Bytes Build(const Dib& dib) {
    Bytes out;
    testsupport::AppendDibHeader(out, {dib.declaredSize.value_or(dib.headerSize), dib.headerSize,
                                       dib.width, dib.height, dib.bitCount, dib.compression,
                                       dib.clrUsed, dib.masks});
    for (std::uint32_t entry : dib.table) {
        // Little-endian order turns 0x102030 into the bytes 30 20 10 00, which is blue, green, red
        // and a zero.
        PutLe32(out, entry & 0x00FFFFFF);
    }
    for (const Bytes& row : dib.rows) {
        out.insert(out.end(), row.begin(), row.end());
        // The outer remainder keeps a full row from gaining four bytes: 9 bytes get 3 more, 2
        // bytes get 2, and 8 bytes get none.
        out.resize(out.size() + (4 - row.size() % 4) % 4, kPadding);
    }
    return out;
}

// The whole-file form: a 14-byte file header in front of the packed DIB.
Bytes AsFile(const Bytes& dib, std::uint32_t bitsOffset) {
    Bytes out;
    // The caller's offset counts from the start of the packed DIB, but the file header counts from
    // the start of the file, so its own 14 bytes are added.
    testsupport::AppendBmpFileHeader(out, static_cast<std::uint32_t>(kFileHeaderSize + dib.size()),
                                     kFileHeaderSize + bitsOffset);
    out.insert(out.end(), dib.begin(), dib.end());
    return out;
}

// Returns the pixels from the top row down, whatever order they were stored in. A refused DIB is
// recorded as a failure and gives an empty list, so the caller's comparison fails as well instead
// of crashing.
std::vector<std::uint32_t> Decoded(const Bytes& data) {
    const auto bitmap = DecodePackedDib(data);
    if (!bitmap) {
        ADD_FAILURE() << "not decoded";
        return {};
    }
    EXPECT_EQ(bitmap->Format(), imaging::PixelFormat::Argb32);
    // The bitmap must not merely refer to the input, which is often a temporary in these tests.
    EXPECT_TRUE(bitmap->OwnsPixels());
    return Pixels(*bitmap);
}

Bytes Pixel32(std::initializer_list<std::uint32_t> pixels) {
    Bytes out;
    for (std::uint32_t p : pixels) {
        // The word 0x00112233 is stored as 33 22 11 00, the B, G, R, x order of an uncompressed
        // 32-bit pixel.
        PutLe32(out, p);
    }
    return out;
}

// Two rows of two 32-bit pixels; the fourth byte varies and must not become alpha.
Dib TwoByTwo32() {
    return Dib().Size(2, 2).Rows(
        {Pixel32({0x00112233, 0x80445566}), Pixel32({0xFF778899, 0x01AABBCC})});
}

Dib TwoByTwo8() {
    // Each row is two index bytes and two of padding. The count of 2 matches the table, so the
    // bits start 8 bytes after the header.
    return Dib().Size(2, 2).Bits(8).ClrUsed(2).Table({0x102030, 0x405060}).Rows({{0, 1}, {1, 0}});
}

// With these masks red comes from the low byte, so 0x00112233 has to decode to 0xFF332211. A
// reader that ignored the masks would give 0xFF112233 instead.
Dib Bitfields32(std::uint32_t headerSize) {
    return Dib()
        .Header(headerSize)
        .Size(2, 1)
        .Compression(kBitfields)
        .Masks({0x000000FF, 0x0000FF00, 0x00FF0000}) // red and blue swapped
        .Rows({Pixel32({0x00112233, 0x00445566})});
}

TEST(PackedDib, BitfieldsAfterA40ByteHeaderStartTwelveBytesLater) {
    // Taken right after the header, the bits would be the masks themselves; the data ends
    // with the rows, so any later start runs short.
    const Bytes data = Build(Bitfields32(kInfoHeaderSize));
    // 40 + 12 + 8 = 60 bytes.
    ASSERT_EQ(data.size(), kInfoHeaderSize + 3 * kTableEntrySize + 8); // masks, then bits
    EXPECT_EQ(Decoded(data), (std::vector<std::uint32_t>{0xFF332211, 0xFF665544}));
}

TEST(PackedDib, LargerHeadersHoldTheirMasksAndTheBitsFollowThem) {
    // Here the masks lie inside the header and add nothing to the length, so the same two pixels
    // start right at its end.
    for (std::uint32_t size : {kV2HeaderSize, kV3HeaderSize, kV4HeaderSize, kV5HeaderSize}) {
        SCOPED_TRACE(size);
        const Bytes data = Build(Bitfields32(size));
        ASSERT_EQ(data.size(), size + 8);
        EXPECT_EQ(Decoded(data), (std::vector<std::uint32_t>{0xFF332211, 0xFF665544}));
    }
}

TEST(PackedDib, LargerHeaderWithoutBitfieldsIgnoresItsMaskFields) {
    // The masks would swap red and blue if they were applied. The expected colours are unswapped,
    // and the second stored row comes first as the height is positive.
    const Dib dib = TwoByTwo32().Header(kV4HeaderSize).Masks({0x000000FF, 0x0000FF00, 0x00FF0000});
    EXPECT_EQ(Decoded(Build(dib)),
              (std::vector<std::uint32_t>{0xFF778899, 0xFFAABBCC, 0xFF112233, 0xFF445566}));
}

TEST(PackedDib, EightBitsWithoutAColourCountHaveAFullTable) {
    std::vector<std::uint32_t> table;
    for (std::uint32_t i = 0; i < 256; ++i) {
        // Red rises with the index, green falls and blue is scrambled, so a wrong index or channel
        // order shows. Index 200 gives C8, 55 = 37 and 200 ^ 5A = 92 in hexadecimal.
        table.push_back(i << 16 | (255 - i) << 8 | (i ^ 0x5A));
    }
    const Bytes data = Build(Dib().Size(3, 1).Bits(8).Table(table).Rows({{0, 200, 255}}));
    // ClrUsed stays 0, yet 256 entries of 4 bytes lie between the header and the row: 40 + 1024 +
    // 4 bytes.
    ASSERT_EQ(data.size(), kInfoHeaderSize + 256 * kTableEntrySize + 4);
    EXPECT_EQ(Decoded(data), (std::vector<std::uint32_t>{0xFF00FF5A, 0xFFC83792, 0xFFFF00A5}));
}

TEST(PackedDib, FourBitsWithAShortTableGiveBlackBeyondIt) {
    // Indices 0..2 are in the table, 3 and 15 are not. The table sits between header and
    // bits with three entries, not sixteen.
    const Bytes data = Build(Dib()
                                 .Size(5, 1)
                                 .Bits(4)
                                 .ClrUsed(3)
                                 .Table({0xFF0000, 0x00FF00, 0x0000FF})
                                 .Rows({{0x01, 0x23, 0xF0}}));
    ASSERT_EQ(data.size(), kInfoHeaderSize + 3 * kTableEntrySize + 4);
    // The high half of a byte is the left pixel: 0x01 gives 0 and 1, 0x23 gives 2 and 3, and 0xF0
    // gives 15, its low half lying past the fifth pixel.
    EXPECT_EQ(Decoded(data), (std::vector<std::uint32_t>{0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                                         0xFF000000, 0xFF000000}));
}

TEST(PackedDib, OneBitReadsTheMostSignificantBitFirst) {
    // Ten pixels span two bytes; the table has two entries whatever biClrUsed says.
    const Dib dib = Dib()
                        .Size(10, 1)
                        .Bits(1)
                        .ClrUsed(0)
                        .Table({0x123456, 0xABCDEF})
                        .Rows({{0b10110000, 0b01111111}});
    const std::uint32_t a = 0xFF123456;
    const std::uint32_t b = 0xFFABCDEF;
    // The first byte reads b a b b a a a a. Of the second, the top two bits give a and b, and the
    // six ones after them lie beyond the width.
    EXPECT_EQ(Decoded(Build(dib)), (std::vector<std::uint32_t>{b, a, b, b, a, a, a, a, a, b}));
}

TEST(PackedDib, TwentyFourBitRowsSkipTheirPadding) {
    // Three pixels are nine bytes, stored in twelve; rows are bottom-up.
    const Bytes data = Build(Dib().Size(3, 2).Bits(24).Rows(
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {11, 12, 13, 14, 15, 16, 17, 18, 19}}));
    ASSERT_EQ(data.size(), kInfoHeaderSize + 24);
    // The bytes 11, 12, 13 are blue, green and red, hence 0xFF0D0C0B. That row was stored second
    // and comes out on top; reading on without skipping the three padding bytes would bring 0xEE
    // into the colours.
    EXPECT_EQ(Decoded(data), (std::vector<std::uint32_t>{0xFF0D0C0B, 0xFF100F0E, 0xFF131211,
                                                         0xFF030201, 0xFF060504, 0xFF090807}));
}

TEST(PackedDib, TwentyFourBitsSkipAColourTableTheyDoNotUse) {
    // The table is white, so a reader that took the bits right after the header would return white
    // instead of 0xFF102030.
    const Dib dib =
        Dib().Bits(24).ClrUsed(2).Table({0xFFFFFF, 0xFFFFFF}).Rows({{0x30, 0x20, 0x10}});
    EXPECT_EQ(Decoded(Build(dib)), (std::vector<std::uint32_t>{0xFF102030}));
}

// Describes a 1 x 1 picture: pixel is the stored word, and expected is the ARGB value it must
// decode to.
struct MaskCase {
    const char* name;
    std::uint16_t bitCount;
    std::uint32_t compression;
    std::vector<std::uint32_t> masks;
    std::uint32_t pixel;
    std::uint32_t expected;
};

TEST(PackedDib, MaskedChannelsScaleToEightBits) {
    // A channel of n bits spreads over 0 to 255, so its largest value gives 255. One step of 5
    // bits is 255 / 31, about 8, and one step of 6 bits is about 4. Sixteen of 31 gives 131.6,
    // rounded to 0x84, and 512 of 1023 gives 127.6, rounded to 0x80. A zero mask leaves its
    // channel at 0.
    const std::vector<MaskCase> cases = {
        {"5-5-5 white", 16, kUncompressed, {}, 0x7FFF, 0xFFFFFFFF},
        {"5-5-5 red, top bit unused", 16, kUncompressed, {}, 0xFC00, 0xFFFF0000},
        {"5-5-5 one step of blue", 16, kUncompressed, {}, 0x0001, 0xFF000008},
        {"5-5-5 mid grey", 16, kUncompressed, {}, 0x4210, 0xFF848484},
        {"5-6-5 red", 16, kBitfields, {0xF800, 0x07E0, 0x001F}, 0xF800, 0xFFFF0000},
        {"5-6-5 green", 16, kBitfields, {0xF800, 0x07E0, 0x001F}, 0x07E0, 0xFF00FF00},
        {"5-6-5 one step of green", 16, kBitfields, {0xF800, 0x07E0, 0x001F}, 0x0020, 0xFF000400},
        {"5-5-5 as bit fields", 16, kBitfields, {0x7C00, 0x03E0, 0x001F}, 0x03FF, 0xFF00FFFF},
        {"zero blue mask", 16, kBitfields, {0xF800, 0x07E0, 0}, 0xFFFF, 0xFFFFFF00},
        {"one-bit red", 16, kBitfields, {0x8000, 0x00F0, 0x000F}, 0x8000, 0xFFFF0000},
        {"32-bit B,G,R,x", 32, kUncompressed, {}, 0x5A112233, 0xFF112233},
        {"10-10-10", 32, kBitfields, {0x3FF00000, 0x000FFC00, 0x000003FF}, 0x3FF80000, 0xFFFF8000},
        {"whole-word mask", 32, kBitfields, {0xFFFFFFFF, 0, 0}, 0xFFFFFFFF, 0xFFFF0000},
        {"top byte red",
         32,
         kBitfields,
         {0xFF000000, 0x00FF0000, 0x0000FF00},
         0x12345678,
         0xFF123456},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes row;
        (c.bitCount == 16 ? testsupport::PutLe16 : PutLe32)(row, c.pixel);
        const Dib dib =
            Dib().Bits(c.bitCount).Compression(c.compression).Masks(c.masks).Rows({row});
        EXPECT_EQ(Decoded(Build(dib)), std::vector<std::uint32_t>{c.expected});
    }
}

TEST(PackedDib, PositiveHeightIsBottomUpNegativeIsTopDown) {
    // The same stored rows serve both cases, so the sign of the height is the sole cause of the
    // changed order.
    const std::vector<Bytes> rows = {Pixel32({0x0000AA}), Pixel32({0x0000BB}), Pixel32({0x0000CC})};
    EXPECT_EQ(Decoded(Build(Dib().Size(1, 3).Rows(rows))),
              (std::vector<std::uint32_t>{0xFF0000CC, 0xFF0000BB, 0xFF0000AA}));
    EXPECT_EQ(Decoded(Build(Dib().Size(1, -3).Rows(rows))),
              (std::vector<std::uint32_t>{0xFF0000AA, 0xFF0000BB, 0xFF0000CC}));
}

TEST(PackedDib, FileFormSkipsTheFileHeader) {
    const Bytes packed = Build(TwoByTwo8());
    const auto expected = Decoded(packed);
    // The decoded pixels are checked against literal values first, so the comparison with the file
    // form below can't pass on two equally wrong results.
    EXPECT_EQ(expected,
              (std::vector<std::uint32_t>{0xFF405060, 0xFF102030, 0xFF102030, 0xFF405060}));
    // The bits offset becomes 14 + 40 + 8 = 62.
    EXPECT_EQ(Decoded(AsFile(packed, kInfoHeaderSize + 2 * kTableEntrySize)), expected);

    const Bytes bitfields = Build(Bitfields32(kInfoHeaderSize));
    // With bit fields after a 40-byte header the offset has to count the masks as well: 14 + 40 +
    // 12 = 66.
    EXPECT_EQ(Decoded(AsFile(bitfields, kInfoHeaderSize + 3 * kTableEntrySize)),
              Decoded(bitfields));
}

TEST(PackedDib, EveryShortenedDibIsRefused) {
    // Each DIB ends with its last row's padding; cutting any number of bytes off the end
    // leaves some field, mask, table entry or row incomplete. The copies are exact-sized, so
    // a read past the end shows under the address sanitizer.
    const Dib fourBit = Dib()
                            .Size(3, 2)
                            .Bits(4)
                            .Table(std::vector<std::uint32_t>(16, 0x808080))
                            .Rows({{0x01, 0x20}, {0x34, 0x50}});
    const std::vector<std::pair<const char*, Bytes>> whole = {
        {"32-bit", Build(TwoByTwo32())},
        {"8-bit", Build(TwoByTwo8())},
        {"4-bit", Build(fourBit)},
        {"bit fields", Build(Bitfields32(kInfoHeaderSize))},
        {"124-byte header", Build(Bitfields32(kV5HeaderSize))},
        {"file form", AsFile(Build(TwoByTwo8()), kInfoHeaderSize + 2 * kTableEntrySize)},
    };
    for (const auto& [name, data] : whole) {
        SCOPED_TRACE(name);
        // The uncut data has to decode, or the refusals below would prove nothing about the
        // missing bytes.
        ASSERT_NE(DecodePackedDib(data), nullptr);
        // Starts with empty input and ends one byte short of the whole.
        for (std::size_t size = 0; size < data.size(); ++size) {
            const Bytes cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_EQ(DecodePackedDib(cut), nullptr) << size << " of " << data.size() << " bytes";
        }
    }
}

TEST(PackedDib, UnreadableOrLyingHeadersAreRefused) {
    // Each DIB is whole and readable but for the one thing named.
    const std::vector<std::pair<const char*, Dib>> cases = {
        {"core header size", TwoByTwo32().DeclaredSize(kCoreHeaderSize)},
        {"header size 39", TwoByTwo32().DeclaredSize(39)},
        {"header size 64", TwoByTwo32().DeclaredSize(64)},
        {"header beyond the data", TwoByTwo32().DeclaredSize(kV4HeaderSize)},
        {"header size 2^32 - 1", TwoByTwo32().DeclaredSize(0xFFFFFFFF)},
        {"zero width", TwoByTwo32().Width(0)},
        {"negative width", TwoByTwo32().Width(-2)},
        {"zero height", TwoByTwo32().Height(0)},
        {"rows missing", TwoByTwo32().Height(3)},
        {"rows missing, top-down", TwoByTwo32().Height(-3)},
        {"row longer than stored", TwoByTwo32().Width(3)},
        {"huge width", TwoByTwo32().Width(0x7FFFFFFF)},
        {"huge height", TwoByTwo32().Height(0x7FFFFFFF)},
        {"most negative height", TwoByTwo32().Height(INT32_MIN)},
        {"over the pixel limit, 1-bit", TwoByTwo8().Bits(1).Size(1 << 15, (1 << 13) + 1)},
        {"huge colour count", TwoByTwo8().ClrUsed(0x40000000)},
        {"colour count 2^32 - 1", TwoByTwo8().ClrUsed(0xFFFFFFFF)},
        {"bit fields, colour count 2^32 - 3 (wraps to 0 in 32 bits)",
         Bitfields32(kInfoHeaderSize).ClrUsed(0xFFFFFFFD)},
        {"bit fields, colour count 2^32 - 1", Bitfields32(kInfoHeaderSize).ClrUsed(0xFFFFFFFF)},
        {"bit count 0", TwoByTwo32().Bits(0)},
        {"bit count 2", TwoByTwo8().Bits(2)},
        {"bit count 64", TwoByTwo32().Bits(64)},
        {"RLE8", TwoByTwo8().Compression(kRle8)},
        {"RLE4", TwoByTwo8().Bits(4).Compression(kRle4)},
        {"JPEG", TwoByTwo32().Compression(kJpeg)},
        {"PNG", TwoByTwo32().Compression(kPng)},
        {"alpha bit fields", Bitfields32(kV3HeaderSize).Compression(kAlphaBitfields)},
        {"bit fields on 8 bits", TwoByTwo8().Compression(kBitfields)},
        {"bit fields on 24 bits", Bitfields32(kInfoHeaderSize).Bits(24).Rows({Bytes(6, 0)})},
        {"mask with a gap", Bitfields32(kInfoHeaderSize).Masks({0x00FF00FF, 0x0000FF00, 0})},
    };
    for (const auto& [name, dib] : cases) {
        EXPECT_EQ(DecodePackedDib(Build(dib)), nullptr) << name;
    }
    // Input with no bytes at all has to be refused before any field is read.
    EXPECT_EQ(DecodePackedDib(Bytes{}), nullptr);
    // A file signature promises a file header, but the data ends after four bytes.
    EXPECT_EQ(DecodePackedDib(Bytes{kSignature[0], kSignature[1], 0, 0}), nullptr);
}

// ---- BMP Suite ---------------------------------------------------------------------------

std::optional<fs::path> BmpSuiteDir() {
    const auto data = testsupport::TestDataDir();
    // The folder of good files is what counts as proof that the suite is there; the callers add g,
    // b or ref to the returned parent.
    if (!data || !fs::is_directory(*data / "bmpsuite" / "g")) {
        return std::nullopt;
    }
    return *data / "bmpsuite";
}

std::vector<fs::path> BmpFiles(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // The comparison is case-sensitive, so a file ending in .BMP would be passed over.
        if (entry.path().extension() == ".bmp") {
            files.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting makes the runs and their failure output repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// expected.json maps "g/name.bmp" to a list of reference PNG names; the strings alone are
// enough to read it.
std::map<std::string, std::vector<std::string>> ReadReferences(const fs::path& json) {
    std::ifstream in(json);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    std::map<std::string, std::vector<std::string>> out;
    std::string key;
    // Takes the quotes in pairs and ignores everything between the strings, so escaped quotes are
    // not understood. From "g/a.bmp": ["a.png", "b.png"] the first string becomes the key and the
    // next two its values, until another .bmp name turns up. A file that can't be read yields an
    // empty map, which makes the caller's lookup fail.
    for (std::size_t i = s.find('"'); i != std::string::npos; i = s.find('"', i)) {
        const std::size_t end = s.find('"', i + 1);
        if (end == std::string::npos) {
            break;
        }
        const std::string value = s.substr(i + 1, end - i - 1);
        if (value.ends_with(".bmp")) {
            key = value;
            // Creates the entry even if no reference follows, so the caller can tell an empty list
            // from an unknown name.
            out[key];
        } else if (!key.empty()) {
            out[key].push_back(value);
        }
        // Steps past the closing quote, or the next search would take it for an opening one.
        i = end + 1;
    }
    return out;
}

std::uint32_t Field16(const Bytes& file, std::size_t at) {
    // Little-endian. The position is not checked against the size, so callers have to make sure
    // that the bytes exist.
    return file[at] | std::uint32_t{file[at + 1]} << 8;
}

std::uint32_t Field32(const Bytes& file, std::size_t at) {
    return Field16(file, at) | Field16(file, at + 2) << 16;
}

// Bits per pixel, from the core header or the info header.
std::uint32_t BitCount(const Bytes& file) {
    const std::size_t info = kFileHeaderSize;
    // The first field after the file header is the size of the next header. The old core header
    // keeps its bit count at another place than the later ones, so that size decides where to
    // look.
    return Field32(file, info) == kCoreHeaderSize ? Field16(file, info + kCoreBitCountField)
                                                  : Field16(file, info + kBitCountField);
}

// Empty when equal; else a description of the first difference. Colour may be off by
// `tolerance`, alpha must be the reference's.
std::string Compare(const imaging::Bitmap& got, const imaging::Bitmap& reference, int tolerance) {
    // The sizes must agree before the loop, which reads the reference at the coordinates of the
    // other picture.
    if (got.Width() != reference.Width() || got.Height() != reference.Height()) {
        return "size " + std::to_string(got.Width()) + "x" + std::to_string(got.Height()) + " vs " +
               std::to_string(reference.Width()) + "x" + std::to_string(reference.Height());
    }
    for (int y = 0; y < got.Height(); ++y) {
        for (int x = 0; x < got.Width(); ++x) {
            const std::uint32_t a = *got.GetPixel(x, y);
            const std::uint32_t b = *reference.GetPixel(x, y);
            // Alpha gets no tolerance, and once a channel has failed, the flag stays false for the
            // rest of the pixel.
            bool same = a >> 24 == b >> 24;
            for (int shift : {0, 8, 16}) {
                const int ca = static_cast<int>(a >> shift & 0xFF);
                const int cb = static_cast<int>(b >> shift & 0xFF);
                same = same && std::abs(ca - cb) <= tolerance;
            }
            if (!same) {
                std::ostringstream message;
                message << "pixel (" << x << ", " << y << "): " << std::hex << a << " vs " << b;
                return message.str();
            }
        }
    }
    return {};
}

// Empty when the bitmap equals one of the references; else how it differs from each.
std::string MatchesNone(const imaging::Bitmap& got,
                        const std::vector<std::unique_ptr<imaging::Bitmap>>& references,
                        int tolerance) {
    // One matching reference is enough. With an empty list the loop never runs and the text
    // returned at the end isn't empty, so having no references counts as a mismatch.
    std::string mismatches;
    for (const auto& reference : references) {
        const std::string difference = Compare(got, *reference, tolerance);
        if (difference.empty()) {
            return {};
        }
        mismatches += "\n  " + difference;
    }
    return "matches no reference:" + mismatches;
}

// Good files the clipboard's reader does not take, and why; the file reader takes them all.
const std::map<std::string, const char*> kLeftOut = {
    {"pal4rle.bmp", "RLE4 compression"},
    {"pal8rle.bmp", "RLE8 compression"},
    {"pal8os2.bmp", "12-byte core header"},
};

TEST(BmpSuite, GoodFilesDecodeToOneOfTheirReferences) {
    const auto dir = BmpSuiteDir();
    if (!dir) {
        GTEST_SKIP() << "BMP Suite not found beside the repository (shared/testdata/bmpsuite)";
    }
    const auto references = ReadReferences(*dir / "expected.json");
    std::size_t checked = 0;
    // Counted apart from the file decoder's total, so the sums at the end show that no file was
    // skipped without an entry in kLeftOut.
    std::size_t checkedAsPacked = 0;
    for (const fs::path& file : BmpFiles(*dir / "g")) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        std::string reason;
        const auto bytes = imaging::ReadWholeFile(file, reason);
        // The bit count of an info header sits at 14 + 14 and takes two bytes, so BitCount needs
        // 30 bytes.
        ASSERT_TRUE(bytes && bytes->size() >= 30) << reason;
        const auto refs = references.find("g/" + name);
        ASSERT_NE(refs, references.end());
        ASSERT_FALSE(refs->second.empty());
        std::vector<std::unique_ptr<imaging::Bitmap>> pictures;
        for (const std::string& ref : refs->second) {
            // The references are decoded through the same library, so a null here points to the
            // reference picture and not to the BMP under test.
            pictures.push_back(testsupport::DecodeFile(*dir / "ref" / ref));
            ASSERT_NE(pictures.back(), nullptr) << ref;
        }
        // Colour from fewer than 8 bits may round either way when scaled up.
        const int tolerance = BitCount(*bytes) == 16 ? 1 : 0;

        const auto whole = imaging::DecodeMemory(*bytes, reason);
        ASSERT_NE(whole, nullptr) << reason;
        EXPECT_EQ(MatchesNone(*whole, pictures, tolerance), "") << "as a file";
        ++checked;

        if (!kLeftOut.contains(name)) {
            // The whole file is passed on, file header included, as the packed reader takes that
            // form too.
            const auto packed = DecodePackedDib(*bytes);
            ASSERT_NE(packed, nullptr);
            EXPECT_EQ(MatchesNone(*packed, pictures, tolerance), "") << "as a packed DIB";
            ++checkedAsPacked;
        }
    }
    EXPECT_EQ(checked, BmpFiles(*dir / "g").size());
    // This also catches a stale name in kLeftOut: without a matching file the sum would exceed the
    // number checked.
    EXPECT_EQ(checkedAsPacked + kLeftOut.size(), checked);
    // With an empty folder the two comparisons above could hold or fail for unrelated reasons, so
    // at least one file is demanded outright.
    EXPECT_GT(checked, 0u);
}

TEST(BmpSuite, LeftOutGoodFilesAreRefused) {
    const auto dir = BmpSuiteDir();
    if (!dir) {
        GTEST_SKIP() << "BMP Suite not found beside the repository (shared/testdata/bmpsuite)";
    }
    // Keeps kLeftOut honest. If the packed reader learns one of these formats, this fails until
    // the entry is removed, and the test above then compares the file's pixels as well.
    for (const auto& [name, reason] : kLeftOut) {
        std::string unread;
        const auto bytes = imaging::ReadWholeFile(*dir / "g" / name, unread);
        ASSERT_TRUE(bytes) << name << ": " << unread;
        EXPECT_EQ(DecodePackedDib(*bytes), nullptr) << name << ": " << reason;
    }
}

TEST(BmpSuite, BadFilesAreRefusedOrDecodedToTheirDeclaredSize) {
    const auto dir = BmpSuiteDir();
    if (!dir) {
        GTEST_SKIP() << "BMP Suite not found beside the repository (shared/testdata/bmpsuite)";
    }
    // Every bad file: refused where the data cannot be what the header says, with the file
    // reader's reason; decoded to its declared size where only a field we do not use is
    // wrong. The clipboard's reader refuses the same files (the RLE ones as it reads no RLE).
    const char* const kOutside = "damaged BMP: its compressed pixels run outside the picture";
    // The refusal is the exact text expected from the file decoder, while why serves as a hint in
    // failure output.
    struct Outcome {
        const char* refusal; // null: decoded
        const char* why;
    };
    // The texts are compared word for word, so rewording a message in the decoder means changing
    // it here too.
    const std::map<std::string, Outcome> outcomes = {
        {"badbitcount.bmp", {"unsupported BMP bit depth 30000", "bit count 30000"}},
        {"badbitssize.bmp", {nullptr, "wrong image size field, which is not trusted"}},
        {"baddens1.bmp", {nullptr, "odd resolution, which is not used"}},
        {"baddens2.bmp", {nullptr, "odd resolution, which is not used"}},
        {"badfilesize.bmp", {nullptr, "wrong file size field, which is not used"}},
        {"badheadersize.bmp", {"unsupported BMP header size 66", "66-byte header"}},
        {"badpalettesize.bmp",
         {"damaged BMP: the file ends inside its colour table", "colour table beyond the data"}},
        {"badplanes.bmp", {nullptr, "wrong plane count, which is not used"}},
        {"badrle.bmp", {kOutside, "RLE8 runs past the row end"}},
        {"badrle4.bmp", {kOutside, "RLE4 runs past the row end"}},
        {"badrle4bis.bmp", {kOutside, "RLE4 moves past the right edge"}},
        {"badrle4ter.bmp", {kOutside, "RLE4 moves past the right edge"}},
        {"badrlebis.bmp", {kOutside, "RLE8 moves past the right edge"}},
        {"badrleter.bmp", {kOutside, "RLE8 moves past the right edge"}},
        {"badwidth.bmp", {"damaged BMP: it claims -127 x 64 pixels", "negative width"}},
        {"pal8badindex.bmp", {nullptr, "indices beyond the colour table, which give black"}},
        {"reallybig.bmp",
         {"the BMP claims 3000000 x 2000000 pixels, more than the limit of 268435456",
          "over the pixel limit"}},
        {"rgb16-880.bmp", {nullptr, "unusual masks, but contiguous ones"}},
        {"rletopdown.bmp",
         {"damaged BMP: compressed rows stored from the top", "RLE with a negative height"}},
        {"shortfile.bmp", {"damaged BMP: the file ends before its pixels", "rows missing"}},
    };
    std::size_t seen = 0;
    for (const fs::path& file : BmpFiles(*dir / "b")) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        const auto outcome = outcomes.find(name);
        // A file added to the folder needs an entry in the table first; without one there is
        // nothing to check it against.
        ASSERT_NE(outcome, outcomes.end()) << "a bad file the test does not know";
        ++seen;
        std::string reason;
        const auto bytes = imaging::ReadWholeFile(file, reason);
        ASSERT_TRUE(bytes) << reason;
        const auto whole = imaging::DecodeMemory(*bytes, reason);
        // This reader gives no reason, so the text compared below comes from the file decoder
        // alone.
        const auto packed = DecodePackedDib(*bytes);
        const auto [refusal, why] = outcome->second;
        if (refusal != nullptr) {
            EXPECT_EQ(whole, nullptr) << why;
            EXPECT_EQ(reason, refusal) << why;
            EXPECT_EQ(packed, nullptr) << why;
            continue;
        }
        // Width and height are four bytes each at 18 and 22, that is 14 + 4 and 14 + 8, so the
        // fields end at byte 26.
        ASSERT_GE(bytes->size(), 26u);
        const auto width = static_cast<std::int32_t>(Field32(*bytes, 18));
        // The cast brings back the sign, which marks rows stored from the top down.
        const auto height = static_cast<std::int32_t>(Field32(*bytes, 22));
        for (const auto* bitmap : {whole.get(), packed.get()}) {
            ASSERT_NE(bitmap, nullptr) << why << "; " << reason;
            EXPECT_EQ(bitmap->Width(), width);
            // Widening to 64 bits comes before the absolute value, since the most negative 32-bit
            // height has no positive form in 32 bits.
            EXPECT_EQ(bitmap->Height(), std::abs(std::int64_t{height}));
        }
    }
    // Each file found has its own entry, so equal counts mean that no entry lacks its file.
    EXPECT_EQ(seen, outcomes.size());
}

} // namespace
