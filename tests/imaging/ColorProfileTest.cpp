// Colour profiles: which ones a picture keeps, the files written from it carrying the same
// bytes, and the conversion for the screen agreeing with little CMS's own.

#include "imaging/ColorProfile.h"
#include "imaging/Codec.h"
#include "imaging/CodecBackends.h"
#include "imaging/JpegFiles.h"
#include "support/TestSupport.h"

#include <jpeglib.h>
#include <lcms2.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

using namespace mistrand;

namespace {

namespace fs = std::filesystem;
using imaging::Bitmap;
using imaging::ColorModel;
using imaging::ColorProfile;
using testsupport::JoinPng;
using testsupport::MakeArgb;
using testsupport::Pixels;
using testsupport::PngChunk;
using testsupport::PngChunks;
using testsupport::SystemProfile;

using Bytes = std::vector<std::uint8_t>;

// Reads the profile once and hands out a reference that stays valid for the whole run, so tests
// can hold it or take pointers into it. It is the usual stand-by for a profile that is RGB but not
// sRGB.
const Bytes& AdobeRgb() {
    static const Bytes bytes = SystemProfile("colord/AdobeRGB1998.icc");
    return bytes;
}

// An opaque picture whose colours differ from pixel to pixel.
std::unique_ptr<Bitmap> Opaque(int width, int height) {
    // Red, green and blue follow different formulas, so swapped channels or swapped axes change
    // the pixels. Pixel (1, 2) is 0xFF0A1F0D: red 7 + 3, green 26 + 5, blue 2 + 11.
    return MakeArgb(width, height, [](int x, int y) {
        return 0xFF000000u | static_cast<std::uint32_t>((x * 7 + 3) & 0xFF) << 16 |
               static_cast<std::uint32_t>((y * 13 + 5) & 0xFF) << 8 |
               static_cast<std::uint32_t>((x * y + 11) & 0xFF);
    });
}

// A failed encode is recorded as a test failure and comes back as an empty vector, so the caller
// goes on and its own checks fail too. ASSERT_TRUE can't be used here, because it returns without
// a value.
Bytes Encode(const Bitmap& picture, const char* mime) {
    const auto bytes = imaging::EncodeToMemory(picture, mime);
    EXPECT_TRUE(bytes.has_value()) << mime;
    return bytes.value_or(Bytes{});
}

// ---- Fixtures: pictures tagged the way other programs tag them ----------------------------

// The PNG our encoder writes for an untagged picture, with `extra` chunks after its header.
Bytes PngWith(const Bitmap& picture, const std::vector<PngChunk>& extra) {
    std::vector<PngChunk> chunks = PngChunks(Encode(picture, "image/png"));
    // Chunk 0 is the header, which PNG requires first. The colour chunks must in turn come before
    // the palette and the image data, so directly after the header is right for any of them.
    chunks.insert(chunks.begin() + 1, extra.begin(), extra.end());
    return JoinPng(chunks);
}

// The rows handed to libjpeg are in the colour space `input`: one byte per pixel for gray, four
// for the others used here. The default matches the bitmap's own byte order in memory (blue,
// green, red, then a fourth byte), so its rows need no rearranging.
Bytes JpegWith(const Bitmap& picture, const Bytes& icc, J_COLOR_SPACE input = JCS_EXT_BGRX) {
    testsupport::JpegLayout layout;
    layout.input = input;
    layout.components = input == JCS_GRAYSCALE ? 1 : 4;
    layout.icc = icc;
    layout.quality = 90;
    return testsupport::MakeJpegFromRows(
        picture.Width(), picture.Height(), layout, [&](int y, std::uint8_t* row) {
            const std::uint8_t* pixel = picture.Row(y);
            if (input != JCS_GRAYSCALE) {
                // The four bytes go over as they lie in memory. With JCS_CMYK this makes the blue,
                // green, red and alpha bytes the C, M, Y and K samples, which the CMYK test relies
                // on to choose its inks.
                std::memcpy(row, pixel, static_cast<std::size_t>(picture.Width()) * 4);
                return;
            }
            for (int x = 0; x < picture.Width(); ++x) {
                // Gray takes the green byte of each pixel, not a weighted brightness. In the
                // picture from Opaque, row 1 therefore becomes 18 throughout (13 + 5).
                row[x] = pixel[4 * x + 1];
            }
        });
}

// Writes a real file at `path`, replacing what is there, and returns its bytes. The directory must
// exist already.
Bytes TiffWith(const fs::path& path, const Bitmap& picture, const Bytes& icc) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.Width());
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture.Height());
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Strips of eight rows make the reader join several of them: 30 rows become three full strips
    // and one of six rows.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
    // This tag takes two arguments, a count and a pointer. They pass through a variable argument
    // list that converts nothing, so the count has to be cast to exactly 32 bits.
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
    Bytes row(static_cast<std::size_t>(picture.Width()) * 3);
    for (int y = 0; y < picture.Height(); ++y) {
        for (int x = 0; x < picture.Width(); ++x) {
            const std::uint8_t* p = picture.Row(y) + 4 * x;
            // The bitmap stores blue first and TIFF wants red first, so the bytes are taken in
            // reverse and the fourth, alpha, is left out.
            row[3 * static_cast<std::size_t>(x)] = p[2];
            row[3 * static_cast<std::size_t>(x) + 1] = p[1];
            row[3 * static_cast<std::size_t>(x) + 2] = p[0];
        }
        TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    // Closing writes out the last strip and the directory with the tags. Reading the file before
    // this would give an incomplete TIFF.
    TIFFClose(tiff);
    return testsupport::ReadFileBytes(path);
}

