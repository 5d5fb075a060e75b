// HEIF and AVIF headers built around real coded pictures: whatever a header claims (a
// description split over extents, a frame of another size than its picture, tiles named
// twice, an alpha of another size, an aperture outside the picture, a sequence's tracks),
// the file is refused with what was wrong before a library acts on the claim, or opened
// with its right pixels; and the transforms a file lists apply in its order.

#include "imaging/Codec.h"
#include "imaging/Drawing.h"
#include "imaging/HeifFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace mistrand;
using namespace mistrand::heiffiles;

namespace {

using imaging::Bitmap;
using testsupport::MakeArgb;

// The upright picture: four quadrants, the lower right one half transparent. 128 x 64:
// libheif's x265 plugin pads smaller pictures to 64 x 64 and crops them by a clean aperture
// of its own, and a picture may have only one.
constexpr int kWidth = 128;
constexpr int kHeight = 64;
std::uint32_t Quadrants(int x, int y) {
    const std::uint32_t colours[4] = {0xFFDC2828u, 0xFF28C83Cu, 0xFF1E3CD2u, 0x7FE6DC32u};
    return colours[(y >= kHeight / 2 ? 2 : 0) + (x >= kWidth / 2 ? 1 : 0)];
}

int QuadrantSample(int x, int y, int c) {
    const std::uint32_t p = Quadrants(x, y);
    return static_cast<int>(c == 3 ? p >> 24 : p >> (16 - 8 * c) & 0xFF);
}

std::uint32_t OpaquePattern(int x, int y) {
    return testsupport::PatternPixel(x, y) | 0xFF000000u;
}

// libheif's x265 plugin codes pictures smaller than 64 x 64 at that size, and crops them
// back by their ispe: a 64 x 48 picture holds a frame of 64 x 64.
Bytes SmallHeic(int width = 64, int height = 48) {
    return MakeHeif(*MakeArgb(width, height, OpaquePattern), {});
}

Bytes SmallAvif(int width = 64, int height = 48) {
    return MakeAvif(width, height,
                    [](int x, int y, int c) { return (x * 7 + y * 3 + c * 60) & 0xFF; }, {});
}

// The file's only coded picture (its primary one), or its alpha.
Item CodedPicture(const Bytes& file, bool alpha = false) {
    HeifFile heif = Read(file);
    const Item* item = alpha ? heif.Alpha() : heif.Find(heif.primary);
    EXPECT_NE(item, nullptr);
    return item != nullptr ? *item : Item();
}

void SetExtent(Item& item, std::uint32_t width, std::uint32_t height) {
    Property* ispe = item.Find("ispe");
    ASSERT_NE(ispe, nullptr);
    ispe->body = Ispe(width, height);
}

// A file whose primary picture is a derived one (grid or iovl) made of `parts`.
Bytes Derived(const Bytes& like, const std::string& type, const std::vector<Bytes>& description,
              std::uint32_t width, std::uint32_t height, std::vector<Item> parts,
              std::vector<std::uint32_t> names = {}, bool inIdat = false) {
    HeifFile heif = Read(like);
    heif.items.clear();
    heif.references.clear();
    Item derived;
    derived.id = 100;
    derived.type = type;
    derived.extents = description;
    derived.inIdat = inIdat;
    derived.properties = {{"ispe", Ispe(width, height), false}};
    Reference dimg{"dimg", derived.id, {}};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        parts[i].id = static_cast<std::uint32_t>(1 + i);
        dimg.to.push_back(parts[i].id);
    }
    if (!names.empty()) {
        dimg.to = names;
    }
    heif.items = parts;
    heif.items.push_back(derived);
    heif.references = {dimg};
    heif.primary = derived.id;
    return heif.Write();
}

// Bytes cut in two pieces at `at`.
std::vector<Bytes> Split(const Bytes& bytes, std::size_t at) {
    return {Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at)),
            Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end())};
}

