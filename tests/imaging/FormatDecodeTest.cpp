// Each format is read by the library made for it: pictures come out with the colours the
// file holds (alpha straight), and damaged or lying files are refused.

#include "imaging/Codec.h"
#include "imaging/JpegFiles.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <gif_lib.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace mistrand;

namespace {

namespace fs = std::filesystem;
using testsupport::ChannelFunction;
using testsupport::JpegLayout;
using testsupport::MakeArgb;
using testsupport::MakeJpeg;
using testsupport::Pixels;

// What Qt's image plugins made of the bytes (how pictures were read before), as ARGB.
std::vector<std::uint32_t> WithQt(const std::vector<std::uint8_t>& bytes) {
    QByteArray data(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            pixels.push_back(image.pixel(x, y));
        }
    }
    return pixels;
}

std::uint8_t Channel(int x, int y, int salt) {
    return static_cast<std::uint8_t>((x * 37 + y * 91 + salt * 53) & 0xFF);
}

// ---- TIFF -------------------------------------------------------------------------------

using testsupport::MakeTiff;
using testsupport::TiffLayout;

TEST(TiffDecode, UnassociatedAlphaArrivesStraight) {
    testsupport::TempDir dir;
    // 0x00FFFFFF, 0x40123456 and an opaque pixel, at 8 and at 16 bits per sample.
    const std::uint32_t pixels[] = {0x00FFFFFFu, 0x40123456u, 0xFF806040u};
    for (const std::uint16_t bits : {8, 16}) {
        const auto bytes =
            MakeTiff(dir.Path() / "alpha.tif", 3, 1,
                     {"alpha", 4, bits, PHOTOMETRIC_RGB, COMPRESSION_NONE, EXTRASAMPLE_UNASSALPHA},
                     [&](int x, int, int s) {
                         const std::uint32_t p = pixels[x];
                         const std::uint32_t byte = s == 3 ? p >> 24 : p >> (16 - 8 * s) & 0xFF;
                         return bits == 8 ? byte : byte * 257;
                     });
        const auto bitmap = testsupport::Decode(bytes);
        ASSERT_NE(bitmap, nullptr) << bits;
        EXPECT_EQ(Pixels(*bitmap), std::vector<std::uint32_t>(std::begin(pixels), std::end(pixels)))
            << bits;
    }
}

// A gray TIFF made by hand, one row a strip: each strip's bytes in order, in reverse
// order, or every strip pointing at the same bytes.
enum class StripLayout { Ordered, Reversed, Shared };
std::vector<std::uint8_t> HandMadeTiff(std::uint32_t width, std::uint32_t rows,
                                       StripLayout layout) {
    std::vector<std::uint8_t> file = {'I', 'I', 42, 0};
    testsupport::PutLe32(file, 8); // the directory follows
    const std::uint32_t tags = 8;
    const std::uint32_t offsetsAt = 8 + 2 + tags * 12 + 4;
    const std::uint32_t countsAt = offsetsAt + 4 * rows;
    const std::uint32_t dataAt = countsAt + 4 * rows;
    testsupport::PutLe16(file, tags);
    const auto tag = [&file](std::uint16_t id, std::uint16_t type, std::uint32_t count,
                             std::uint32_t value) {
        testsupport::PutLe16(file, id);
        testsupport::PutLe16(file, type);
        testsupport::PutLe32(file, count);
        testsupport::PutLe32(file, value);
    };
    tag(256, 4, 1, width);         // ImageWidth
    tag(257, 4, 1, rows);          // ImageLength
    tag(258, 3, 1, 8);             // BitsPerSample
    tag(259, 3, 1, 1);             // no compression
    tag(262, 3, 1, 1);             // black is 0
    tag(273, 4, rows, offsetsAt);  // StripOffsets
    tag(278, 4, 1, 1);             // RowsPerStrip
    tag(279, 4, rows, countsAt);   // StripByteCounts
    testsupport::PutLe32(file, 0); // no next directory
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint32_t slot = layout == StripLayout::Shared     ? 0
                                   : layout == StripLayout::Reversed ? rows - 1 - y
                                                                     : y;
        testsupport::PutLe32(file, dataAt + slot * width);
    }
    for (std::uint32_t y = 0; y < rows; ++y) {
        testsupport::PutLe32(file, width);
    }
    const std::uint32_t stored = layout == StripLayout::Shared ? 1 : rows;
    for (std::uint32_t slot = 0; slot < stored; ++slot) {
        const std::uint32_t y = layout == StripLayout::Reversed ? rows - 1 - slot : slot;
        for (std::uint32_t x = 0; x < width; ++x) {
            file.push_back(static_cast<std::uint8_t>(x + 3 * y));
        }
    }
    return file;
}