Bytes WebpWith(const Bitmap& picture, const Bytes& icc) {
    std::uint8_t* encoded = nullptr;
    // Lossless, so the pixels survive exactly. The encoder allocates the output, which has to be
    // released with WebPFree. It knows nothing of profiles, hence the second pass through the
    // muxer.
    const std::size_t size = WebPEncodeLosslessBGRA(picture.Bits(), picture.Width(),
                                                    picture.Height(), picture.Stride(), &encoded);
    WebPMux* mux = WebPMuxNew();
    const WebPData image{encoded, size};
    // The final 1 makes the muxer copy the data, here and for the profile below, so it holds no
    // pointer into `encoded` or `icc`.
    WebPMuxSetImage(mux, &image, 1);
    const WebPData profile{icc.data(), icc.size()};
    WebPMuxSetChunk(mux, "ICCP", &profile, 1);
    WebPData assembled{};
    EXPECT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
    // The bytes are copied out first, since WebPDataClear frees the assembled file.
    Bytes bytes(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    WebPFree(encoded);
    return bytes;
}

// ---- What written files carry ----------------------------------------------------------

std::optional<Bytes> PngIcc(const Bytes& png) {
    // No iCCP chunk gives nullopt, which a test can tell from a chunk with an empty profile. Only
    // the first such chunk is read.
    for (const PngChunk& chunk : PngChunks(png)) {
        if (chunk.type != "iCCP") {
            continue;
        }
        // The chunk holds a name, a zero byte, one byte for the compression method and then a zlib
        // stream. PNG allows names of 1 to 79 bytes, so the zero is at index 79 at the latest, and
        // the stream starts two bytes after it.
        const auto name = std::find(chunk.data.begin(), chunk.data.end(), 0);
        EXPECT_LT(name - chunk.data.begin(), 80);
        EXPECT_EQ(*(name + 1), 0) << "compression method";
        Bytes icc(imaging::kMaxProfileBytes);
        // Goes in as the room available and comes out as the length unpacked. A profile larger
        // than the program's own limit does not fit, and the Z_OK check fails.
        uLongf size = icc.size();
        const Bytes packed(name + 2, chunk.data.end());
        EXPECT_EQ(uncompress(icc.data(), &size, packed.data(), static_cast<uLong>(packed.size())),
                  Z_OK);
        icc.resize(size);
        return icc;
    }
    return std::nullopt;
}

std::optional<int> PngSrgbIntent(const Bytes& png) {
    for (const PngChunk& chunk : PngChunks(png)) {
        if (chunk.type == "sRGB") {
            EXPECT_EQ(chunk.data.size(), 1u);
            // The chunk's single byte is the rendering intent. With at(), an empty chunk throws
            // instead of being read past its end.
            return chunk.data.at(0);
        }
    }
    return std::nullopt;
}

// What JpegIcc finds. A file without a profile gives an empty `icc` and zero segments.
struct JpegProfile {
    Bytes icc; // the segments' contents joined in their order
    int segments = 0;
};

// The APP2 "ICC_PROFILE" segments of a JPEG, read marker by marker up to the image data.
JpegProfile JpegIcc(const Bytes& jpeg) {
    JpegProfile found;
    // Skips the two-byte start marker, which has no length field.
    std::size_t at = 2;
    // Each step needs a marker and its length, four bytes in all. The walk ends at 0xDA, the start
    // of the scan, because the compressed data after it is not divided into segments with lengths.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        // Big-endian, and it counts its own two bytes but not the marker's two. Bytes 0x02 0x0C
        // mean 524, so the next marker is 526 bytes further on.
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        static constexpr char kTag[] = "ICC_PROFILE";
        // The 16 bytes are the length field (2), the tag with its closing zero (12), the sequence
        // number and the segment count. The profile's part therefore starts at `at` + 18, and a
        // shorter segment could not hold even the fixed fields.
        if (jpeg[at + 1] == 0xE2 && length >= 16 &&
            std::memcmp(&jpeg[at + 4], kTag, sizeof kTag) == 0) {
            ++found.segments;
            // Sequence numbers start at 1. The counter has just been raised, so the first segment
            // is compared with 1, and segments out of order or repeated fail here.
            EXPECT_EQ(jpeg[at + 16], found.segments) << "sequence number";
            found.icc.insert(found.icc.end(), jpeg.begin() + static_cast<long>(at + 18),
                             jpeg.begin() + static_cast<long>(at + 2 + length));
        }
        at += 2 + length;
    }
    return found;
}

// The file without its profile: what an untagged picture's file must be, byte for byte.
Bytes PngWithoutProfile(const Bytes& png) {
    std::vector<PngChunk> chunks = PngChunks(png);
    // Both chunk types go, because a tagged picture is written with one or the other depending on
    // whether its profile is sRGB. The remaining chunks keep their order, so the result can be
    // compared with a plain file as a whole.
    std::erase_if(chunks, [](const PngChunk& c) { return c.type == "iCCP" || c.type == "sRGB"; });
    return JoinPng(chunks);
}