// With MISTRAND_FUZZ_SEEDS naming a folder, the files these tests make are written there as
// seeds for the fuzz targets (fuzz/seeds/heif and fuzz/seeds/avif were made so): headers
// that real files seldom have are where a fuzzer finds the most.
void KeepAsSeed(const std::string& what, const Bytes& file) {
    const char* folder = std::getenv("MISTRAND_FUZZ_SEEDS");
    if (folder == nullptr) {
        return;
    }
    // By the major brand.
    const bool avif = file.size() >= 12 && (std::memcmp(file.data() + 8, "avif", 4) == 0 ||
                                            std::memcmp(file.data() + 8, "avis", 4) == 0);
    std::string name;
    for (const char c : what) {
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '-';
    }
    const std::filesystem::path path = std::filesystem::path(folder) / (avif ? "avif" : "heif") /
                                       (name + (avif ? ".avif" : ".heic"));
    std::filesystem::create_directories(path.parent_path());
    testsupport::WriteFile(path, file);
}

struct Refusal {
    const char* what;
    Bytes file;
    std::string reason; // the whole reason, or how it begins
};

// Each file refused with its reason, at no more cost than a cut file's.
void ExpectRefused(const std::vector<Refusal>& cases) {
    Bytes cut = SmallHeic();
    cut.resize(cut.size() / 2);
    const testsupport::DecodeCost baseline = testsupport::CostOfDecoding(cut);
    for (const Refusal& c : cases) {
        KeepAsSeed(c.what, c.file);
        std::string reason;
        EXPECT_EQ(imaging::DecodeMemory(c.file, reason), nullptr) << c.what;
        EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason) << c.what;
        const testsupport::DecodeCost cost = testsupport::CostOfDecoding(c.file);
        EXPECT_TRUE(cost.refused) << c.what;
        EXPECT_LT(cost.cpuSeconds - baseline.cpuSeconds, 0.25) << c.what;
        EXPECT_LT(cost.peakKb - baseline.peakKb, 16 * 1024) << c.what;
    }
}

TEST(HeifClaims, DescriptionsAreReadFromAllTheirExtents) {
    const Item heicPicture = CodedPicture(SmallHeic());
    const Item avifPicture = CodedPicture(SmallAvif());
    const Bytes huge = OverlayDescription(65535, 65535, {{0, 0}});
    const Bytes hugeGrid = GridDescription(1, 1, 65535, 65535, true);
    const std::string limit = " claims 65535 x 65535 pixels, more than the limit of 268435456";
    ExpectRefused({
        // libheif would make the whole canvas before it decodes a part: 16 GB.
        {"overlay split in the file",
         Derived(SmallHeic(), "iovl", Split(huge, 4), 64, 48, {heicPicture}), "the HEIF" + limit},
        {"overlay split in idat",
         Derived(SmallHeic(), "iovl", Split(huge, 6), 64, 48, {heicPicture}, {}, true),
         "the HEIF" + limit},
        {"grid split in the file",
         Derived(SmallHeic(), "grid", Split(hugeGrid, 5), 64, 48, {heicPicture}),
         "the HEIF" + limit},
        {"AVIF grid split in the file",
         Derived(SmallAvif(), "grid", Split(hugeGrid, 5), 64, 48, {avifPicture}),
         "the AVIF" + limit},
    });
    // The same descriptions telling the truth are read as the libraries read them.
    for (const bool inIdat : {false, true}) {
        const Bytes overlay =
            Derived(SmallHeic(), "iovl", Split(OverlayDescription(64, 48, {{0, 0}}), 7), 64, 48,
                    {heicPicture}, {}, inIdat);
        KeepAsSeed(inIdat ? "overlay split in idat, true" : "overlay split, true", overlay);
        std::string reason;
        const auto bitmap = imaging::DecodeMemory(overlay, reason);
        ASSERT_NE(bitmap, nullptr) << reason;
        const auto plain = imaging::DecodeMemory(SmallHeic(), reason);
        ASSERT_NE(plain, nullptr) << reason;
        EXPECT_EQ(testsupport::Pixels(*bitmap), testsupport::Pixels(*plain));
    }
}