TEST(TiffDecode, StripsMustHaveBytesOfTheirOwnInWhateverOrder) {
    for (const StripLayout layout : {StripLayout::Ordered, StripLayout::Reversed}) {
        const auto bitmap = testsupport::Decode(HandMadeTiff(40, 30, layout));
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(*bitmap->GetPixel(5, 7), 0xFF1A1A1Au); // gray 5 + 3 * 7
    }
    // 1,024 strips over the same 362 bytes: an 8.6 KB file claiming a picture that
    // needs 370 KB of data.
    const std::vector<std::uint8_t> shared = HandMadeTiff(362, 1024, StripLayout::Shared);
    std::string reason;
    EXPECT_EQ(imaging::DecodeMemory(shared, reason), nullptr);
    EXPECT_EQ(reason, "damaged TIFF: its strips or tiles share their bytes");
}

TEST(TiffDecode, DamageInsideItsJpegDataIsRefused) {
    testsupport::TempDir dir;
    const fs::path path = dir.Path() / "jpeg.tif";
    std::vector<std::uint8_t> bytes =
        MakeTiff(path, 64, 64, {"jpeg", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_JPEG}, Channel);
    ASSERT_NE(testsupport::Decode(bytes), nullptr);
    // An end marker in the middle of the first strip's compressed data.
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    const std::uint64_t offset = TIFFGetStrileOffset(tiff, 0);
    const std::uint64_t count = TIFFGetStrileByteCount(tiff, 0);
    TIFFClose(tiff);
    ASSERT_GT(count, 200u);
    bytes[offset + count / 2] = 0xFF;
    bytes[offset + count / 2 + 1] = 0xD9;
    std::string reason;
    EXPECT_EQ(imaging::DecodeMemory(bytes, reason), nullptr);
    EXPECT_EQ(reason.rfind("damaged TIFF: JPEGLib: ", 0), 0u) << reason;
}