Bytes JpegWithoutProfile(const Bytes& jpeg) {
    // The start marker is copied by itself, then segment by segment everything but APP2, then the
    // scan to the end of the file untouched.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at + 1] != 0xDA) {
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        // Drops every APP2 segment without looking at its tag, where JpegIcc takes only those
        // marked ICC_PROFILE.
        if (jpeg[at + 1] != 0xE2) {
            out.insert(out.end(), jpeg.begin() + static_cast<long>(at),
                       jpeg.begin() + static_cast<long>(at + 2 + length));
        }
        at += 2 + length;
    }
    out.insert(out.end(), jpeg.begin() + static_cast<long>(at), jpeg.end());
    return out;
}

// A valid RGB profile of more than 150 KB: Adobe RGB with a large private tag, as printer
// and camera profiles with big tables are.
Bytes LargeProfile() {
    cmsHPROFILE profile =
        cmsOpenProfileFromMem(AdobeRgb().data(), static_cast<cmsUInt32Number>(AdobeRgb().size()));
    Bytes filler(150000);
    for (std::size_t i = 0; i < filler.size(); ++i) {
        // The added i / 251 keeps the pattern from repeating every 256 bytes: byte 0 is 0, but
        // byte 256 is 1. Parts of the profile joined in the wrong order thus give different
        // contents.
        filler[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
    }
    // Stores the bytes as they are, with no tag type for little CMS to interpret, so the profile
    // grows by the filler and its colours stay those of Adobe RGB.
    cmsWriteRawTag(profile, static_cast<cmsTagSignature>(0x7A7A7A7A), filler.data(),
                   static_cast<cmsUInt32Number>(filler.size()));
    cmsUInt32Number size = 0;
    // With a null buffer the call only reports the size needed; the second call fills a buffer of
    // that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// ---- Which profiles a picture keeps ----------------------------------------------------

TEST(ColorProfile, KeptWhenItDescribesThePicturesColoursDroppedOtherwise) {
    // `model` is the colour model of the picture the profile is offered to, not of the profile
    // itself. `srgb` is only looked at when the profile is kept.
    struct Case {
        const char* file;
        ColorModel model;
        bool kept;
        bool srgb;
    };
    // The same files appear with different models: Adobe RGB is kept for RGB and dropped for gray
    // and CMYK. The match between profile and picture decides, not the profile alone. A gray
    // profile on a gray picture is tested separately, as it comes back with other bytes and
    // another model.
    const Case cases[] = {
        {"colord/AdobeRGB1998.icc", ColorModel::Rgb, true, false},
        {"colord/ProPhotoRGB.icc", ColorModel::Rgb, true, false},
        {"colord/Rec709.icc", ColorModel::Rgb, true, false}, // sRGB's primaries, not its curve
        {"colord/sRGB.icc", ColorModel::Rgb, true, true},
        {"ghostscript/srgb.icc", ColorModel::Rgb, true, true},
        {"sRGB.icc", ColorModel::Rgb, true, true},
        {"ghostscript/default_cmyk.icc", ColorModel::Cmyk, true, false},
        {"ghostscript/default_gray.icc", ColorModel::Rgb, false, false}, // gray on colour
        {"colord/AdobeRGB1998.icc", ColorModel::Gray, false, false},
        {"ghostscript/default_cmyk.icc", ColorModel::Rgb, false, false},
        {"colord/AdobeRGB1998.icc", ColorModel::Cmyk, false, false},
        {"ghostscript/lab.icc", ColorModel::Rgb, false, false},
    };
    for (const Case& c : cases) {
        const Bytes icc = SystemProfile(c.file);
        const auto profile = ColorProfile::FromIcc(icc, c.model);
        ASSERT_EQ(profile != nullptr, c.kept) << c.file;
        if (profile != nullptr) {
            // A kept profile gives back exactly the bytes it was made from, not a version saved
            // again by little CMS. The round trips below depend on that.
            EXPECT_EQ(profile->Icc(), icc) << c.file;
            EXPECT_EQ(profile->Model(), c.model) << c.file;
            EXPECT_EQ(profile->IsSrgb(), c.srgb) << c.file;
        }
    }
}

TEST(ColorProfile, BytesThatAreNoUsableProfileAreDropped) {
    const Bytes adobe = AdobeRgb();
    // 600 bytes are more than the 128 of an ICC header, so these are not refused just for being
    // short. Byte 36, where the signature "acsp" should begin, is 0xA4 here instead of 0x61.
    Bytes garbage(600);
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        garbage[i] = static_cast<std::uint8_t>(i * 97);
    }
    Bytes oversized = adobe;
    // The complete Adobe RGB profile followed by zeros, one byte over the limit.
    oversized.resize(imaging::kMaxProfileBytes + 1);
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"not a profile", garbage},
        {"cut in half", Bytes(adobe.begin(), adobe.begin() + static_cast<long>(adobe.size() / 2))},
        {"larger than a JPEG can carry", oversized},
    };
    for (const auto& [what, bytes] : cases) {
        EXPECT_EQ(ColorProfile::FromIcc(bytes, ColorModel::Rgb), nullptr) << what;
    }
    // The counterpart to the cases above: a profile of over 150 KB is still accepted, so being
    // large is no reason to drop one below the limit.
    EXPECT_NE(ColorProfile::FromIcc(LargeProfile(), ColorModel::Rgb), nullptr);
}

// A gray profile of gamma 1.8, as older editors made them.
Bytes GammaGrayProfile() {
    // Gamma 1.8 is clearly not the sRGB curve, so the profile can't pass for sRGB and has to be
    // carried along.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    // The profile holds its own copy of the curve, so the two are released separately.
    cmsCloseProfile(profile);
    cmsFreeToneCurve(curve);
    return bytes;
}

