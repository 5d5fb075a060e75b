/*
 * Checks that pictures survive encoding and decoding, and that damaged, foreign or oversized input
 * is refused cheaply and with a reason. Small generated bitmaps are encoded, decoded again and
 * compared by pixel, or by chosen header bytes. Broken input comes from cutting valid files or
 * from PNG chunks built by hand, whose CRCs stay valid so that the claimed sizes are what the
 * decoder has to judge. The cost tests first measure a tiny refused PNG and then limit how much
 * more CPU time and peak memory the large claims may take.
 */
#include "imaging/Codec.h"
#include "imaging/BmpFormat.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <optional>

#include <zlib.h>

using namespace mistrand;

namespace {

using imaging::Bitmap;
using imaging::PixelFormat;
using testsupport::MakeArgb;
using testsupport::Pixels;

// Writes through QImageWriter directly, so that formats ImageEncoders does not list, such as tiff,
// can be given to the decoder too. A failed write is reported but does not stop the caller.
std::vector<std::uint8_t> WithQt(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format;
    return {bytes.begin(), bytes.end()};
}

// PNG stores its integers with the highest byte first: 0x00000102 is appended as 00 00 01 02.
void PutBigEndian(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

// A chunk with a valid CRC; `claimed` may say it is larger than its data.
void PutChunk(std::vector<std::uint8_t>& png, const char* type,
              const std::vector<std::uint8_t>& data,
              std::optional<std::uint32_t> claimed = std::nullopt) {
    // The length field counts the data alone, without the type or the CRC. An overstated length
    // leaves the CRC valid, because the CRC does not cover this field.
    PutBigEndian(png, claimed.value_or(static_cast<std::uint32_t>(data.size())));
    // Taken after the length is written, since the CRC runs over the type and the data.
    const std::size_t start = png.size();
    // Copies exactly four characters, so the type must have at least that many.
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    const uLong crc = crc32(0, png.data() + start, static_cast<uInt>(png.size() - start));
    PutBigEndian(png, static_cast<std::uint32_t>(crc));
}

// A well-formed PNG header (valid CRC) claiming width x height 8-bit RGBA pixels, followed
// by a tiny IDAT: a decoder that trusts the header reserves width * height * 4 bytes.
std::vector<std::uint8_t> PngClaiming(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    PutBigEndian(ihdr, width);
    PutBigEndian(ihdr, height);
    // Bit depth 8 and colour type 6 (RGBA), then default compression, default filtering and no
    // interlacing. With width and height this makes 13 data bytes, so the whole chunk takes 4 + 4
    // + 13 + 4 = 25 bytes; tests that cut at 8 + 25 rely on it.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    PutChunk(png, "IHDR", ihdr);
    // The same nine bytes of zlib data are used whatever size the header claims.
    PutChunk(png, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    PutChunk(png, "IEND", {});
    return png;
}

TEST(Codec, EncodersAreBmpJpegPngWebpAvifWithTheirMimeTypes) {
    const auto encoders = imaging::ImageEncoders();
    // Stops the test here on a wrong count, since the indexing below would run past the end. The
    // order is part of what is checked.
    ASSERT_EQ(encoders.size(), 5u);
    EXPECT_EQ(encoders[0].mimeType, "image/bmp");
    EXPECT_EQ(encoders[1].mimeType, "image/jpeg");
    EXPECT_EQ(encoders[2].mimeType, "image/png");
    EXPECT_EQ(encoders[3].mimeType, "image/webp");
    EXPECT_EQ(encoders[4].mimeType, "image/avif");
    for (const imaging::EncoderInfo& encoder : encoders) {
        // Must be true for these three formats and false for BMP and JPEG.
        EXPECT_EQ(imaging::KeepsAlpha(encoder.mimeType), encoder.formatName == "PNG" ||
                                                             encoder.formatName == "WebP" ||
                                                             encoder.formatName == "AVIF")
            << encoder.formatName;
    }
    ASSERT_NE(imaging::FindEncoder("image/png"), nullptr);
    EXPECT_EQ(imaging::FindEncoder("image/png")->formatName, "PNG");
    ASSERT_NE(imaging::FindEncoder("image/avif"), nullptr);
    EXPECT_EQ(imaging::FindEncoder("image/avif")->extensions, "avif");
    // GIF has no encoder, so the lookup gives null and encoding gives an empty result.
    EXPECT_EQ(imaging::FindEncoder("image/gif"), nullptr);
    EXPECT_FALSE(imaging::EncodeToMemory(*MakeArgb(1, 1, testsupport::PatternPixel), "image/gif"));
}

TEST(Codec, PngWithAlphaRoundTripsExactlyKeepingColoursOfClearPixels) {
    // Alpha rises by 15 per column, from 0 at x = 0 to 240 at x = 16. The first column is fully
    // clear yet still carries colour, which a trip through premultiplied storage would lose.
    const auto picture = MakeArgb(17, 9, [](int x, int y) {
        return (x == 0 ? 0u : std::uint32_t(x * 15) << 24) |
               (testsupport::PatternPixel(x, y) & 0xFFFFFFu);
    });
    const auto png = imaging::EncodeToMemory(*picture, "image/png");
    ASSERT_TRUE(png);
    // Offset 25 is the 8-byte signature, 8 bytes of chunk length and type, 8 of width and height,
    // and 1 of bit depth.
    EXPECT_EQ((*png)[25], 6); // colour type RGBA
    const auto back = testsupport::Decode(*png);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Pixels(*back), Pixels(*picture));
}

TEST(Codec, OpaqueFormatsWriteTwentyFourBitPng) {
    auto rgb = Bitmap::Create(5, 4, PixelFormat::Rgb24);
    for (int y = 0; y < 4; ++y) {
        // Five pixels of three bytes give 15 bytes a row. The values y * 40 + b are all different
        // and reach at most 134, so swapped rows or channels would show.
        for (int b = 0; b < 15; ++b) {
            rgb->Row(y)[b] = static_cast<std::uint8_t>(y * 40 + b);
        }
    }
    const auto png = imaging::EncodeToMemory(*rgb, "image/png");
    ASSERT_TRUE(png);
    EXPECT_EQ((*png)[24], 8); // bit depth
    EXPECT_EQ((*png)[25], 2); // colour type RGB
    EXPECT_EQ(Pixels(*testsupport::Decode(*png)), Pixels(*rgb));
}

TEST(Codec, BmpRoundTripsColoursAndJpegIsClose) {
    const auto picture = MakeArgb(16, 16, [](int x, int y) {
        // Adding y changes the blue byte alone: the largest case, 0xF0 + 15 = 0xFF, does not carry
        // into green.
        return 0x40000000u | ((x < 8 ? 0xE02010u : 0x1040F0u) + std::uint32_t(y));
    });
    const auto bmp = imaging::EncodeToMemory(*picture, "image/bmp");
    ASSERT_TRUE(bmp);
    // Offset 28 is the 14-byte file header plus 14 bytes into the info header.
    EXPECT_EQ((*bmp)[28], 24); // bits per pixel: alpha is not written
    const auto fromBmp = testsupport::Decode(*bmp);
    ASSERT_NE(fromBmp, nullptr);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The colours must come back unchanged with alpha forced to 255: dropping alpha must
            // not blend or scale them.
            ASSERT_EQ(*fromBmp->GetPixel(x, y), *picture->GetPixel(x, y) | 0xFF000000u);
        }
    }
    const auto jpeg = imaging::EncodeToMemory(*picture, "image/jpeg");
    ASSERT_TRUE(jpeg);
    const auto fromJpeg = testsupport::Decode(*jpeg);
    ASSERT_NE(fromJpeg, nullptr);
    // The source pixel here is 0x40E02013, away from the colour edge at x = 8 where JPEG loss
    // would be greater. Red 0xE0 and blue 0x13 may each be off by 12.
    const std::uint32_t p = *fromJpeg->GetPixel(3, 3);
    EXPECT_EQ(p >> 24, 255u);
    EXPECT_NEAR(int(p >> 16 & 0xFF), 0xE0, 12);
    EXPECT_NEAR(int(p & 0xFF), 0x13, 12);
}

