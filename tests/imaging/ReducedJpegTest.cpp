// The reduced JPEG decode: the scale it picks for a size to cover (asked upright, so the
// turned EXIF orientations swap it), a picture close to a box reduction of the full decode
// in every layout, and the same refusals, in the same words, as the full decode.

#include "imaging/Codec.h"
#include "imaging/Drawing.h"
#include "imaging/JpegFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace mistrand;

namespace {

using imaging::Bitmap;
using imaging::DecodeReducedJpeg;
using testsupport::JpegLayout;
using testsupport::MakeArgb;
using testsupport::MakeJpeg;

using Bytes = std::vector<std::uint8_t>;

int CeilDiv(int a, int d) {
    // Rounds up for a positive a, as a reduced JPEG keeps a pixel for a partial last block: 801 /
    // 8 gives 808 / 8 = 101, 800 / 8 gives 100.
    return (a + d - 1) / d;
}

// A photo-like picture: a gradient in a different direction for each channel, and a disc
// with a hard edge.
std::uint8_t Smooth(int x, int y, int c) {
    const int dx = x - 140;
    const int dy = y - 100;
    // The disc has radius 60 around (140, 100) and holds 230, 190, 150 and, for a fourth
    // component, 110.
    if (dx * dx + dy * dy < 60 * 60) {
        return static_cast<std::uint8_t>(230 - 40 * c);
    }
    // The weights give (x + 3y) / 2, x + y, (3x + y) / 2 and 2x for components 0 to 3. The value
    // then rises to 255 and falls back to 0, so it wraps without a jump: 255 stays, 256 gives 253,
    // 509 gives 0.
    const int v = (x * (c + 1) + y * (3 - c)) / 2 % 510;
    return static_cast<std::uint8_t>(v < 256 ? v : 509 - v);
}

std::unique_ptr<Bitmap> SmoothPicture(int w, int h) {
    return MakeArgb(w, h, [](int x, int y) {
        return 0xFF000000u | std::uint32_t{Smooth(x, y, 0)} << 16 |
               std::uint32_t{Smooth(x, y, 1)} << 8 | Smooth(x, y, 2);
    });
}

Bytes OurJpeg(const Bitmap& picture) {
    return imaging::EncodeToMemory(picture, "image/jpeg").value_or(Bytes{});
}

// The JPEG with an APP1 EXIF block after its start marker that holds only the orientation.
Bytes WithOrientation(const Bytes& jpeg, int orientation) {
    const auto n = static_cast<std::uint8_t>(orientation);
    // The length 34 counts itself but not the marker: 2 for the length, 6 for the name, 8 for the
    // header, 2 for the entry count, 12 for the entry and 4 for the next offset. The entry's value
    // field has four bytes, and a big-endian SHORT sits in the first two, so n comes second.
    const Bytes app1 = {
        0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, // the segment, named
        'M',  'M',  0, 42, 0,   0,   0,   8,         // big-endian, IFD0 at 8
        0,    1,                                     // one entry:
        0x01, 0x12, 0, 3,  0,   0,   0,   1,         // orientation, SHORT, one value,
        0,    n,    0, 0,                            // which is n
        0,    0,    0, 0,                            // and no next IFD
    };
    // The first two bytes are the start marker, so the JPEG must have at least those.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// Each pixel the rounded mean of the d x d block of `full` it stands for (the part of the
// block inside the picture, at the right and bottom edges).
std::unique_ptr<Bitmap> BoxReduced(const Bitmap& full, int d) {
    // Sizes round up as in the reduced decode, so that the two pictures can be compared pixel by
    // pixel.
    auto reduced = Bitmap::Create(CeilDiv(full.Width(), d), CeilDiv(full.Height(), d),
                                  imaging::PixelFormat::Argb32);
    for (int y = 0; y < reduced->Height(); ++y) {
        for (int x = 0; x < reduced->Width(); ++x) {
            int sums[4] = {};
            // Counted, not taken as d * d, since edge blocks are smaller. For 331 x 237 at d = 8
            // the last column is 3 wide and the last row 5 high, so the corner averages 15 pixels.
            int count = 0;
            for (int fy = y * d; fy < std::min((y + 1) * d, full.Height()); ++fy) {
                for (int fx = x * d; fx < std::min((x + 1) * d, full.Width()); ++fx) {
                    const std::uint8_t* p = full.Row(fy) + 4 * fx;
                    for (int c = 0; c < 4; ++c) {
                        sums[c] += p[c];
                    }
                    ++count;
                }
            }
            std::uint8_t* out = reduced->Row(y) + 4 * x;
            for (int c = 0; c < 4; ++c) {
                // Half the count is added to round to nearest: a sum of 38 over 15 pixels gives 45
                // / 15 = 3, a sum of 37 gives 2.
                out[c] = static_cast<std::uint8_t>((sums[c] + count / 2) / count);
            }
        }
    }
    return reduced;
}

// The mean absolute difference of the colour bytes of two pictures of the same size.
double MeanDifference(const Bitmap& a, const Bitmap& b) {
    // A size mismatch is reported but does not stop the function, so the loops below run over the
    // common part and never read past either picture. Both must have four bytes a pixel.
    EXPECT_EQ(a.Width(), b.Width());
    EXPECT_EQ(a.Height(), b.Height());
    long total = 0;
    for (int y = 0; y < std::min(a.Height(), b.Height()); ++y) {
        for (int x = 0; x < std::min(a.Width(), b.Width()); ++x) {
            // Alpha is left out: equal bytes there would only lower the mean and hide a colour
            // difference.
            for (int c = 0; c < 3; ++c) {
                total += std::abs(a.Row(y)[4 * x + c] - b.Row(y)[4 * x + c]);
            }
        }
    }
    return static_cast<double>(total) / (3.0 * a.Width() * a.Height());
}

// ---- The scale ----------------------------------------------------------------------------

TEST(ReducedJpeg, PicksTheSmallestScaleTheFittedUprightPictureNeeds) {
    struct Case {
        const char* what;
        int w, h;           // as stored
        int coverW, coverH; // upright
        int orientation;    // -1: no EXIF block
        int denominator;    // 0: nothing
    };
    // The scale wanted is the smallest of 1/8, 1/4 and 1/2 at which the reduced picture, turned
    // upright, reaches the cover in at least one direction, since fitting needs no more. For 1600
    // x 100 and a cover of 400 x 30, an eighth is 200 x 13 and reaches neither side, while a
    // quarter is 400 x 25 and reaches the width. The one-pixel picture is an exception: it would
    // stay one pixel at any of these scales, and nothing is expected.
    const Case cases[] = {
        {"an eighth exactly covers", 800, 600, 100, 75, -1, 8},
        {"a pixel wider: the height still reaches", 800, 600, 101, 75, -1, 8},
        {"a pixel higher: the width still reaches", 800, 600, 100, 76, -1, 8},
        {"a pixel wider and higher: a quarter", 800, 600, 101, 76, -1, 4},
        {"eighths rounded up still cover", 801, 601, 101, 76, -1, 8},
        {"a half", 800, 600, 400, 300, -1, 2},
        {"a half reaches the height", 800, 600, 401, 300, -1, 2},
        {"not even a half reaches", 800, 600, 401, 301, -1, 0},
        {"the picture's own size", 800, 600, 800, 600, -1, 0},
        {"larger than the picture", 800, 600, 1000, 1000, -1, 0},
        {"a band in a wide cover: its width decides", 1600, 100, 400, 30, -1, 4},
        {"a band in a narrow cover: an eighth still reaches", 1600, 100, 100, 30, -1, 8},
        {"a band in a tall cover: its height decides", 1600, 100, 1000, 30, -1, 2},
        {"no size counts as a pixel", 800, 600, 0, 0, -1, 8},
        {"a one-pixel picture", 1, 1, 1, 1, -1, 0},
        {"upright", 600, 800, 75, 100, 1, 8},
        {"upright, another shape", 600, 800, 600, 100, 1, 8},
        {"upside down: not swapped", 600, 800, 600, 100, 3, 8},
        {"mirrored: not swapped", 600, 800, 600, 100, 4, 8},
        {"transposed: swapped", 600, 800, 600, 100, 5, 4},
        {"turned clockwise: swapped", 600, 800, 600, 100, 6, 4},
        {"transversed: swapped", 600, 800, 600, 100, 7, 4},
        {"turned counter-clockwise: swapped", 600, 800, 600, 100, 8, 4},
        {"turned, upright cover", 600, 800, 100, 600, 6, 8},
        {"turned, a pixel too large both ways upright", 600, 800, 401, 301, 6, 0},
        {"no valid orientation: not swapped", 600, 800, 600, 100, 9, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Plain grey will do, as only sizes and scales are checked here.
        Bytes jpeg = OurJpeg(*MakeArgb(c.w, c.h, [](int, int) { return 0xFF808080u; }));
        // For 600 x 800 and an upright cover of 600 x 100, orientation 1 gives 75 x 100 at an
        // eighth, which reaches the height. Orientation 6 turns that into 100 x 75, which reaches
        // neither side, so a quarter, 200 x 150 upright, is needed.
        if (c.orientation >= 0) {
            jpeg = WithOrientation(jpeg, c.orientation);
        }
        std::string reason;
        const auto reduced = DecodeReducedJpeg(jpeg, c.coverW, c.coverH, reason);
        // Holds even where no picture comes back: an empty result with no reason means that no
        // reduction suits the size, not that the file is bad.
        EXPECT_TRUE(reason.empty()) << reason;
        if (c.denominator == 0) {
            EXPECT_FALSE(reduced.has_value());
            continue;
        }
        ASSERT_TRUE(reduced.has_value());
        EXPECT_EQ(reduced->scaleDenominator, c.denominator);
        // The full size is reported as stored, not turned, whatever the orientation.
        EXPECT_EQ(reduced->fullWidth, c.w);
        EXPECT_EQ(reduced->fullHeight, c.h);
        ASSERT_NE(reduced->bitmap, nullptr);
        EXPECT_EQ(reduced->bitmap->Width(), CeilDiv(c.w, c.denominator));
        EXPECT_EQ(reduced->bitmap->Height(), CeilDiv(c.h, c.denominator));
        EXPECT_TRUE(reduced->bitmap->KnownOpaque());
        // The value is handed on as the file has it, even the 9 that turns nothing. Without an
        // EXIF block there must be none.
        const std::optional<std::int16_t> orientation =
            c.orientation >= 0 ? std::optional<std::int16_t>(c.orientation) : std::nullopt;
        EXPECT_EQ(reduced->bitmap->ExifOrientation(), orientation);
    }
}

// ---- The pixels -----------------------------------------------------------------------------

TEST(ReducedJpeg, EveryLayoutIsCloseToABoxReductionOfTheFullDecode) {
    const Bytes adobeRgb = testsupport::SystemProfile("colord/AdobeRGB1998.icc");
    const Bytes cmykIcc = testsupport::SystemProfile("ghostscript/default_cmyk.icc");
    // Odd sizes: the last blocks and MCUs are partial.
    constexpr int kW = 331;
    constexpr int kH = 237;
    struct Case {
        const char* what;
        Bytes jpeg;
        bool tagged; // keeps an RGB profile
    };
    const Case cases[] = {
        {"our own 4:2:0", OurJpeg(*SmoothPicture(kW, kH)), false},
        {"grayscale", MakeJpeg(kW, kH, {JCS_GRAYSCALE, 1}, Smooth), false},
        {"progressive", MakeJpeg(kW, kH, {JCS_RGB, 3, true}, Smooth), false},
        {"arithmetic with restarts", MakeJpeg(kW, kH, {JCS_RGB, 3, false, true, 2}, Smooth), false},
        {"4:4:4 progressive arithmetic",
         MakeJpeg(kW, kH, {JCS_RGB, 3, true, true, 0, true}, Smooth), false},
        {"CMYK", MakeJpeg(kW, kH, {JCS_CMYK, 4}, Smooth), false},
        {"YCCK", MakeJpeg(kW, kH, {JCS_CMYK, 4, false, false, 0, false, JCS_YCCK}, Smooth), false},
        {"CMYK through its profile",
         MakeJpeg(kW, kH, {JCS_CMYK, 4, false, false, 0, false, JCS_UNKNOWN, cmykIcc}, Smooth),
         false},
        {"Adobe RGB",
         MakeJpeg(kW, kH, {JCS_RGB, 3, false, false, 0, false, JCS_UNKNOWN, adobeRgb}, Smooth),
         true},
    };
    for (const Case& c : cases) {
        const auto full = testsupport::Decode(c.jpeg);
        ASSERT_NE(full, nullptr) << c.what;
        // Checked on the full decode first, so that the profile checks below compare with
        // something known to hold.
        ASSERT_EQ(full->Profile() != nullptr, c.tagged) << c.what;
        for (const int d : {2, 4, 8}) {
            SCOPED_TRACE(std::string(c.what) + " at 1/" + std::to_string(d));
            std::string reason;
            // This cover is exactly the size at 1/d, so no smaller scale reaches it. At d = 4 it
            // is 83 x 60, which an eighth, 42 x 30, misses both ways.
            const auto reduced = DecodeReducedJpeg(c.jpeg, CeilDiv(kW, d), CeilDiv(kH, d), reason);
            ASSERT_TRUE(reduced.has_value()) << reason;
            ASSERT_EQ(reduced->scaleDenominator, d);
            EXPECT_EQ(reduced->fullWidth, kW);
            EXPECT_EQ(reduced->fullHeight, kH);
            EXPECT_TRUE(reduced->bitmap->KnownOpaque());
            if (c.tagged) {
                ASSERT_NE(reduced->bitmap->Profile(), nullptr);
                // The profile has to come through byte for byte, which also shows that the pixels
                // are still in its colour space.
                EXPECT_EQ(reduced->bitmap->Profile()->Icc(), adobeRgb);
            } else {
                // CMYK is converted through its profile to sRGB: none is left to attach.
                EXPECT_EQ(reduced->bitmap->Profile(), nullptr);
            }
            // About 0.4 at most; a reduction off by a pixel or a colour conversion left out
            // is several levels off.
            EXPECT_LT(MeanDifference(*reduced->bitmap, *BoxReduced(*full, d)), 1.0);
        }
    }
}

TEST(ReducedJpeg, CameraSamplesCarryTheirOrientationAndTurnUpright) {
    const auto data = testsupport::TestDataDir();
    if (!data || !std::filesystem::is_directory(*data / "exif-orientation")) {
        GTEST_SKIP() << "EXIF orientation samples not found beside the repository";
    }
    // Landscape 1800 x 1200 and portrait 1200 x 1800 upright: a quarter covers each cover.
    const std::pair<const char*, std::pair<int, int>> series[] = {{"Landscape", {450, 300}},
                                                                  {"Portrait", {300, 450}}};
    for (const auto& [name, cover] : series) {
        for (int n = 0; n <= 8; ++n) {
            const std::string file = std::string(name) + "_" + std::to_string(n) + ".jpg";
            SCOPED_TRACE(file);
            const Bytes bytes = testsupport::ReadFileBytes(*data / "exif-orientation" / file);
            auto full = testsupport::Decode(bytes);
            ASSERT_NE(full, nullptr);
            std::string reason;
            auto reduced = DecodeReducedJpeg(bytes, cover.first, cover.second, reason);
            ASSERT_TRUE(reduced.has_value()) << reason;
            EXPECT_EQ(reduced->scaleDenominator, 4);
            // Must be compared before RotateFlip below, which can swap the sides of full, while
            // fullWidth and fullHeight stay as stored.
            EXPECT_EQ(reduced->fullWidth, full->Width());
            EXPECT_EQ(reduced->fullHeight, full->Height());
            ASSERT_EQ(reduced->bitmap->ExifOrientation(), full->ExifOrientation());
            // Neither decode turns the pixels; both only carry the orientation. A file without one
            // counts as upright.
            const auto upright =
                imaging::UprightRotation(reduced->bitmap->ExifOrientation().value_or(1));
            ASSERT_TRUE(imaging::RotateFlip(*reduced->bitmap, upright));
            ASSERT_TRUE(imaging::RotateFlip(*full, upright));
            EXPECT_EQ(reduced->bitmap->Width(), cover.first);
            EXPECT_EQ(reduced->bitmap->Height(), cover.second);
            // Both upright sides divide evenly by 4, so the blocks cover the same pixels whether
            // the picture is turned before or after it is reduced.
            EXPECT_LT(MeanDifference(*reduced->bitmap, *BoxReduced(*full, 4)), 1.0);
        }
    }
}

// ---- What gives nothing -------------------------------------------------------------------

// The bytes before `cut`, without a dangling 0xFF, closed with an end marker.
Bytes CutAndClosed(const Bytes& bytes, std::size_t cut) {
    Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    // Stops at the 0xD8 of the start marker at the latest, so a cut of at least 2 never empties
    // the vector.
    while (part.back() == 0xFF) {
        part.pop_back();
    }
    // With the end marker in place the file looks finished, and the decoder has to notice that the
    // image data ran out before it.
    part.push_back(0xFF);
    part.push_back(0xD9);
    return part;
}

// The JPEG with the size in its frame header replaced.
Bytes Claiming(Bytes jpeg, int w, int h) {
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        // Matches baseline (0xC0) and progressive (0xC2) frames only; an arithmetic JPEG comes
        // back unchanged. The scan goes byte by byte, not by segment, so no such pair may stand in
        // front of the frame header.
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            // Marker, length and precision take five bytes, then come height and width, high byte
            // first: 30000 is 0x75, 0x30. The compressed data stays as it was.
            jpeg[i + 5] = static_cast<std::uint8_t>(h >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(h);
            jpeg[i + 7] = static_cast<std::uint8_t>(w >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(w);
            break;
        }
    }
    return jpeg;
}

// The offset of the entropy-coded data after the first scan header.
std::size_t DataStart(const Bytes& jpeg) {
    for (std::size_t i = 2; i + 3 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            // The scan header's length counts its own two bytes but not the marker. With three
            // components it is 12, so the data starts at i + 14.
            return i + 2 + (std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
        }
    }
    // Recorded without leaving the function, which still has to return an offset.
    ADD_FAILURE() << "no scan";
    return jpeg.size();
}

TEST(ReducedJpeg, RefusesWhatTheFullDecodeRefusesInTheSameWords) {
    const Bytes baseline = OurJpeg(*SmoothPicture(512, 384));
    const Bytes progressive = MakeJpeg(512, 384, {JCS_RGB, 3, true}, Smooth);
    const Bytes arithmetic = MakeJpeg(512, 384, {JCS_RGB, 3, false, true}, Smooth);
    // The cases fail at different stages. Some end without an end marker, some have one but too
    // little data, with only 16 bytes of it left in one case, and two claim a size that is over
    // the limit or about 85 times the pixels really encoded.
    const std::pair<const char*, Bytes> files[] = {
        {"cut in half", Bytes(baseline.begin(), baseline.begin() + baseline.size() / 2)},
        {"cut and closed", CutAndClosed(baseline, baseline.size() / 2)},
        {"progressive without its end", Bytes(progressive.begin(), progressive.end() - 2)},
        {"arithmetic cut and closed", CutAndClosed(arithmetic, arithmetic.size() * 3 / 4)},
        {"its data cut short", CutAndClosed(baseline, DataStart(baseline) + 16)},
        {"claiming more than the limit", Claiming(baseline, 30000, 30000)},
        {"claiming more than its data holds", Claiming(progressive, 4096, 4096)},
    };
    for (const auto& [what, bytes] : files) {
        SCOPED_TRACE(what);
        std::string fullReason;
        ASSERT_EQ(imaging::DecodeMemory(bytes, fullReason), nullptr);
        // Without this, two empty reasons would pass as the same words.
        ASSERT_FALSE(fullReason.empty());
        std::string reason;
        // A cover of 10 x 10 is well within an eighth of 512 x 384, which is 64 x 48, so the
        // missing picture is due to the damage and not to the size asked for.
        EXPECT_FALSE(DecodeReducedJpeg(bytes, 10, 10, reason).has_value());
        EXPECT_EQ(reason, fullReason);
    }
}

TEST(ReducedJpeg, OtherFormatsGiveNothingWithoutAReason) {
    const auto picture = SmoothPicture(800, 600);
    // At 800 x 600 an eighth would reach the width of the 100 x 100 cover, so it is the format
    // that gives nothing. A bare start marker and an empty file count as other formats too, and
    // must not produce a reason.
    const Bytes files[] = {
        imaging::EncodeToMemory(*picture, "image/png").value(),
        imaging::EncodeToMemory(*picture, "image/bmp").value(),
        {0xFF, 0xD8},
        {},
    };
    for (const Bytes& bytes : files) {
        std::string reason;
        EXPECT_FALSE(DecodeReducedJpeg(bytes, 100, 100, reason).has_value()) << bytes.size();
        EXPECT_TRUE(reason.empty()) << reason;
    }
}

} // namespace