// A profile the program makes (from a PNG's gAMA and cHRM, a cICP or nclx description, or an
// RGB profile for a gray one) is dated the same whenever it is made: the same picture gives
// the same files, whatever the time it is read.
TEST(ColorProfile, ProfilesTheProgramMakesCarryOneFixedDate) {
    // PNG stores the gamma of the samples times 100,000. 55556 is 0.55556, or 1 / 1.8, so this too
    // is a picture of gamma 1.8.
    const std::uint32_t gamma = 55556;
    // The same scale of 100,000, as x and y pairs for white, red, green and blue: white is 0.3127,
    // 0.3290. These are sRGB's own primaries, so only the gamma sets this profile apart from sRGB.
    const imaging::detail::PngChromaticities chromaticities{
        {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000}};
    // Covers a gamma alone, a gamma with chromaticities, a cICP description and a gray profile
    // turned into an RGB one.
    const std::shared_ptr<const ColorProfile> made[] = {
        imaging::detail::ProfileFromPngGamma(&gamma, nullptr),
        imaging::detail::ProfileFromPngGamma(&gamma, &chromaticities),
        imaging::detail::ProfileFromCicp(12, 13),
        ColorProfile::FromIcc(GammaGrayProfile(), ColorModel::Gray),
    };
    const Bytes fixed(std::begin(imaging::detail::kMadeProfileDate),
                      std::end(imaging::detail::kMadeProfileDate));
    for (const auto& profile : made) {
        ASSERT_NE(profile, nullptr);
        const std::vector<std::uint8_t>& icc = profile->Icc();
        // The ICC header takes up the first 128 bytes, and the fixed offsets below all lie inside
        // it. Stopping here keeps the ranges from running past the end of a short profile.
        ASSERT_GT(icc.size(), 128u);
        // The creation date is six big-endian 16-bit numbers, year to second, which makes the
        // twelve bytes from 24 to 35.
        EXPECT_EQ(Bytes(icc.begin() + 24, icc.begin() + 36), fixed);
        EXPECT_EQ(Bytes(icc.begin() + 36, icc.begin() + 40),
                  (Bytes{0x61, 0x63, 0x73, 0x70})); // "acsp"
        // Still a profile little CMS reads, with no profile ID the date would falsify.
        EXPECT_EQ(Bytes(icc.begin() + 84, icc.begin() + 100), Bytes(16, 0));
        cmsHPROFILE opened =
            cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
        EXPECT_NE(opened, nullptr);
        if (opened != nullptr) {
            cmsCloseProfile(opened);
        }
    }
}

