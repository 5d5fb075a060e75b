// HEIF and AVIF files open upright (their rotation and mirroring applied, their EXIF
// orientation not) with their alpha, their deeper samples rounded to 8 bits and their
// colour profile; damaged files and files claiming huge pictures are refused with a reason.
//
// The files in tests/data were made with Debian's tools from a 24 x 16 picture of four
// quadrants (red, green, blue, and yellow at alpha 127; see Quadrants below):
//   heif-enc -q 90 quadrants.png -o heif-enc-quadrants-alpha.heic
//   heif-enc -q 90 quadrants-exif6.jpg -o heif-enc-quadrants-exif6.heic
//       (the picture flattened on white, as a JPEG with an EXIF orientation of 6)
//   avifenc -s 6 --irot 1 --imir 0 stored.png avifenc-quadrants-irot1-imir0-alpha.avif
//       (stored.png: the picture mirrored top to bottom, then turned a quarter clockwise)

#include "imaging/Codec.h"
#include "imaging/CodecBackends.h"
#include "imaging/Drawing.h"
#include "imaging/HeifFiles.h"
#include "support/TestSupport.h"

#include <avif/avif.h>
#include <lcms2.h>
#include <libheif/heif.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

using namespace mistrand;

// x265 3.5 keeps a block from every encoder it opens (x265_encoder_open) and never frees
// it; the HEVC files of these tests are made with it through libheif. Leaks anywhere else
// still fail the tests.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}

namespace {

namespace fs = std::filesystem;
using imaging::Bitmap;
using testsupport::MakeArgb;
using namespace heiffiles;

Bytes DataFile(const char* name) {
    return testsupport::ReadFileBytes(fs::path(MISTRAND_SOURCE_DIR) / "tests/data" / name);
}

// The upright picture: four quadrants, the lower right one half transparent.
constexpr std::uint32_t kRed = 0xFFDC2828u;
constexpr std::uint32_t kGreen = 0xFF28C83Cu;
constexpr std::uint32_t kBlue = 0xFF1E3CD2u;
constexpr std::uint32_t kYellow = 0x7FE6DC32u;
std::uint32_t Quadrants(int x, int y) {
    const std::uint32_t colours[4] = {kRed, kGreen, kBlue, kYellow};
    return colours[(y >= 8 ? 2 : 0) + (x >= 12 ? 1 : 0)];
}

// Whether each quadrant's middle has the quadrant's colour and alpha, within `tolerance`.
void ExpectQuadrants(const Bitmap& bitmap, int tolerance, int alphaTolerance,
                     const std::string& what) {
    ASSERT_EQ(bitmap.Width(), 24) << what;
    ASSERT_EQ(bitmap.Height(), 16) << what;
    for (const auto& [x, y] : {std::pair{5, 3}, {18, 3}, {5, 12}, {18, 12}}) {
        const std::uint32_t expected = Quadrants(x, y);
        const std::uint32_t actual = *bitmap.GetPixel(x, y);
        EXPECT_NEAR(int(actual >> 24), int(expected >> 24), alphaTolerance)
            << what << " at " << x << "," << y;
        for (int shift = 0; shift < 24; shift += 8) {
            EXPECT_NEAR(int(actual >> shift & 0xFF), int(expected >> shift & 0xFF), tolerance)
                << what << " at " << x << "," << y;
        }
    }
}

// The same picture turned so that `orientation` (EXIF's numbering) brings it back upright.
std::unique_ptr<Bitmap> StoredFor(int orientation) {
    auto stored = MakeArgb(24, 16, Quadrants);
    imaging::RotateFlipType upright =
        imaging::UprightRotation(static_cast<std::int16_t>(orientation));
    // Quarter turns undo each other; every other change undoes itself.
    if (upright == imaging::RotateFlipType::Rotate90FlipNone) {
        upright = imaging::RotateFlipType::Rotate270FlipNone;
    } else if (upright == imaging::RotateFlipType::Rotate270FlipNone) {
        upright = imaging::RotateFlipType::Rotate90FlipNone;
    }
    EXPECT_TRUE(imaging::RotateFlip(*stored, upright));
    return stored;
}

// ---- Opening ------------------------------------------------------------------------------

TEST(HeifDecode, FilesOfOtherToolsOpenUprightWithTheirAlpha) {
    struct Case {
        const char* file;
        int tolerance;
        int alphaTolerance;
    };
    const Case cases[] = {
        {"heif-enc-quadrants-alpha.heic", 4, 2},
        {"avifenc-quadrants-irot1-imir0-alpha.avif", 4, 0},
    };
    for (const Case& c : cases) {
        std::string reason;
        const auto bitmap =
            imaging::DecodeFile(fs::path(MISTRAND_SOURCE_DIR) / "tests/data" / c.file, reason);
        ASSERT_NE(bitmap, nullptr) << c.file << ": " << reason;
        ExpectQuadrants(*bitmap, c.tolerance, c.alphaTolerance, c.file);
        EXPECT_FALSE(bitmap->ExifOrientation()) << c.file;
        EXPECT_EQ(bitmap->Profile(), nullptr) << c.file;
    }
}

TEST(HeifDecode, EveryOrientationComesOutUpright) {
    for (const heif_compression_format format : {heif_compression_HEVC, heif_compression_AV1}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            HeifLayout layout;
            layout.format = format;
            layout.orientation = static_cast<heif_orientation>(orientation);
            std::string reason;
            const auto bitmap =
                imaging::DecodeMemory(MakeHeif(*StoredFor(orientation), layout), reason);
            const std::string what =
                (format == heif_compression_HEVC ? "HEVC " : "AV1 ") + std::to_string(orientation);
            ASSERT_NE(bitmap, nullptr) << what << ": " << reason;
            ExpectQuadrants(*bitmap, 6, 3, what);
        }
    }
}