TEST(HeifClaims, FramesOfAnotherSizeThanTheirPictureAreRefused) {
    const Bytes heic = SmallHeic(128, 96);
    const auto withExtent = [&heic](std::uint32_t width, std::uint32_t height) {
        HeifFile heif = Read(heic);
        SetExtent(*heif.Find(heif.primary), width, height);
        return heif.Write();
    };
    // Tiles of 32 x 32 whose data is each the whole 128 x 96 frame.
    Item posing = CodedPicture(heic);
    SetExtent(posing, 32, 32);
    const Bytes posingGrid = Derived(heic, "grid", {GridDescription(2, 2, 64, 64)}, 64, 64,
                                     {posing, posing, posing, posing});
    // AV1: a second sequence header for a larger frame, after the first or in a second extent.
    const Item av1 = CodedPicture(SmallAvif());
    const Bytes larger1 = CodedPicture(SmallAvif(128, 96)).Data();
    HeifFile appended = Read(SmallAvif());
    Item& appendedItem = *appended.Find(appended.primary);
    appendedItem.extents = {av1.Data()};
    appendedItem.extents[0].insert(appendedItem.extents[0].end(), larger1.begin(), larger1.end());
    HeifFile secondExtent = Read(SmallAvif());
    secondExtent.Find(secondExtent.primary)->extents = {av1.Data(), larger1};
    // Five frames in one picture's data, each decoded for nothing.
    HeifFile fiveFrames = Read(heic);
    Item& fiveItem = *fiveFrames.Find(fiveFrames.primary);
    fiveItem.extents = std::vector<Bytes>(5, fiveItem.Data());
    ExpectRefused({
        {"HEVC in a smaller picture", withExtent(64, 48),
         "damaged HEIF: a picture of 64 x 48 pixels holds a frame of 128 x 96"},
        {"HEVC in a larger picture", withExtent(256, 192),
         "damaged HEIF: a picture of 256 x 192 pixels holds a frame of 128 x 96"},
        {"HEVC padded by more than a block", withExtent(128, 32),
         "damaged HEIF: a picture of 128 x 32 pixels holds a frame of 128 x 96"},
        {"HEVC frames posing as tiles", posingGrid,
         "damaged HEIF: a picture of 32 x 32 pixels holds a frame of 128 x 96"},
        {"AV1 second sequence header", appended.Write(),
         "damaged AVIF: a picture of 64 x 48 pixels holds a frame of 128 x 96"},
        {"AV1 second extent", secondExtent.Write(),
         "damaged AVIF: a picture of 64 x 48 pixels holds a frame of 128 x 96"},
        {"five HEVC frames", fiveFrames.Write(), "damaged HEIF: a picture's data holds 5 frames"},
    });
}