TEST(ColorProfile, GrayProfileOnGrayPixelsBecomesRgbOfTheSameGrays) {
    const Bytes gray = GammaGrayProfile();
    const auto profile = ColorProfile::FromIcc(gray, ColorModel::Gray);
    ASSERT_NE(profile, nullptr);
    // The picture was gray but the profile comes back as RGB, so code that needs the model must
    // ask the profile and not assume the one it passed in.
    EXPECT_EQ(profile->Model(), ColorModel::Rgb);
    EXPECT_FALSE(profile->IsSrgb());
    // Every gray v through the gray profile looks as (v, v, v) through the RGB one.
    cmsHPROFILE grayProfile =
        cmsOpenProfileFromMem(gray.data(), static_cast<cmsUInt32Number>(gray.size()));
    cmsHPROFILE rgbProfile = cmsOpenProfileFromMem(
        profile->Icc().data(), static_cast<cmsUInt32Number>(profile->Icc().size()));
    ASSERT_NE(rgbProfile, nullptr);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Both transforms end in the same sRGB profile with the same intent, so a difference in the
    // results can only come from the source profiles or from rounding.
    cmsHTRANSFORM fromGray = cmsCreateTransform(grayProfile, TYPE_GRAY_8, srgb, TYPE_RGB_8,
                                                INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM fromRgb = cmsCreateTransform(rgbProfile, TYPE_RGB_8, srgb, TYPE_RGB_8,
                                               INTENT_RELATIVE_COLORIMETRIC, 0);
    for (int v = 0; v < 256; ++v) {
        const std::uint8_t g = static_cast<std::uint8_t>(v);
        const std::uint8_t rgbIn[3] = {g, g, g};
        std::uint8_t a[3] = {};
        std::uint8_t b[3] = {};
        // The last argument counts pixels, not bytes: one byte is read here and three in the next
        // call, and each writes three.
        cmsDoTransform(fromGray, &g, a, 1);
        cmsDoTransform(fromRgb, rgbIn, b, 1);
        for (int c = 0; c < 3; ++c) {
            // One step is allowed, since each path rounds to 8 bits on its own.
            EXPECT_LE(std::abs(a[c] - b[c]), 1) << "gray " << v;
        }
    }
    cmsDeleteTransform(fromGray);
    cmsDeleteTransform(fromRgb);
    cmsCloseProfile(srgb);
    cmsCloseProfile(rgbProfile);
    cmsCloseProfile(grayProfile);
}

// ---- The conversion for the screen -----------------------------------------------------

// Every RGB profile of colord-data that is not sRGB, with a grid of colours and every gray:
// our tables and little CMS's own relative colorimetric transform agree within one step.
TEST(DisplayTransform, AgreesWithLittleCmsWithinOneStepForEveryRgbProfile) {
    std::vector<std::uint32_t> colours;
    // Steps of 15 reach 255 exactly (17 * 15), so each channel takes 18 values including both
    // ends. That makes 5,832 colours, and the grays below bring it to 6,088.
    for (int r = 0; r < 256; r += 15) {
        for (int g = 0; g < 256; g += 15) {
            for (int b = 0; b < 256; b += 15) {
                colours.push_back(0xFF000000u | static_cast<std::uint32_t>(r) << 16 |
                                  static_cast<std::uint32_t>(g) << 8 |
                                  static_cast<std::uint32_t>(b));
            }
        }
    }
    for (std::uint32_t v = 0; v < 256; ++v) {
        colours.push_back(0x80000000u | v << 16 | v << 8 | v); // alpha is kept as it is
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    int tested = 0;
    for (const auto& entry : fs::directory_iterator("/usr/share/color/icc/colord")) {
        const Bytes icc = testsupport::ReadFileBytes(entry.path());
        const auto profile = ColorProfile::FromIcc(icc, ColorModel::Rgb);
        // Profiles in the directory that are not RGB are dropped by FromIcc, and sRGB ones get no
        // transform, so neither can be compared.
        if (profile == nullptr || profile->IsSrgb()) {
            continue;
        }
        const auto transform = imaging::DisplayTransform::ToSrgb(*profile);
        ASSERT_NE(transform, nullptr) << entry.path();
        std::vector<std::uint32_t> ours(colours.size());
        // The false says that the colours are not premultiplied, which is also how little CMS
        // takes them below.
        transform->Convert(colours.data(), ours.data(), colours.size(), false);
        cmsHPROFILE source =
            cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
        // TYPE_BGRA_8 is the order in which a 0xAARRGGBB number lies in memory on a little-endian
        // machine, so both conversions read the same array.
        cmsHTRANSFORM reference =
            cmsCreateTransform(source, TYPE_BGRA_8, srgb, TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC,
                               cmsFLAGS_COPY_ALPHA);
        std::vector<std::uint32_t> theirs(colours.size());
        cmsDoTransform(reference, colours.data(), theirs.data(),
                       static_cast<cmsUInt32Number>(colours.size()));
        int worst = 0;
        for (std::size_t i = 0; i < colours.size(); ++i) {
            // Alpha is checked against the input and must be exact; the one-step tolerance covers
            // only the three colour channels.
            EXPECT_EQ(ours[i] >> 24, colours[i] >> 24);
            for (int shift = 0; shift < 24; shift += 8) {
                // Shifts 0, 8 and 16 pick blue, green and red. Only the largest difference is
                // kept, so a bad profile gives one message with its path and not thousands.
                worst = std::max(worst, std::abs(static_cast<int>(ours[i] >> shift & 0xFF) -
                                                 static_cast<int>(theirs[i] >> shift & 0xFF)));
            }
        }
        EXPECT_LE(worst, 1) << entry.path();
        cmsDeleteTransform(reference);
        cmsCloseProfile(source);
        ++tested;
    }
    cmsCloseProfile(srgb);
    // Without this the test would pass with nothing compared, for instance if every profile in the
    // directory were skipped.
    EXPECT_GE(tested, 15);
}

TEST(DisplayTransform, PremultipliedPixelsConvertAsTheColourTheyStandFor) {
    const auto profile = ColorProfile::FromIcc(AdobeRgb(), ColorModel::Rgb);
    const auto transform = imaging::DisplayTransform::ToSrgb(*profile);
    // Straight (a, r, g, b) and the same colour premultiplied.
    const std::uint32_t straight[] = {0x80C04020u, 0x40FFFFFFu, 0x00123456u, 0xFF204060u};
    std::uint32_t premultiplied[4];
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t p = straight[i];
        const std::uint32_t a = p >> 24;
        // Divides by 255 with rounding. For alpha 0x80, red 0xC0 gives (192 * 128 + 127) / 255 =
        // 96, so 0x80C04020 becomes 0x80602010.
        const auto times = [a](std::uint32_t c) { return (c * a + 127) / 255; };
        premultiplied[i] =
            a << 24 | times(p >> 16 & 0xFF) << 16 | times(p >> 8 & 0xFF) << 8 | times(p & 0xFF);
    }
    std::uint32_t fromStraight[4];
    std::uint32_t fromPremultiplied[4];
    transform->Convert(straight, fromStraight, 4, false);
    transform->Convert(premultiplied, fromPremultiplied, 4, true);
    EXPECT_EQ(fromPremultiplied[2], 0u); // nothing to show stays nothing
    // Pixel 2, the transparent one, has just been checked to be exactly zero.
    for (const int i : {0, 1, 3}) {
        const std::uint32_t a = straight[i] >> 24;
        EXPECT_EQ(fromPremultiplied[i] >> 24, a);
        for (int shift = 0; shift < 24; shift += 8) {
            // The straight result is premultiplied for the comparison, not the other one divided
            // by alpha. At alpha 0x40 a division would turn one step of rounding into about four.
            const int expected =
                static_cast<int>(((fromStraight[i] >> shift & 0xFF) * a + 127) / 255);
            // A premultiplied colour of alpha a carries 255 / a times less precision.
            EXPECT_LE(std::abs(static_cast<int>(fromPremultiplied[i] >> shift & 0xFF) - expected),
                      1)
                << std::hex << straight[i];
        }
    }
}

TEST(DisplayTransform, ManyPixelsAtOnceGiveWhatOneAtATimeGives) {
    // Long runs take the four-at-a-time path, single pixels the plain one: the same bits.
    std::vector<std::uint32_t> pixels;
    // 4,099 is 4 * 1024 + 3, so a run taken in fours leaves three pixels over, and the end of the
    // run is tested as well.
    for (std::uint32_t i = 0; i < 4099; ++i) {
        // The product wraps at 32 bits and the low 24 are kept. The multiplier is odd, so no two
        // pixels get the same colour.
        const std::uint32_t colour = i * 2654435761u & 0xFFFFFFu;
        // Seven and four share no factor, so the odd pixel falls on each place within a group of
        // four: pixels 0, 7, 14 and 21 are at places 0, 3, 2 and 1. Colours are not scaled to
        // alpha, so in the premultiplied pass a channel can exceed it: pixel 7 has alpha 3 and red
        // 0x84. Both paths must agree there too.
        const std::uint32_t alpha = i % 7 == 0 ? i * 37 & 0xFF : 0xFF; // some groups not opaque
        pixels.push_back(alpha << 24 | colour);
    }
    for (const char* file : {"colord/AdobeRGB1998.icc", "colord/ProPhotoRGB.icc"}) {
        const auto profile = ColorProfile::FromIcc(SystemProfile(file), ColorModel::Rgb);
        const auto transform = imaging::DisplayTransform::ToSrgb(*profile);
        for (const bool premultiplied : {false, true}) {
            std::vector<std::uint32_t> together(pixels.size());
            transform->Convert(pixels.data(), together.data(), pixels.size(), premultiplied);
            for (std::size_t i = 0; i < pixels.size(); ++i) {
                std::uint32_t alone = 0;
                transform->Convert(&pixels[i], &alone, 1, premultiplied);
                // Stops at the first difference, as a wrong path would otherwise report thousands
                // of pixels.
                ASSERT_EQ(together[i], alone) << file << " pixel " << i;
            }
            std::vector<std::uint32_t> inPlace = pixels;
            // Source and destination may be the same buffer, so Convert must have read a pixel, or
            // a group of them, before it writes over it.
            transform->Convert(inPlace.data(), inPlace.data(), inPlace.size(), premultiplied);
            EXPECT_EQ(inPlace, together);
        }
    }
}

TEST(DisplayTransform, SrgbNeedsNone) {
    // A null transform is the answer for a picture that needs no conversion, not an error, so
    // callers have to test the pointer before they use it. It holds for sRGB that is only named
    // and for an embedded sRGB profile.
    EXPECT_EQ(imaging::DisplayTransform::ToSrgb(*ColorProfile::NamedSrgb(0)), nullptr);
    const auto tagged = ColorProfile::FromIcc(SystemProfile("colord/sRGB.icc"), ColorModel::Rgb);
    EXPECT_EQ(imaging::DisplayTransform::ToSrgb(*tagged), nullptr);
}

// A colour chosen on screen (sRGB) in a tagged picture's numbers is little CMS's conversion
// of it into the profile; without a profile, or with an sRGB one, it stays as it is.
TEST(SrgbColorInProfile, IsLittleCmsConversionIntoTheProfile) {
    const struct {
        const char* name;
        Bytes icc;
    } profiles[] = {{"Display P3", testsupport::DisplayP3Profile()},
                    {"Adobe RGB", SystemProfile("colord/AdobeRGB1998.icc")},
                    {"ProPhoto", SystemProfile("colord/ProPhotoRGB.icc")}};
    // Includes black, white, a mid gray and full primaries, with several alphas. The one with
    // alpha zero must keep its alpha like the others.
    const std::uint32_t colors[] = {0xFF3366CCu, 0x80FF0000u, 0x0000FF00u, 0xFF0000FFu,
                                    0xFFFFFFFFu, 0xFF000000u, 0xC0808080u, 0xFFFEDCBAu};
    for (const auto& p : profiles) {
        const auto profile = ColorProfile::FromIcc(p.icc, ColorModel::Rgb);
        ASSERT_NE(profile, nullptr) << p.name;
        for (const std::uint32_t color : colors) {
            const std::uint32_t ours = imaging::SrgbColorInProfile(color, profile.get());
            const std::uint32_t theirs = testsupport::ConvertWithLittleCms(color, p.icc, true);
            EXPECT_TRUE(testsupport::WithinOneStep(ours, theirs))
                << p.name << std::hex << " " << color << ": " << ours << " against " << theirs;
            EXPECT_EQ(ours >> 24, color >> 24);
        }
    }
    // A wider space needs smaller numbers for the same blue.
    const auto p3 = ColorProfile::FromIcc(testsupport::DisplayP3Profile(), ColorModel::Rgb);
    EXPECT_NE(imaging::SrgbColorInProfile(0xFF3366CCu, p3.get()), 0xFF3366CCu);
    for (const std::uint32_t color : colors) {
        // A null profile is allowed and stands for an untagged picture, so callers can pass the
        // picture's profile without a check.
        EXPECT_EQ(imaging::SrgbColorInProfile(color, nullptr), color);
        // The temporary pointer lives until the end of the whole expression, so the raw pointer
        // taken from it is valid during the call.
        EXPECT_EQ(imaging::SrgbColorInProfile(color, ColorProfile::NamedSrgb(0).get()), color);
        const auto srgb = ColorProfile::FromIcc(SystemProfile("colord/sRGB.icc"), ColorModel::Rgb);
        EXPECT_EQ(imaging::SrgbColorInProfile(color, srgb.get()), color);
    }
}

// ---- Profiles from files into files ----------------------------------------------------

TEST(ProfileRoundTrip, TaggedInputsOfEveryFormatGiveFilesCarryingTheSameProfile) {
    testsupport::TempDir dir;
    const auto picture = Opaque(40, 30);
    const Bytes& adobe = AdobeRgb();
    // The same picture and profile in four containers, each with its own way of storing a profile,
    // so a format that loses or alters it is named in the failure.
    const std::pair<const char*, Bytes> inputs[] = {
        {"PNG", PngWith(*picture, {testsupport::IccpChunk(adobe)})},
        {"JPEG", JpegWith(*picture, adobe)},
        {"TIFF", TiffWith(dir.Path() / "tagged.tif", *picture, adobe)},
        {"WebP", WebpWith(*picture, adobe)},
    };
    for (const auto& [format, bytes] : inputs) {
        const auto decoded = testsupport::Decode(bytes);
        ASSERT_NE(decoded, nullptr) << format;
        ASSERT_NE(decoded->Profile(), nullptr) << format;
        EXPECT_EQ(decoded->Profile()->Icc(), adobe) << format;

        const Bytes png = Encode(*decoded, "image/png");
        EXPECT_EQ(PngIcc(png), adobe) << format;
        const auto again = testsupport::Decode(png);
        ASSERT_NE(again, nullptr);
        // PNG is lossless, so the pixels must come back unchanged, which also shows that embedding
        // the profile did not convert them. For JPEG below only the profile is compared, since its
        // pixels change in compression.
        EXPECT_EQ(Pixels(*again), Pixels(*decoded)) << format;
        ASSERT_NE(again->Profile(), nullptr);
        EXPECT_EQ(again->Profile()->Icc(), adobe);

        const Bytes jpeg = Encode(*decoded, "image/jpeg");
        EXPECT_EQ(JpegIcc(jpeg).icc, adobe) << format;
        const auto fromJpeg = testsupport::Decode(jpeg);
        ASSERT_NE(fromJpeg, nullptr);
        ASSERT_NE(fromJpeg->Profile(), nullptr);
        EXPECT_EQ(fromJpeg->Profile()->Icc(), adobe);
        // BMP has no room for a profile here: written as before.
        EXPECT_FALSE(Encode(*decoded, "image/bmp").empty());
    }
}

TEST(ProfileRoundTrip, TheProfileIsAllThatTellsATaggedFileFromAnUntaggedOne) {
    const auto untagged = MakeArgb(50, 20, testsupport::PatternPixel);
    const auto tagged = MakeArgb(50, 20, testsupport::PatternPixel);
    // Both pictures have the same pixels; this call is the only difference between them. Setting a
    // profile labels the pixels and must not change them, or the comparisons below fail.
    tagged->SetProfile(ColorProfile::FromIcc(AdobeRgb(), ColorModel::Rgb));
    for (const bool alpha : {true, false}) {
        // Both pictures go through with the same flag, so within one pass the profile remains the
        // only difference between the two files.
        const imaging::BitmapRows plainRows(*untagged, !alpha);
        const imaging::BitmapRows taggedRows(*tagged, !alpha);
        const Bytes plainPng = imaging::EncodeToMemory(plainRows, "image/png").value();
        const Bytes taggedPng = imaging::EncodeToMemory(taggedRows, "image/png").value();
        EXPECT_EQ(PngIcc(plainPng), std::nullopt);
        EXPECT_EQ(PngSrgbIntent(plainPng), std::nullopt);
        // Compares the whole files, so a tagged picture may not change the header, the compressed
        // data or the order of the other chunks.
        EXPECT_EQ(PngWithoutProfile(taggedPng), plainPng) << "alpha " << alpha;
        // The profile comes before the image data, where every reader looks for it.
        const std::vector<PngChunk> chunks = PngChunks(taggedPng);
        // Chunk 0 is the header, so the profile comes directly after it.
        EXPECT_EQ(chunks.at(1).type, "iCCP");
    }
    const Bytes plainJpeg = Encode(*untagged, "image/jpeg");
    EXPECT_EQ(JpegIcc(plainJpeg).segments, 0);
    EXPECT_EQ(JpegWithoutProfile(Encode(*tagged, "image/jpeg")), plainJpeg);
}

TEST(ProfileRoundTrip, LargeProfilesAreSplitIntoSegmentsAndJoinedBackInOrder) {
    const Bytes large = LargeProfile();
    const auto picture = Opaque(16, 16);
    picture->SetProfile(ColorProfile::FromIcc(large, ColorModel::Rgb));
    ASSERT_NE(picture->Profile(), nullptr);
    const Bytes jpeg = Encode(*picture, "image/jpeg");
    const JpegProfile written = JpegIcc(jpeg);
    // A segment's length field reaches 65,535; its own 2 bytes and the 14 of tag and numbering
    // leave 65,519. Two segments hold 131,038 bytes and three hold 196,557, so a profile of a
    // little over 150,000 bytes takes three.
    EXPECT_EQ(written.segments, 3); // at most 65,519 bytes of profile each
    EXPECT_EQ(written.icc, large);
    const auto decoded = testsupport::Decode(jpeg);
    ASSERT_NE(decoded, nullptr);
    ASSERT_NE(decoded->Profile(), nullptr);
    EXPECT_EQ(decoded->Profile()->Icc(), large);
    // PNG does not split the profile: the same bytes go into one compressed chunk.
    EXPECT_EQ(PngIcc(Encode(*picture, "image/png")), large);
}

TEST(ProfileRoundTrip, SrgbIsNamedInPngAndKeptAsItCameInJpeg) {
    const auto picture = Opaque(20, 20);
    // An sRGB profile embedded by another program: PNG names sRGB with the profile's intent.
    const Bytes srgbIcc = SystemProfile("colord/sRGB.icc");
    const auto fromJpeg = testsupport::Decode(JpegWith(*picture, srgbIcc));
    ASSERT_NE(fromJpeg, nullptr);
    ASSERT_NE(fromJpeg->Profile(), nullptr);
    EXPECT_TRUE(fromJpeg->Profile()->IsSrgb());
    const Bytes png = Encode(*fromJpeg, "image/png");
    // The sRGB chunk replaces the profile and does not accompany it; PNG advises against having
    // both.
    EXPECT_EQ(PngIcc(png), std::nullopt);
    EXPECT_EQ(PngSrgbIntent(png), fromJpeg->Profile()->RenderingIntent());
    EXPECT_EQ(JpegIcc(Encode(*fromJpeg, "image/jpeg")).icc, srgbIcc);

    // A PNG that names sRGB: PNG names it again, JPEG (sRGB when untagged) carries nothing.
    const auto fromPng = testsupport::Decode(PngWith(*picture, {{"sRGB", {1}}}));
    ASSERT_NE(fromPng, nullptr);
    ASSERT_NE(fromPng->Profile(), nullptr);
    EXPECT_TRUE(fromPng->Profile()->IsSrgb());
    EXPECT_EQ(PngSrgbIntent(Encode(*fromPng, "image/png")), 1);
    EXPECT_EQ(JpegIcc(Encode(*fromPng, "image/jpeg")).segments, 0);
}

TEST(JpegProfile, GrayPhotosKeepTheirGraysInAnRgbProfile) {
    const auto picture = Opaque(24, 16);
    const auto decoded = testsupport::Decode(JpegWith(*picture, GammaGrayProfile(), JCS_GRAYSCALE));
    ASSERT_NE(decoded, nullptr);
    ASSERT_NE(decoded->Profile(), nullptr);
    EXPECT_EQ(decoded->Profile()->Model(), ColorModel::Rgb);
    // The PNG gets the RGB profile made from the gray one, not the gray profile found in the file,
    // because the decoded pixels have three channels.
    EXPECT_EQ(PngIcc(Encode(*decoded, "image/png")), decoded->Profile()->Icc());
}

TEST(JpegProfile, CmykWithAProfileIsConvertedThroughItAndLeavesNoProfile) {
    const Bytes cmykIcc = SystemProfile("ghostscript/default_cmyk.icc");
    const int w = 32;
    const int h = 24;
    // Four channels of different patterns (libjpeg writes them with Adobe's marker, so a
    // reader takes them as Adobe stores CMYK: inverted).
    const auto inks = MakeArgb(w, h, [](int x, int y) {
        // Through JpegWith the low byte becomes C, then M, Y and K: C is 255 - 3x, M is 4(x + y),
        // Y is 10y and K is 8x. At 32 by 24 the largest values are 255, 216, 230 and 248. A larger
        // picture could spill from one channel into the next.
        return static_cast<std::uint32_t>(x * 8) << 24 | static_cast<std::uint32_t>(y * 10) << 16 |
               static_cast<std::uint32_t>((x + y) * 4) << 8 |
               static_cast<std::uint32_t>(255 - x * 3);
    });
    const Bytes jpeg = JpegWith(*inks, cmykIcc, JCS_CMYK);
    const auto decoded = testsupport::Decode(jpeg);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->Profile(), nullptr); // sRGB now

    // The reference: libjpeg's CMYK samples through the profile with little CMS.
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    // The error handler has to be in place before the decompressor is created, since that call can
    // already report errors.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    // libjpeg reads straight from this memory and makes no copy, so `jpeg` must stay alive and
    // unchanged until decompression is finished.
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // The marker is what tells a reader that the samples are inverted. Without it the reversed
    // format used below would be the wrong reference.
    ASSERT_TRUE(cinfo.saw_Adobe_marker);
    // Reading the header sets a default output space, and starting decompression fixes the choice,
    // so it has to be set between the two.
    cinfo.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&cinfo);
    Bytes samples(static_cast<std::size_t>(w) * h * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        // libjpeg moves output_scanline on with each call, so the row's address is worked out anew
        // every time.
        JSAMPROW row = samples.data() + static_cast<std::size_t>(cinfo.output_scanline) * w * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    cmsHPROFILE cmyk =
        cmsOpenProfileFromMem(cmykIcc.data(), static_cast<cmsUInt32Number>(cmykIcc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // The _REV format takes 0 as full ink and 255 as none, which is how Adobe's inverted samples
    // are stored. The intent is perceptual, unlike the relative colorimetric one of the screen
    // tests, and the decoder has to use the same for the results to match.
    cmsHTRANSFORM transform =
        cmsCreateTransform(cmyk, TYPE_CMYK_8_REV, srgb, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
    // Without the flag to copy alpha, little CMS leaves the fourth output byte alone. Filling it
    // with 0xFF beforehand makes the expected pixels opaque, like the decoded ones.
    std::vector<std::uint32_t> expected(static_cast<std::size_t>(w) * h, 0xFF000000u);
    cmsDoTransform(transform, samples.data(), expected.data(),
                   static_cast<cmsUInt32Number>(expected.size()));
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(cmyk);
    // No tolerance here: the same samples through the same profile and intent must give identical
    // pixels. A change of intent or flags in the decoder shows up as a failure.
    EXPECT_EQ(Pixels(*decoded), expected);
}

} // namespace