TEST(HeifDecode, ExifOrientationIsNotApplied) {
    // Its EXIF says 6 (a quarter turn clockwise), and it has no rotation of its own: it is
    // shown as stored, as HEIF readers must.
    const Bytes file = DataFile("heif-enc-quadrants-exif6.heic");
    const auto bitmap = testsupport::Decode(file);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width(), 24);
    EXPECT_EQ(bitmap->Height(), 16);
    EXPECT_FALSE(bitmap->ExifOrientation());
    EXPECT_NEAR(int(*bitmap->GetPixel(5, 3) >> 16 & 0xFF), 0xDC, 4);        // red at the top left
    EXPECT_NEAR(int(*bitmap->GetPixel(18, 12) & 0xFF), 0x32 / 2 + 0x80, 4); // yellow on white
}

TEST(HeifDecode, DeepSamplesAreRoundedToEightBits) {
    // Every 10- and 12-bit level of a ramp, stored without loss, against the rounded
    // 8-bit level; alpha likewise.
    for (const int depth : {10, 12}) {
        const int max = (1 << depth) - 1;
        const int width = 256;
        const int height = (max + width) / width;
        const auto level = [max](int x, int y) { return std::min(y * width + x, max); };
        AvifLayout layout;
        layout.depth = depth;
        const Bytes file = MakeAvif(
            width, height,
            [&](int x, int y, int c) { return c == 1 ? max - level(x, y) : level(x, y); }, layout);
        const auto bitmap = testsupport::Decode(file);
        ASSERT_NE(bitmap, nullptr) << depth;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int v = level(x, y);
                const auto rounded = [max](int s) {
                    return static_cast<std::uint32_t>((s * 255 + max / 2) / max);
                };
                const std::uint32_t expected =
                    rounded(v) << 24 | rounded(v) << 16 | rounded(max - v) << 8 | rounded(v);
                ASSERT_EQ(*bitmap->GetPixel(x, y), expected) << depth << " bits, level " << v;
            }
        }
    }
    // A 10-bit HEVC file through libheif: lossy, so the levels come within a step or two.
    HeifLayout layout;
    layout.bits = 10;
    const auto heif = testsupport::Decode(MakeHeif(*MakeArgb(24, 16, Quadrants), layout));
    ASSERT_NE(heif, nullptr);
    ExpectQuadrants(*heif, 4, 2, "10-bit HEVC");
}