TEST(HeifClaims, DerivedPicturesNameEachPartOnceAndCoverTheirCanvas) {
    const Item picture = CodedPicture(SmallHeic());
    const Item narrower = CodedPicture(SmallHeic(32, 48));
    HeifFile twice = Read(SmallHeic());
    twice.items.push_back(twice.items.front());
    HeifFile itself = Read(SmallHeic());
    itself.items.push_back({200,
                            "iovl",
                            {OverlayDescription(64, 48, {{0, 0}, {0, 0}})},
                            false,
                            {{"ispe", Ispe(64, 48), false}}});
    itself.references.push_back({"dimg", 200, {200, itself.primary}});
    itself.primary = 200;
    ExpectRefused({
        // libheif decodes a tile again for every reference to it.
        {"a tile named twice",
         Derived(SmallHeic(), "grid", {GridDescription(1, 2, 128, 48)}, 128, 48, {picture}, {1, 1}),
         "damaged HEIF: a picture names one of its parts twice"},
        {"a picture overlaid twice",
         Derived(SmallHeic(), "iovl", {OverlayDescription(64, 48, {{0, 0}, {0, 0}})}, 64, 48,
                 {picture}, {1, 1}),
         "damaged HEIF: a picture names one of its parts twice"},
        {"too few tiles",
         Derived(SmallHeic(), "grid", {GridDescription(2, 2, 128, 96)}, 128, 96,
                 {picture, picture}),
         "damaged HEIF: its grid of 2 x 2 tiles names 2"},
        {"tiles short of the canvas",
         Derived(SmallHeic(), "grid", {GridDescription(1, 2, 256, 48)}, 256, 48,
                 {picture, picture}),
         "damaged HEIF: its grid of 2 x 1 tiles of 64 x 48 pixels does not fit its canvas of "
         "256 x 48"},
        {"tiles of two sizes",
         Derived(SmallHeic(), "grid", {GridDescription(1, 2, 96, 48)}, 96, 48, {picture, narrower}),
         "damaged HEIF: the tiles of its grid are not all of one size"},
        {"an overlay of itself", itself.Write(), "damaged HEIF: picture 200 is made of itself"},
        {"two descriptions of one item", twice.Write(),
         "damaged HEIF: it describes item " + std::to_string(twice.items.front().id) + " twice"},
    });
}

TEST(HeifClaims, AnAlphaOfAnotherSizeIsRefusedByName) {
    HeifFile heif = Read(MakeHeif(*MakeArgb(64, 48, Quadrants), {}));
    Item* alpha = heif.Alpha();
    ASSERT_NE(alpha, nullptr);
    const Item smallAlpha = CodedPicture(MakeHeif(*MakeArgb(24, 16, Quadrants), {}), true);
    alpha->properties = smallAlpha.properties;
    alpha->extents = smallAlpha.extents;
    std::string reason;
    EXPECT_EQ(imaging::DecodeMemory(heif.Write(), reason), nullptr);
    EXPECT_EQ(reason, "unsupported HEIF: its alpha is 24 x 16 pixels, its picture 64 x 48");
}

// The file's primary picture with these properties added after its own, and its alpha with
// them too, as libheif writes turned pictures (libheif 1.15 drops an alpha that is not
// turned with its picture; libavif reads the picture's alone).
Bytes WithProperties(const Bytes& file, const std::vector<Property>& properties) {
    HeifFile heif = Read(file);
    for (Item* item : {heif.Find(heif.primary), heif.Alpha()}) {
        if (item != nullptr) {
            item->properties.insert(item->properties.end(), properties.begin(), properties.end());
        }
    }
    return heif.Write();
}

Bytes LosslessQuadrants(bool avif) {
    HeifLayout lossless;
    lossless.lossless = true;
    return avif ? MakeAvif(kWidth, kHeight, QuadrantSample, {})
                : MakeHeif(*MakeArgb(kWidth, kHeight, Quadrants), lossless);
}