TEST(TiffDecode, EveryLayoutOpensWithTheColoursItHadBefore) {
    testsupport::TempDir dir;
    const TiffLayout cases[] = {
        {"rgb 8", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE},
        {"rgb 16", 3, 16, PHOTOMETRIC_RGB, COMPRESSION_NONE},
        {"gray 8", 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
        {"gray 16", 1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
        {"palette", 1, 8, PHOTOMETRIC_PALETTE, COMPRESSION_NONE},
        {"cmyk", 4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE},
        {"tiled", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, 0, PLANARCONFIG_CONTIG, 8, 0, true},
        {"lzw", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW},
        {"deflate", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE},
        {"packbits", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS},
        {"jpeg", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_JPEG},
        {"associated alpha", 4, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, EXTRASAMPLE_ASSOCALPHA},
    };
    for (const TiffLayout& c : cases) {
        const auto bytes = MakeTiff(dir.Path() / "t.tif", 40, 24, c, [&](int x, int y, int s) {
            const int v = Channel(x, y, s);
            if (c.extra == EXTRASAMPLE_ASSOCALPHA && s < 3) {
                return v * Channel(x, y, 3) / 255; // premultiplied, as such a file is
            }
            return c.bits == 16 ? v * 257 : v;
        });
        std::string reason;
        const auto bitmap = imaging::DecodeMemory(bytes, reason);
        ASSERT_NE(bitmap, nullptr) << c.name << ": " << reason;
        const auto ours = Pixels(*bitmap);
        std::vector<std::uint32_t> expected = WithQt(bytes);
        if (c.tiled) {
            // Qt's plugin could not read tiles of this size at all: the samples themselves.
            expected.clear();
            for (int y = 0; y < 24; ++y) {
                for (int x = 0; x < 40; ++x) {
                    expected.push_back(0xFF000000u | std::uint32_t{Channel(x, y, 0)} << 16 |
                                       std::uint32_t{Channel(x, y, 1)} << 8 | Channel(x, y, 2));
                }
            }
        }
        if (c.extra != EXTRASAMPLE_ASSOCALPHA) {
            EXPECT_EQ(ours, expected) << c.name;
            continue;
        }
        // Colours stored multiplied by alpha are divided back: exactly rounded here, by an
        // approximation before, so within 1; alpha itself is exact.
        ASSERT_EQ(ours.size(), expected.size());
        for (std::size_t i = 0; i < ours.size(); ++i) {
            EXPECT_EQ(ours[i] >> 24, expected[i] >> 24) << i;
            for (int shift = 0; shift < 24; shift += 8) {
                const int a = static_cast<int>(ours[i] >> shift & 0xFF);
                const int b = static_cast<int>(expected[i] >> shift & 0xFF);
                EXPECT_LE(std::abs(a - b), 1) << c.name << " pixel " << i;
            }
        }
    }
}

// ---- GIF --------------------------------------------------------------------------------

int WriteToVector(GifFileType* gif, const GifByteType* bytes, int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + length);
    return length;
}

// A GIF of one w x h frame at (left, top) on a screen of screenW x screenH; pixel (x, y)
// of the frame has index (x + y) % 4 of a four-colour table.
std::vector<std::uint8_t> MakeGif(int screenW, int screenH, int left, int top, int w, int h,
                                  bool interlaced, int transparent) {
    std::vector<std::uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteToVector, &error);
    EGifSetGifVersion(gif, true);
    GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    EGifPutScreenDesc(gif, screenW, screenH, 2, 0, map);
    if (transparent >= 0) {
        GraphicsControlBlock control{};
        control.TransparentColor = transparent;
        GifByteType block[4];
        EGifGCBToExtension(&control, block);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block);
    }
    EGifPutImageDesc(gif, left, top, w, h, interlaced, nullptr);
    std::vector<GifPixelType> line(static_cast<std::size_t>(w));
    const auto put = [&](int y) {
        for (int x = 0; x < w; ++x) {
            line[static_cast<std::size_t>(x)] = static_cast<GifPixelType>((x + y) % 4);
        }
        EGifPutLine(gif, line.data(), w);
    };
    if (interlaced) {
        for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
            for (int y = start; y < h; y += step) {
                put(y);
            }
        }
    } else {
        for (int y = 0; y < h; ++y) {
            put(y);
        }
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

TEST(GifDecode, FirstFrameWithItsTransparencyInterlacedOrNot) {
    const std::uint32_t palette[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF0A141Eu};
    for (const bool interlaced : {false, true}) {
        const auto bytes = MakeGif(20, 12, 2, 3, 15, 9, interlaced, 3);
        const auto bitmap = testsupport::Decode(bytes);
        ASSERT_NE(bitmap, nullptr) << interlaced;
        ASSERT_EQ(bitmap->Width(), 20);
        ASSERT_EQ(bitmap->Height(), 12);
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 20; ++x) {
                const bool inside = x >= 2 && x < 17 && y >= 3 && y < 12;
                const int index = inside ? (x - 2 + y - 3) % 4 : 3;
                const std::uint32_t expected = index == 3 ? 0u : palette[index];
                ASSERT_EQ(*bitmap->GetPixel(x, y), expected) << x << "," << y << " " << interlaced;
            }
        }
    }
}

// ---- WebP -------------------------------------------------------------------------------

std::vector<std::uint8_t> MakeWebp(const imaging::Bitmap& picture, bool lossless) {
    std::uint8_t* out = nullptr;
    const std::size_t size = lossless
                                 ? WebPEncodeLosslessBGRA(picture.Bits(), picture.Width(),
                                                          picture.Height(), picture.Stride(), &out)
                                 : WebPEncodeBGRA(picture.Bits(), picture.Width(), picture.Height(),
                                                  picture.Stride(), 80, &out);
    std::vector<std::uint8_t> bytes(out, out + size);
    WebPFree(out);
    return bytes;
}

TEST(WebpDecode, LosslessKeepsEveryPixelLossyMatchesBefore) {
    const auto picture = MakeArgb(33, 21, [](int x, int y) {
        // Alpha never 0: the encoder is free to change the colour of invisible pixels.
        return (static_cast<std::uint32_t>(Channel(x, y, 3)) | 1) << 24 |
               static_cast<std::uint32_t>(Channel(x, y, 0)) << 16 |
               static_cast<std::uint32_t>(Channel(x, y, 1)) << 8 | Channel(x, y, 2);
    });
    const auto lossless = testsupport::Decode(MakeWebp(*picture, true));
    ASSERT_NE(lossless, nullptr);
    EXPECT_EQ(Pixels(*lossless), Pixels(*picture)); // alpha straight, colours exact
    const auto lossyBytes = MakeWebp(*MakeArgb(33, 21, testsupport::PatternPixel), false);
    const auto lossy = testsupport::Decode(lossyBytes);
    ASSERT_NE(lossy, nullptr);
    EXPECT_EQ(Pixels(*lossy), WithQt(lossyBytes));
}