TEST(HeifDecode, PremultipliedColoursAreDividedBack) {
    // Straight colours a half-transparent and a nearly clear pixel stood for.
    const std::array<int, 4> pixels[] = {
        {200, 100, 50, 128}, {240, 120, 60, 10}, {90, 80, 70, 255}};
    AvifLayout layout;
    layout.premultiplied = true;
    const Bytes avif = MakeAvif(
        3, 1,
        [&](int x, int, int c) {
            const auto& p = pixels[x];
            return c == 3 ? p[3] : (p[c] * p[3] + 127) / 255;
        },
        layout);
    const auto bitmap = testsupport::Decode(avif);
    ASSERT_NE(bitmap, nullptr);
    for (int x = 0; x < 3; ++x) {
        const std::uint32_t p = *bitmap->GetPixel(x, 0);
        EXPECT_EQ(int(p >> 24), pixels[x][3]) << x;
        // Multiplying by alpha lost up to 255 / alpha / 2 levels of each colour.
        const int loss = 255 / pixels[x][3] / 2 + 1;
        EXPECT_NEAR(int(p >> 16 & 0xFF), pixels[x][0], loss) << x;
        EXPECT_NEAR(int(p >> 8 & 0xFF), pixels[x][1], loss) << x;
        EXPECT_NEAR(int(p & 0xFF), pixels[x][2], loss) << x;
    }
    // The same for HEVC, whose alpha is flagged by a 'prem' reference; lossy, so the
    // opaque quadrants are near and the half-transparent one comes back straight.
    HeifLayout heif;
    heif.premultiplied = true;
    const auto fromHeif = testsupport::Decode(MakeHeif(*MakeArgb(24, 16, Quadrants), heif));
    ASSERT_NE(fromHeif, nullptr);
    ExpectQuadrants(*fromHeif, 6, 3, "premultiplied HEVC");
}

// Colours through a profile to sRGB, as the preview shows them.
std::vector<std::uint32_t> ShownAsSrgb(const imaging::ColorProfile& profile,
                                       std::vector<std::uint32_t> pixels) {
    const auto display = imaging::DisplayTransform::ToSrgb(profile);
    EXPECT_NE(display, nullptr);
    if (display != nullptr) {
        display->Convert(pixels.data(), pixels.data(), pixels.size(), false);
    }
    return pixels;
}