TEST(HeifClaims, CleanAperturesWithinThePictureCropIt) {
    for (const bool avif : {false, true}) {
        const char* format = avif ? "AVIF" : "HEIF";
        // 100 x 40 in the middle, and 12 x 8 at the top left corner.
        const Bytes middle =
            WithProperties(LosslessQuadrants(avif), {{"clap", Clap(100, 40, 0, 0)}});
        const Bytes corner =
            WithProperties(LosslessQuadrants(avif), {{"clap", Clap(12, 8, -58, -28)}});
        for (const auto& [file, x0, y0, width, height] :
             {std::tuple{middle, 14, 12, 100, 40}, std::tuple{corner, 0, 0, 12, 8}}) {
            std::string reason;
            const auto bitmap = imaging::DecodeMemory(file, reason);
            ASSERT_NE(bitmap, nullptr) << format << ": " << reason;
            ASSERT_EQ(bitmap->Width(), width) << format;
            ASSERT_EQ(bitmap->Height(), height) << format;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    ASSERT_EQ(*bitmap->GetPixel(x, y), Quadrants(x0 + x, y0 + y))
                        << format << " at " << x << "," << y;
                }
            }
        }
        const std::string damaged = std::string("damaged ") + format + ": ";
        ExpectRefused({
            {"far to the right",
             WithProperties(LosslessQuadrants(avif), {{"clap", Clap(100, 40, 4000, 0)}}),
             damaged + "its clean aperture lies outside its picture"},
            {"above", WithProperties(LosslessQuadrants(avif), {{"clap", Clap(100, 40, 0, -13)}}),
             damaged + "its clean aperture lies outside its picture"},
            {"wider", WithProperties(LosslessQuadrants(avif), {{"clap", Clap(130, 40, 0, 0)}}),
             damaged + "its clean aperture lies outside its picture"},
            {"no denominator",
             WithProperties(LosslessQuadrants(avif), {{"clap", Clap(100, 40, 0, 0, 0)}}),
             damaged + "its clean aperture lies outside its picture"},
            {"cut short", WithProperties(LosslessQuadrants(avif), {{"clap", Bytes(16, 1)}}),
             damaged + "its clean aperture box is cut short"},
        });
    }
}

TEST(HeifClaims, TurnsAndMirrorsApplyInTheFilesOrder) {
    // A turn of a quarter anticlockwise, and mirrors top to bottom (axis 0) and left to
    // right (axis 1), in RotateFlip's terms.
    const auto reference = [](const std::vector<Property>& properties) {
        auto picture = MakeArgb(kWidth, kHeight, Quadrants);
        for (const Property& p : properties) {
            using imaging::RotateFlipType;
            const int v = p.body[0];
            RotateFlipType type = RotateFlipType::RotateNoneFlipNone;
            if (p.type == "irot") {
                type = static_cast<RotateFlipType>((4 - v) & 3);
            } else {
                type = v == 0 ? RotateFlipType::Rotate180FlipX : RotateFlipType::RotateNoneFlipX;
            }
            EXPECT_TRUE(imaging::RotateFlip(*picture, type));
        }
        return picture;
    };
    const std::vector<std::vector<Property>> orders = {
        {{"irot", Irot(1)}, {"imir", Imir(0)}}, {{"imir", Imir(0)}, {"irot", Irot(1)}},
        {{"irot", Irot(3)}, {"imir", Imir(1)}}, {{"imir", Imir(1)}, {"irot", Irot(3)}},
        {{"imir", Imir(1)}, {"irot", Irot(2)}}, {{"irot", Irot(1)}, {"clap", Clap(40, 100, 0, -4)}},
    };
    for (const bool avif : {false, true}) {
        for (std::size_t i = 0; i < orders.size(); ++i) {
            const std::vector<Property>& order = orders[i];
            const Bytes file = WithProperties(LosslessQuadrants(avif), order);
            KeepAsSeed("transforms " + std::to_string(i), file);
            std::string reason;
            const auto bitmap = imaging::DecodeMemory(file, reason);
            ASSERT_NE(bitmap, nullptr) << reason;
            std::unique_ptr<Bitmap> expected;
            if (order.back().type == "clap") {
                // Turned first: the aperture is of the turned picture, 64 x 128.
                const auto turned = reference({order.front()});
                expected = MakeArgb(
                    40, 100, [&](int x, int y) { return *turned->GetPixel(12 + x, 10 + y); });
            } else {
                expected = reference(order);
            }
            EXPECT_EQ(testsupport::Pixels(*bitmap), testsupport::Pixels(*expected))
                << (avif ? "AVIF" : "HEIF") << " order " << i;
        }
    }
}