// ---- JPEG -------------------------------------------------------------------------------

TEST(JpegDecode, EveryKindOpensWithTheColoursItHadBefore) {
    struct Case {
        const char* what;
        JpegLayout layout;
    };
    const Case cases[] = {
        {"baseline 4:2:0", {}},
        {"grayscale", {JCS_GRAYSCALE, 1}},
        {"progressive", {JCS_RGB, 3, true}},
        {"arithmetic", {JCS_RGB, 3, false, true}},
        {"restart markers", {JCS_RGB, 3, false, false, 1}},
        {"4:4:4", {JCS_RGB, 3, false, false, 0, true}},
        {"cmyk", {JCS_CMYK, 4}},
        {"ycck", {JCS_CMYK, 4, false, false, 0, false, JCS_YCCK}},
    };
    for (const Case& c : cases) {
        const auto bytes = MakeJpeg(37, 29, c.layout, Channel);
        const auto bitmap = testsupport::Decode(bytes);
        ASSERT_NE(bitmap, nullptr) << c.what;
        EXPECT_EQ(Pixels(*bitmap), WithQt(bytes)) << c.what;
        EXPECT_TRUE(bitmap->KnownOpaque()) << c.what; // no alpha to read
    }
}

// Noise, which an encoder cannot make small: the data of every row is needed.
std::uint8_t Noise(int x, int y, int c) {
    std::uint32_t v = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^
                      static_cast<std::uint32_t>(y) * 0x85EBCA77u ^
                      static_cast<std::uint32_t>(c) * 0xC2B2AE3Du;
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    return static_cast<std::uint8_t>(v >> 24);
}

std::uint8_t Uniform(int /*x*/, int /*y*/, int c) {
    return static_cast<std::uint8_t>(60 + 70 * c);
}

// Noise above, and the lowest 30 % of the 192 rows black.
std::uint8_t NoiseOverBlack(int x, int y, int c) {
    return y < 134 ? Noise(x, y, c) : 0;
}

// The bytes before `cut`, without a dangling 0xFF, closed with an end marker.
std::vector<std::uint8_t> CutAndClosed(const std::vector<std::uint8_t>& bytes, std::size_t cut) {
    std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    while (part.back() == 0xFF) {
        part.pop_back();
    }
    part.push_back(0xFF);
    part.push_back(0xD9);
    return part;
}

TEST(JpegDecode, ArithmeticDataThatRunsOutIsRefused) {
    // libjpeg's arithmetic decoder reads zeros at a marker without a warning: a cut file
    // closed with an end marker would open with a garbage lower part.
    const std::pair<const char*, JpegLayout> layouts[] = {
        {"sequential", {JCS_RGB, 3, false, true}},
        {"progressive", {JCS_RGB, 3, true, true}},
        {"4:4:4 gray", {JCS_GRAYSCALE, 1, false, true, 0, true}},
        {"restart markers", {JCS_RGB, 3, false, true, 2}},
    };
    for (const auto& [what, layout] : layouts) {
        const auto bytes = MakeJpeg(256, 192, layout, Noise);
        ASSERT_NE(testsupport::Decode(bytes), nullptr) << what;
        for (const double at : {0.3, 0.5, 0.9}) {
            const auto cut = static_cast<std::size_t>(static_cast<double>(bytes.size()) * at);
            std::string reason;
            EXPECT_EQ(imaging::DecodeMemory(CutAndClosed(bytes, cut), reason), nullptr)
                << what << " cut at " << at;
            EXPECT_EQ(reason.rfind("damaged JPEG: ", 0), 0u) << what << ": " << reason;
        }
    }
    const auto bytes = MakeJpeg(256, 192, {JCS_RGB, 3, false, true}, Noise);
    std::string reason;
    imaging::DecodeMemory(CutAndClosed(bytes, bytes.size() / 2), reason);
    EXPECT_EQ(reason, "damaged JPEG: its data ends before the picture does");
}