// The same through a profile made here from the published definition of the colour space.
std::vector<std::uint32_t> ShownAsSrgb(const cmsCIExyYTRIPLE& primaries, const cmsCIExyY& white,
                                       cmsToneCurve* curve, std::vector<std::uint32_t> pixels) {
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(profile, TYPE_BGRA_8, srgb, TYPE_BGRA_8,
                                                 INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsDoTransform(transform, pixels.data(), pixels.data(),
                   static_cast<cmsUInt32Number>(pixels.size()));
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(curve);
    return pixels;
}

TEST(HeifDecode, ColourDescriptionsBecomeProfiles) {
    const Bytes adobe = testsupport::SystemProfile("colord/AdobeRGB1998.icc");
    // An ICC profile as it is, in both formats.
    HeifLayout heifIcc;
    heifIcc.icc = adobe;
    AvifLayout avifIcc;
    avifIcc.icc = adobe;
    const auto quadrant = [](int x, int y, int c) {
        const std::uint32_t p = Quadrants(x, y);
        return static_cast<int>(c == 3 ? p >> 24 : p >> (16 - 8 * c) & 0xFF);
    };
    for (const Bytes& file :
         {MakeHeif(*MakeArgb(24, 16, Quadrants), heifIcc), MakeAvif(24, 16, quadrant, avifIcc)}) {
        const auto bitmap = testsupport::Decode(file);
        ASSERT_NE(bitmap, nullptr);
        ASSERT_NE(bitmap->Profile(), nullptr);
        EXPECT_EQ(bitmap->Profile()->Icc(), adobe);
    }

    // nclx colours: wide gamuts get a profile that shows them as their definition says;
    // sRGB's primaries, and curves a profile cannot describe, get none.
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsCIExyYTRIPLE bt2020{{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
    const cmsFloat64Number srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    const cmsFloat64Number bt709Curve[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
    const std::vector<std::uint32_t> colours = {0xFFC86432u, 0xFF3296C8u, 0xFF808080u, 0xFF20E040u};
    struct Case {
        const char* what;
        int primaries;
        int transfer;
        std::optional<std::vector<std::uint32_t>> shown; // none: no profile
    };
    const Case cases[] = {
        {"Display P3", 12, 13,
         ShownAsSrgb(p3, d65, cmsBuildParametricToneCurve(nullptr, 4, srgbCurve), colours)},
        {"BT.2020", 9, 14,
         ShownAsSrgb(bt2020, d65, cmsBuildParametricToneCurve(nullptr, 4, bt709Curve), colours)},
        {"BT.709", 1, 1, std::nullopt},
        {"unspecified", 2, 13, std::nullopt},
        {"BT.2020 PQ", 9, 16, std::nullopt},
    };
    for (const Case& c : cases) {
        HeifLayout heif;
        heif.primaries = c.primaries;
        heif.transfer = c.transfer;
        AvifLayout avif;
        avif.primaries = static_cast<avifColorPrimaries>(c.primaries);
        avif.transfer = static_cast<avifTransferCharacteristics>(c.transfer);
        for (const Bytes& file :
             {MakeHeif(*MakeArgb(24, 16, Quadrants), heif), MakeAvif(24, 16, quadrant, avif)}) {
            const auto bitmap = testsupport::Decode(file);
            ASSERT_NE(bitmap, nullptr) << c.what;
            if (!c.shown) {
                EXPECT_EQ(bitmap->Profile(), nullptr) << c.what;
                continue;
            }
            ASSERT_NE(bitmap->Profile(), nullptr) << c.what;
            const auto shown = ShownAsSrgb(*bitmap->Profile(), colours);
            for (std::size_t i = 0; i < colours.size(); ++i) {
                for (int shift = 0; shift < 24; shift += 8) {
                    EXPECT_NEAR(int(shown[i] >> shift & 0xFF), int((*c.shown)[i] >> shift & 0xFF),
                                1)
                        << c.what << " colour " << i;
                }
            }
        }
    }
}

// ---- Damaged and lying files ------------------------------------------------------------

// Where a top-level box of this type starts, or the file's size.
std::size_t BoxStart(const Bytes& file, const char* type) {
    std::size_t at = 0;
    while (at + 8 <= file.size()) {
        if (std::memcmp(file.data() + at + 4, type, 4) == 0) {
            return at;
        }
        const std::size_t size = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                                 std::size_t{file[at + 2]} << 8 | file[at + 3];
        if (size < 8) {
            break;
        }
        at += size;
    }
    return file.size();
}

std::vector<std::pair<std::string, Bytes>> SmallFiles() {
    HeifLayout av1;
    av1.format = heif_compression_AV1;
    return {{"HEIF", DataFile("heif-enc-quadrants-alpha.heic")},
            {"AVIF", DataFile("avifenc-quadrants-irot1-imir0-alpha.avif")},
            {"HEIF", MakeHeif(*MakeArgb(64, 48, testsupport::PatternPixel), {})},
            {"AVIF", MakeHeif(*MakeArgb(64, 48, testsupport::PatternPixel), av1)}};
}

TEST(HeifDecode, CutFilesAreRefusedWithAReason) {
    for (const auto& [format, file] : SmallFiles()) {
        ASSERT_NE(testsupport::Decode(file), nullptr) << format;
        const std::size_t mdat = BoxStart(file, "mdat");
        ASSERT_LT(mdat, file.size()) << format;
        // The header alone, the header and part of the data, half the file, and its first
        // 100 bytes (part of the header).
        for (const std::size_t cut : {mdat, mdat + 12, file.size() / 2, std::size_t{100}}) {
            const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
            std::string reason;
            EXPECT_EQ(imaging::DecodeMemory(part, reason), nullptr) << format << " cut at " << cut;
            EXPECT_EQ(reason.rfind("damaged " + format + ": ", 0), 0u) << format << ": " << reason;
        }
    }
}

// Sets every ispe property of the file to width x height.
Bytes WithExtents(Bytes file, std::uint32_t width, std::uint32_t height) {
    for (std::size_t at = 4; at + 16 <= file.size(); ++at) {
        if (std::memcmp(file.data() + at, "ispe", 4) == 0) {
            for (int i = 0; i < 4; ++i) {
                file[at + 8 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
                file[at + 12 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
            }
        }
    }
    return file;
}

// Replaces the first occurrence of `what` (a grid's description) in the file.
Bytes Replaced(Bytes file, const Bytes& what, const Bytes& with) {
    const auto found = std::search(file.begin(), file.end(), what.begin(), what.end());
    EXPECT_NE(found, file.end());
    if (found != file.end()) {
        std::copy(with.begin(), with.end(), found);
    }
    return file;
}

TEST(HeifDecode, HugeClaimsAreRefusedBeforeMemory) {
    HeifLayout oddGrid;
    oddGrid.gridForOddSizes = true;
    AvifLayout avifGrid;
    avifGrid.grid = true;
    const Bytes heifGrid = MakeHeif(*MakeArgb(23, 15, testsupport::PatternPixel), oddGrid);
    const Bytes avifGridFile = MakeAvif(
        128, 64, [](int x, int y, int c) { return (x * 3 + y * 5 + c * 70) & 0xFF; }, avifGrid);
    ASSERT_NE(testsupport::Decode(heifGrid), nullptr);
    ASSERT_NE(testsupport::Decode(avifGridFile), nullptr);
    const Bytes heic = DataFile("heif-enc-quadrants-alpha.heic");
    const Bytes avif = DataFile("avifenc-quadrants-irot1-imir0-alpha.avif");
    struct Case {
        const char* what;
        Bytes file;
        std::string reason; // the whole reason, or how it begins
    };
    const Case cases[] = {
        {"HEIF ispe", WithExtents(heic, 40000, 40000),
         "the HEIF claims 40000 x 40000 pixels, more than the limit of 268435456"},
        {"AVIF ispe", WithExtents(avif, 40000, 40000),
         "the AVIF claims 40000 x 40000 pixels, more than the limit of 268435456"},
        {"HEIF ispe wide", WithExtents(heic, 70000, 16),
         "the HEIF claims 70000 x 16 pixels, wider or taller than the limit of 65536"},
        {"HEIF ispe empty", WithExtents(heic, 0, 16),
         "damaged HEIF: it claims a picture of 0 x 16 pixels"},
        // A grid whose own description claims a canvas its ispe does not: libheif would
        // make the canvas before decoding a tile.
        {"HEIF grid",
         Replaced(heifGrid, {0, 0, 0, 0, 0, 23, 0, 15}, {0, 0, 0, 0, 0x9C, 0x40, 0x9C, 0x40}),
         "the HEIF claims 40000 x 40000 pixels, more than the limit of 268435456"},
        // Its description says 32-bit fields, and ends within the first: the bytes after it
        // are not read as its height, and libheif refuses it.
        {"HEIF grid cut", Replaced(heifGrid, {0, 0, 0, 0, 0, 23, 0, 15}, {0, 1, 0, 0, 0, 1, 0, 0}),
         "damaged HEIF: "},
        {"AVIF grid",
         Replaced(avifGridFile, {0, 0, 0, 1, 0, 128, 0, 64}, {0, 0, 0, 1, 0x9C, 0x40, 0x9C, 0x40}),
         "the AVIF claims 40000 x 40000 pixels, more than the limit of 268435456"},
    };
    Bytes tiny = heic;
    tiny.resize(tiny.size() / 2);
    const testsupport::DecodeCost baseline = testsupport::CostOfDecoding(tiny);
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(imaging::DecodeMemory(c.file, reason), nullptr) << c.what;
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.what << ": " << reason;
        const testsupport::DecodeCost cost = testsupport::CostOfDecoding(c.file);
        EXPECT_TRUE(cost.refused) << c.what;
        EXPECT_LT(cost.cpuSeconds - baseline.cpuSeconds, 0.1) << c.what;
        EXPECT_LT(cost.peakKb - baseline.peakKb, 16 * 1024) << c.what;
    }
}

TEST(HeifDecode, AvifPicturesWhoseFramesAreNotTheirSizeAreRefused) {
    // libavif 0.11 reads a decoded frame as far as the picture's ispe says, past the frame's
    // end when it is larger.
    const Bytes avif = DataFile("avifenc-quadrants-irot1-imir0-alpha.avif");
    const std::pair<Bytes, const char*> cases[] = {
        {WithExtents(avif, 2000, 2000),
         "damaged AVIF: a picture of 2000 x 2000 pixels holds a frame of 16 x 24"},
        {WithExtents(avif, 8, 8),
         "damaged AVIF: a picture of 8 x 8 pixels holds a frame of 16 x 24"},
    };
    for (const auto& [file, expected] : cases) {
        std::string reason;
        EXPECT_EQ(imaging::DecodeMemory(file, reason), nullptr) << expected;
        EXPECT_EQ(reason, expected);
    }
}

TEST(HeifSignature, HeifAndAvifBrandsOnlyNotOtherIsoFiles) {
    const auto ftyp = [](const char* major, std::vector<const char*> compatible) {
        Bytes file = {0,   0,   0,   static_cast<std::uint8_t>(16 + 4 * compatible.size()),
                      'f', 't', 'y', 'p'};
        file.insert(file.end(), major, major + 4);
        file.insert(file.end(), {0, 0, 0, 0});
        for (const char* brand : compatible) {
            file.insert(file.end(), brand, brand + 4);
        }
        file.resize(64, 0);
        return file;
    };
    const std::pair<Bytes, bool> cases[] = {
        {ftyp("heic", {"mif1", "heic"}), true},
        {ftyp("mif1", {"mif1", "heix"}), true},
        {ftyp("avif", {"avif", "mif1", "miaf"}), true},
        {ftyp("avis", {}), true},
        {ftyp("msf1", {"hevc"}), true},
        {ftyp("isom", {"isom", "iso2", "avc1", "mp41"}), false},
        {ftyp("mp42", {"mp42", "isom"}), false},
        {ftyp("qt  ", {"qt  "}), false},
        // A brand past the end of its box does not count.
        {[&] {
             Bytes file = ftyp("isom", {"heic"});
             file[3] = 16;
             return file;
         }(),
         false},
    };
    for (const auto& [file, heif] : cases) {
        EXPECT_EQ(imaging::detail::HasHeifSignature(file), heif)
            << std::string(file.begin() + 8, file.begin() + 12);
        std::string reason;
        EXPECT_EQ(imaging::DecodeMemory(file, reason), nullptr);
        if (!heif) {
            EXPECT_EQ(reason, "not a picture format that can be read (PNG, JPEG, GIF, TIFF, WebP, "
                              "HEIF, AVIF or BMP)");
        }
    }
}

} // namespace