TEST(HeifClaims, HalfResolutionChromaIsInterpolatedAlikeAtEveryDepth) {
    // Stripes two pixels wide in colours of one brightness: all in the chroma, which 4:2:0
    // keeps at half resolution. Every depth must fill the pixels between the same way.
    const auto stripes = [](int depth) {
        return [depth](int x, int, int c) {
            static const int colours[2][4] = {{200, 60, 90, 255}, {60, 140, 220, 255}};
            const int v = colours[(x / 2) % 2][c];
            return (v * ((1 << depth) - 1) + 127) / 255;
        };
    };
    std::vector<std::unique_ptr<Bitmap>> decoded;
    for (const int depth : {8, 10, 12}) {
        AvifLayout layout;
        layout.depth = depth;
        layout.format = AVIF_PIXEL_FORMAT_YUV420;
        std::string reason;
        decoded.push_back(imaging::DecodeMemory(MakeAvif(32, 8, stripes(depth), layout), reason));
        ASSERT_NE(decoded.back(), nullptr) << depth << ": " << reason;
    }
    for (std::size_t i = 1; i < decoded.size(); ++i) {
        const auto a = testsupport::Pixels(*decoded[0]);
        const auto b = testsupport::Pixels(*decoded[i]);
        ASSERT_EQ(a.size(), b.size());
        int worst = 0;
        for (std::size_t p = 0; p < a.size(); ++p) {
            for (int shift = 0; shift < 32; shift += 8) {
                worst = std::max(worst,
                                 std::abs(int(a[p] >> shift & 0xFF) - int(b[p] >> shift & 0xFF)));
            }
        }
        EXPECT_LE(worst, 2) << (i == 1 ? "10" : "12") << " bits against 8";
    }
}

// The box of this type that starts first in the file, found by its type's bytes.
std::size_t FindBox(const Bytes& file, const char* type, std::size_t from = 0) {
    const auto found =
        std::search(file.begin() + static_cast<std::ptrdiff_t>(from), file.end(), type, type + 4);
    return found == file.end() ? file.size() : static_cast<std::size_t>(found - file.begin()) - 4;
}

TEST(HeifClaims, SequencesOpenTheirStillPictureWhateverTheirTracksClaim) {
    AvifLayout twoFrames;
    twoFrames.frames = 2;
    const auto sample = [](int x, int y, int c) {
        return c == 3 ? 255 : (x * 5 + y * 9 + c * 80) & 0xFF;
    };
    Bytes sequence = MakeAvif(64, 48, sample, twoFrames);
    // Every track header claims 4096 x 4096 (16.16 fixed point, its last 8 bytes).
    int tracks = 0;
    for (std::size_t at = FindBox(sequence, "tkhd"); at < sequence.size();
         at = FindBox(sequence, "tkhd", at + 8), ++tracks) {
        const std::size_t end = at + (std::size_t{sequence[at + 2]} << 8 | sequence[at + 3]);
        for (const std::size_t field : {end - 8, end - 4}) {
            sequence[field] = 0x10;
            sequence[field + 1] = sequence[field + 2] = sequence[field + 3] = 0;
        }
    }
    ASSERT_GT(tracks, 0);
    KeepAsSeed("sequence with large tracks", sequence);
    std::string reason;
    const auto bitmap = imaging::DecodeMemory(sequence, reason);
    ASSERT_NE(bitmap, nullptr) << reason;
    EXPECT_EQ(testsupport::Pixels(*bitmap),
              testsupport::Pixels(*MakeArgb(64, 48, [&](int x, int y) {
                  return 0xFF000000u | std::uint32_t(sample(x, y, 0)) << 16 |
                         std::uint32_t(sample(x, y, 1)) << 8 | std::uint32_t(sample(x, y, 2));
              })));
    // Without its meta box, only the tracks are left.
    Bytes tracksOnly = sequence;
    std::memcpy(tracksOnly.data() + FindBox(tracksOnly, "meta") + 4, "free", 4);
    ExpectRefused({{"tracks only", tracksOnly,
                    "unsupported AVIF: a sequence of pictures without a still picture"}});
}

} // namespace