TEST(JpegDecode, ArithmeticPicturesWithFlatEndsOpen) {
    // An arithmetic encoder drops the zero bytes that end a segment, so a flat end (a
    // uniform picture, a black margin) decodes from bytes the file does not hold.
    struct Case {
        const char* what;
        int w, h;
        JpegLayout layout;
        ChannelFunction channel;
    };
    const Case cases[] = {
        {"uniform", 1024, 1024, {JCS_RGB, 3, false, true}, Uniform},
        {"uniform progressive", 1024, 1024, {JCS_RGB, 3, true, true}, Uniform},
        {"uniform 4:4:4 restarts", 1024, 512, {JCS_RGB, 3, false, true, 4, true}, Uniform},
        {"black margin", 256, 192, {JCS_RGB, 3, false, true}, NoiseOverBlack},
        {"black margin progressive", 256, 192, {JCS_RGB, 3, true, true}, NoiseOverBlack},
    };
    for (const Case& c : cases) {
        const auto bytes = MakeJpeg(c.w, c.h, c.layout, c.channel);
        std::string reason;
        const auto bitmap = imaging::DecodeMemory(bytes, reason);
        ASSERT_NE(bitmap, nullptr) << c.what << ": " << reason;
        EXPECT_EQ(Pixels(*bitmap), WithQt(bytes)) << c.what;
    }
}

TEST(JpegDecode, ProgressiveFilesMustBeWholeBeforeAnythingIsReserved) {
    const auto bytes = MakeJpeg(64, 48, {JCS_RGB, 3, true}, Channel);
    // Without its end marker, and without its first scan (the DC coefficients of all
    // three components): neither can make the picture it claims.
    std::vector<std::uint8_t> noEnd(bytes.begin(), bytes.end() - 2);
    std::vector<std::uint8_t> noDc = bytes;
    for (std::size_t i = 2; i + 1 < noDc.size(); ++i) {
        if (noDc[i] == 0xFF && noDc[i + 1] == 0xDA) {
            std::size_t next = i + 2;
            while (!(noDc[next] == 0xFF && noDc[next + 1] != 0 && noDc[next + 1] < 0xD0) &&
                   !(noDc[next] == 0xFF && noDc[next + 1] > 0xD7)) {
                ++next;
            }
            noDc.erase(noDc.begin() + static_cast<std::ptrdiff_t>(i),
                       noDc.begin() + static_cast<std::ptrdiff_t>(next));
            break;
        }
    }
    const std::pair<const std::vector<std::uint8_t>*, const char*> cases[] = {
        {&noEnd, "damaged JPEG: it ends early"},
        {&noDc, "damaged JPEG: its scans leave part of the picture out"},
    };
    for (const auto& [file, expected] : cases) {
        std::string reason;
        EXPECT_EQ(imaging::DecodeMemory(*file, reason), nullptr) << expected;
        EXPECT_EQ(reason, expected);
    }
}

// ---- Damaged and lying files of every format --------------------------------------------

TEST(FormatDecode, CutFilesOfEveryFormatAreRefused) {
    testsupport::TempDir dir;
    const auto picture = MakeArgb(64, 48, testsupport::PatternPixel);
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
        {"tiff", MakeTiff(dir.Path() / "c.tif", 64, 48, {}, Channel)},
        {"gif", MakeGif(64, 48, 0, 0, 64, 48, false, -1)},
        {"webp lossy", MakeWebp(*picture, false)},
        {"webp lossless", MakeWebp(*picture, true)},
        {"jpeg progressive", MakeJpeg(64, 48, {JCS_RGB, 3, true}, Channel)},
    };
    for (const auto& [what, bytes] : files) {
        ASSERT_NE(testsupport::Decode(bytes), nullptr) << what;
        for (const std::size_t cut : {bytes.size() / 2, std::size_t{100}}) {
            const std::vector<std::uint8_t> part(bytes.begin(),
                                                 bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            std::string reason;
            EXPECT_EQ(imaging::DecodeMemory(part, reason), nullptr) << what << " cut at " << cut;
            EXPECT_FALSE(reason.empty()) << what;
        }
    }
}

void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t v, bool bigEndian) {
    bytes[at] = static_cast<std::uint8_t>(bigEndian ? v >> 8 : v);
    bytes[at + 1] = static_cast<std::uint8_t>(bigEndian ? v : v >> 8);
}