TEST(Codec, FilesAreWrittenAndReadBack) {
    testsupport::TempDir dir;
    const auto picture = MakeArgb(3, 3, testsupport::PatternPixel);
    const auto path = dir.Path() / "pic.png";
    ASSERT_TRUE(imaging::EncodeToFile(*picture, "image/png", path));
    const auto back = testsupport::DecodeFile(path);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Pixels(*back), Pixels(*picture));
    // The folder "no" does not exist, so the write has to fail and report it.
    EXPECT_FALSE(imaging::EncodeToFile(*picture, "image/png", dir.Path() / "no" / "such.png"));
}

TEST(Codec, QtFormatsDecodeToStraightAlpha) {
    QImage image(4, 2, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so it is filled before two of them are set.
    image.fill(Qt::transparent);
    image.setPixel(0, 0, 0xFF112233u);
    image.setPixel(3, 1, 0x80445566u);
    // WebP as Qt writes it is lossy; the others keep the opaque pixel exactly.
    for (auto [format, tolerance] : {std::pair{"bmp", 0}, {"tiff", 0}, {"webp", 8}}) {
        const auto decoded = testsupport::Decode(WithQt(image, format));
        ASSERT_NE(decoded, nullptr) << format;
        EXPECT_EQ(decoded->Width(), 4) << format;
        EXPECT_EQ(decoded->Height(), 2) << format;
        const std::uint32_t p = *decoded->GetPixel(0, 0);
        // Compares the four bytes one at a time, blue first and alpha last, so the tolerance
        // applies to each channel.
        for (int shift = 0; shift < 32; shift += 8) {
            EXPECT_NEAR(int(p >> shift & 0xFF), int(0xFF112233u >> shift & 0xFF), tolerance)
                << format;
        }
    }
    // A half-transparent pixel arrives with its straight colour (premultiplied it would be
    // about 0x80222B33); the file's own premultiplied storage may cost a unit of rounding.
    const std::uint32_t half = *testsupport::Decode(WithQt(image, "tiff"))->GetPixel(3, 1);
    EXPECT_EQ(half >> 24, 0x80u);
    EXPECT_NEAR(int(half >> 16 & 0xFF), 0x44, 1);
    EXPECT_NEAR(int(half >> 8 & 0xFF), 0x55, 1);
    EXPECT_NEAR(int(half & 0xFF), 0x66, 1);
    EXPECT_EQ(testsupport::Decode({}), nullptr);
}

TEST(Codec, DamagedAndForeignDataIsRefused) {
    const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o', '\n'};
    EXPECT_EQ(testsupport::Decode(text), nullptr);
    auto png = *imaging::EncodeToMemory(*MakeArgb(40, 40, testsupport::PatternPixel), "image/png");
    // Cutting at 8 leaves just the signature, and at 30 the IHDR chunk ends after one byte of its
    // CRC. An IEND chunk takes 12 bytes, so removing 13 also takes the last byte of the chunk
    // before it.
    for (std::size_t cut : {std::size_t{8}, std::size_t{30}, png.size() / 2, png.size() - 13}) {
        const std::vector<std::uint8_t> truncated(png.begin(),
                                                  png.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(testsupport::Decode(truncated), nullptr) << cut;
    }
    testsupport::TempDir dir;
    EXPECT_EQ(testsupport::DecodeFile(dir.Path() / "missing.png"), nullptr);
    EXPECT_EQ(testsupport::DecodeFile(dir.Path()), nullptr); // a folder
    testsupport::WriteFile(dir.Path() / "empty.jpg", {});
    EXPECT_EQ(testsupport::DecodeFile(dir.Path() / "empty.jpg"), nullptr);
}

TEST(Codec, HugeClaimedSizesAreRefusedBeforeAllocating) {
    // 10^10 pixels: reserving them would take 40 GB, and the test would die of it.
    EXPECT_EQ(testsupport::Decode(PngClaiming(100000, 100000)), nullptr);
    // The largest width PNG allows. At four bytes a pixel this single row no longer fits in 32
    // bits.
    EXPECT_EQ(testsupport::Decode(PngClaiming(0x7FFFFFFF, 1)), nullptr);
    // Just above the pixel limit, in a format Qt reads.
    std::vector<std::uint8_t> bmp;
    testsupport::AppendBmpFileHeader(bmp, 0,
                                     imaging::bmp::kFileHeaderSize + imaging::bmp::kInfoHeaderSize);
    testsupport::DibHeader header;
    header.width = 1 << 15;
    header.height = (1 << 13) + 1; // 2^28 + 2^15 pixels
    testsupport::AppendDibHeader(bmp, header);
    bmp.resize(bmp.size() + 64, 0);
    EXPECT_EQ(testsupport::Decode(bmp), nullptr);
}

// Small valid pictures of each format we write, to cut.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> WrittenFixtures() {
    const auto picture = MakeArgb(64, 48, testsupport::PatternPixel);
    return {{"png", *imaging::EncodeToMemory(*picture, "image/png")},
            {"jpeg", *imaging::EncodeToMemory(*picture, "image/jpeg")},
            {"bmp", *imaging::EncodeToMemory(*picture, "image/bmp")}};
}

TEST(DamagedFiles, CutFilesAreRefused) {
    for (const auto& [format, bytes] : WrittenFixtures()) {
        // The whole file must decode first, so that the refusals below can be put down to the cut.
        ASSERT_NE(testsupport::Decode(bytes), nullptr) << format;
        // For the BMP, 100 bytes is past the 54 bytes of headers, so the header is complete and
        // the pixels are short.
        for (const std::size_t cut : {bytes.size() / 2, std::size_t{100}}) {
            const std::vector<std::uint8_t> part(bytes.begin(),
                                                 bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            std::string reason;
            EXPECT_EQ(imaging::DecodeMemory(part, reason), nullptr) << format << " cut at " << cut;
            EXPECT_FALSE(reason.empty()) << format;
        }
    }
}

TEST(DamagedFiles, PngHeadersClaimingHugePicturesCostLittle) {
    // 16384 x 16384 is 2^28 pixels, or 1 GB at four bytes each, and is smaller than the BMP size
    // refused in HugeClaimedSizesAreRefusedBeforeAllocating.
    std::vector<std::uint8_t> header = PngClaiming(16384, 16384);
    header.resize(8 + 25); // the signature and IHDR only
    // A text chunk that claims 2^31 - 1 bytes in a 41-byte file.
    std::vector<std::uint8_t> text = PngClaiming(1, 1);
    text.resize(8 + 25);
    // The data is a keyword, a zero separator and the text; the claimed length alone is false.
    PutChunk(text, "tEXt", {'a', 0, 'b'}, 0x7FFFFFFF);
    std::vector<std::uint8_t> tiny = PngClaiming(4, 4);
    // The full file is 8 + 25 + 21 + 12 = 66 bytes, so half of it is exactly the signature and
    // IHDR. It has the same shape as the header above and differs in the claimed size, so
    // subtracting its cost leaves what that size adds.
    tiny.resize(tiny.size() / 2);
    const testsupport::DecodeCost baseline = testsupport::CostOfDecoding(tiny);
    for (const auto& [what, bytes] : {std::pair{"16384 x 16384", header}, {"text chunk", text}}) {
        const testsupport::DecodeCost cost = testsupport::CostOfDecoding(bytes);
        EXPECT_TRUE(cost.refused) << what;
        EXPECT_LT(cost.cpuSeconds - baseline.cpuSeconds, 0.1) << what;
        // The limit is 64 MB, against the 1 GB that the claimed pixels would take.
        EXPECT_LT(cost.peakKb - baseline.peakKb, 64 * 1024) << what;
    }
}

TEST(DamagedFiles, HeaderOnlyPngsInARowCostLittleEach) {
    // Decoded one after another, as a batch does: memory kept from one picture for the
    // next must not be reserved, let alone cleared, for a picture no data backs.
    const std::vector<std::uint8_t> header = PngClaiming(16384, 16384);
    std::vector<std::uint8_t> tiny = PngClaiming(4, 4);
    tiny.resize(tiny.size() / 2);
    const testsupport::DecodeCost baseline = testsupport::CostOfDecoding(tiny);
    std::string reason;
    // All four decodes fall inside one measurement, so the limits below apply to their total. The
    // callable returns whether every one was refused.
    const testsupport::DecodeCost cost = testsupport::CostOf([&] {
        bool refused = true;
        for (int i = 0; i < 4; ++i) {
            refused = refused && imaging::DecodeMemory(header, reason) == nullptr;
        }
        return refused;
    });
    EXPECT_TRUE(cost.refused);
    EXPECT_LT(cost.cpuSeconds - baseline.cpuSeconds, 0.5);
    EXPECT_LT(cost.peakKb - baseline.peakKb, 100 * 1024);
    // Decoded once more outside the measurement, so the reason checked next comes from this call.
    EXPECT_EQ(imaging::DecodeMemory(header, reason), nullptr);
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test.
    EXPECT_EQ(reason.rfind("damaged PNG: ", 0), 0u) << reason;
}

TEST(DamagedFiles, FilesAreJudgedByTheirFirstBytesBeforeTheRestIsRead) {
    testsupport::TempDir dir;
    // Sparse files: two of 2 GB, one beginning as a 1 x 1 PNG, the other as nothing we
    // read; and one of 200 MB beginning as a BMP of 10000 x 10000 pixels, which need 300 MB.
    const auto sparse = [&dir](const char* name, const std::vector<std::uint8_t>& head,
                               std::uintmax_t megabytes) {
        const std::filesystem::path path = dir.Path() / name;
        testsupport::WriteFile(path, head);
        // Extends the file with zeros after its head. The file must exist already, and the shift
        // turns megabytes into bytes: 200 becomes 209,715,200.
        std::filesystem::resize_file(path, megabytes << 20);
        return path;
    };
    const std::filesystem::path png = sparse("big.png", PngClaiming(1, 1), 2000);
    const std::filesystem::path other = sparse("big.dat", {'n', 'o', 't', ' ', 'a'}, 2000);
    const auto picture = testsupport::MakeArgb(10000, 1, testsupport::PatternPixel);
    std::vector<std::uint8_t> bmpHead =
        imaging::EncodeToMemory(*picture, "image/bmp").value_or(std::vector<std::uint8_t>{});
    // Without this check, resizing a failed or short result to 54 would pad it with zeros and pass
    // it off as a header.
    ASSERT_GT(bmpHead.size(), 54u);
    bmpHead.resize(54);
    const std::uint32_t rows = 10000;
    for (int i = 0; i < 4; ++i) {
        // The height sits at 14 + 8 = 22 with its lowest byte first: 10000 is 0x2710, stored as 10
        // 27 00 00. The width of 10000 comes from the encoded one-row picture.
        bmpHead[22 + i] = static_cast<std::uint8_t>(rows >> (8 * i)); // the info header's height
    }
    const std::filesystem::path bmp = sparse("big.bmp", bmpHead, 200);
    // The reasons are compared in full, so rewording a message in the decoder means changing it
    // here too.
    const struct {
        std::filesystem::path path;
        const char* reason;
    } cases[] = {
        {png, "damaged PNG: the file is far larger than a picture of 1 x 1 pixels can be"},
        {other,
         "not a picture format that can be read (PNG, JPEG, GIF, TIFF, WebP, HEIF, AVIF or BMP)"},
        {bmp, "damaged BMP: the file ends before its pixels"},
    };
    std::vector<std::uint8_t> tiny = PngClaiming(4, 4);
    tiny.resize(tiny.size() / 2);
    const testsupport::DecodeCost baseline = testsupport::CostOfDecoding(tiny);
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_EQ(imaging::DecodeFile(c.path, reason), nullptr);
        EXPECT_EQ(reason, c.reason);
        // A second decode of the same file, measured this time; the one above supplied the reason.
        const testsupport::DecodeCost cost =
            testsupport::CostOf([&c] { return testsupport::DecodeFile(c.path) == nullptr; });
        EXPECT_TRUE(cost.refused) << c.path;
        EXPECT_LT(cost.cpuSeconds - baseline.cpuSeconds, 0.5) << c.path;
        // Even the smallest file is 200 MB, so holding a whole file in memory would break this
        // limit.
        EXPECT_LT(cost.peakKb - baseline.peakKb, 100 * 1024) << c.path;
    }
}

} // namespace