TEST(FormatDecode, HeadersClaimingHugePicturesAreRefusedCheaply) {
    testsupport::TempDir dir;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    {
        // A baseline JPEG whose frame header says 16384 x 16384, cut after its scan header.
        std::vector<std::uint8_t> jpeg = MakeJpeg(16, 16, {}, Channel);
        for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
                Put16(jpeg, i + 5, 16384, true);
                Put16(jpeg, i + 7, 16384, true);
            }
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
                const std::size_t length = std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3];
                jpeg.resize(i + 2 + length + 4);
                break;
            }
        }
        files.emplace_back("jpeg", jpeg);
    }
    {
        // The same claim with whole arithmetic-coded noise data: the decoder meets the end
        // of the data within the first rows, and would read zeros for the rest.
        std::vector<std::uint8_t> jpeg = MakeJpeg(64, 64, {JCS_RGB, 3, false, true}, Noise);
        for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC9) {
                Put16(jpeg, i + 5, 16384, true);
                Put16(jpeg, i + 7, 16384, true);
                break;
            }
        }
        files.emplace_back("jpeg arithmetic", jpeg);
    }
    {
        // A progressive 4:4:4 JPEG claiming 16384 x 16384, cut at half: libjpeg would
        // reserve its coefficient buffers (1.5 GB) before finding out.
        std::vector<std::uint8_t> jpeg =
            MakeJpeg(64, 64, {JCS_RGB, 3, true, false, 0, true}, Noise);
        for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC2) {
                Put16(jpeg, i + 5, 16384, true);
                Put16(jpeg, i + 7, 16384, true);
                break;
            }
        }
        jpeg.resize(jpeg.size() / 2);
        files.emplace_back("jpeg progressive", jpeg);
    }
    {
        // A GIF whose logical screen is 0 high and whose frame is 65535 x 4096: 26 bytes.
        std::vector<std::uint8_t> gif = MakeGif(4, 4, 0, 0, 4, 4, false, -1);
        Put16(gif, 8, 0, false);                     // screen height
        const std::size_t frame = 6 + 7 + 4 * 3 + 1; // after the header, screen and table
        ASSERT_EQ(gif[frame - 1], 0x2C);
        Put16(gif, frame + 4, 65535, false);
        Put16(gif, frame + 6, 4096, false);
        gif.resize(frame + 9 + 1);
        files.emplace_back("gif", gif);
    }
    {
        // A TIFF of 16384 x 16384 of which one strip was written.
        TIFF* tiff = TIFFOpen((dir.Path() / "huge.tif").c_str(), "w");
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 16384);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 16384);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
        std::vector<std::uint8_t> row(16384 * 3, 0x80);
        TIFFWriteScanline(tiff, row.data(), 0, 0);
        TIFFClose(tiff);
        files.emplace_back("tiff", testsupport::ReadFileBytes(dir.Path() / "huge.tif"));
    }
    {
        // A lossless WebP whose header says 16383 x 16383 (the largest there is), cut short.
        std::vector<std::uint8_t> webp = MakeWebp(*MakeArgb(8, 8, testsupport::PatternPixel), true);
        ASSERT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8L");
        const std::uint32_t size = 16382u | 16382u << 14 | 1u << 28;
        std::memcpy(webp.data() + 21, &size, 4);
        webp.resize(40);
        files.emplace_back("webp", webp);
    }
    {
        // A BMP of 16384 x 16384 at 24 bits in 118 bytes.
        std::vector<std::uint8_t> bmp(118, 0);
        bmp[0] = 'B';
        bmp[1] = 'M';
        bmp[10] = 54;
        bmp[14] = 40;
        Put16(bmp, 18, 16384, false);
        Put16(bmp, 22, 16384, false);
        bmp[26] = 1;
        bmp[28] = 24;
        files.emplace_back("bmp", bmp);
    }
    // What a tiny refused file costs, to measure against: the child starts as a copy of
    // this (large, sanitized) test process.
    std::vector<std::uint8_t> tiny = MakeGif(4, 4, 0, 0, 4, 4, false, -1);
    tiny.resize(tiny.size() / 2);
    const testsupport::DecodeCost baseline = testsupport::CostOfDecoding(tiny);
    for (const auto& [what, bytes] : files) {
        const testsupport::DecodeCost cost = testsupport::CostOfDecoding(bytes);
        EXPECT_TRUE(cost.refused) << what;
        EXPECT_LT(cost.cpuSeconds - baseline.cpuSeconds, 0.1) << what;
        EXPECT_LT(cost.peakKb - baseline.peakKb, 64 * 1024) << what;
    }
}

} // namespace
