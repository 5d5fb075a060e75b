// PNG files that every viewer opens open here too: libpng skips an ancillary chunk it
// warns about and so do we. Damage to the picture itself is still refused, with libpng's
// words for it. The chunks that describe the colours count in the PNG standard's order.

#include "imaging/Codec.h"
#include "imaging/CodecBackends.h"
#include "imaging/ColorProfile.h"
#include "support/TestSupport.h"

#include <zlib.h>

#include <gtest/gtest.h>

using namespace mistrand;

namespace {

using testsupport::JoinPng;
using testsupport::PngChunk;
using testsupport::PngChunks;
using Bytes = std::vector<std::uint8_t>;

// The test picture as our encoder writes it: its chunks, header first.
std::vector<PngChunk> PictureChunks(const imaging::Bitmap& picture) {
    return PngChunks(imaging::EncodeToMemory(picture, "image/png").value());
}

// The picture's file with `extra` after its header; with `badCrc` the first extra chunk's
// CRC is wrong.
Bytes WithChunks(const imaging::Bitmap& picture, const std::vector<PngChunk>& extra,
                 bool badCrc = false) {
    std::vector<PngChunk> chunks = PictureChunks(picture);
    // Right after IHDR and before the image data, which is where PNG requires the colour chunks to
    // stand.
    chunks.insert(chunks.begin() + 1, extra.begin(), extra.end());
    Bytes file = JoinPng(chunks);
    if (badCrc) {
        // The signature is 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, CRC 4);
        // another 8 pass the extra chunk's length and type. A cICP with 4 data bytes thus has its
        // CRC at 45. `extra` must not be empty when `badCrc` is set.
        const std::size_t crcAt = 8 + 25 + 8 + extra.front().data.size();
        file[crcAt] ^= 0x55;
    }
    return file;
}

// Each case puts one questionable ancillary chunk, or a conflicting pair, before the image data.
// Decoding has to succeed with the same pixels as the source picture; which profile results is not
// checked here.
TEST(PngChunks, AnAncillaryChunkLibpngWarnsAboutIsSkippedAndThePictureOpensExactly) {
    const auto picture = testsupport::MakeArgb(19, 11, testsupport::PatternPixel);
    const Bytes broken =
        testsupport::ReadFileBytes(std::filesystem::path(MISTRAND_SOURCE_DIR) /
                                   "tests/data/sRGB-checksum-of-a-broken-profile.icc");
    // Pins the fixture's size, so that a replaced or altered file fails here and not as a puzzling
    // decode result.
    ASSERT_EQ(broken.size(), 3144u);
    struct Case {
        const char* what;
        std::vector<PngChunk> chunks;
        bool badCrc = false;
    };
    const Case cases[] = {
        {"tIME with month 13", {{"tIME", {0x07, 0xE4, 13, 1, 12, 0, 0}}}},
        {"gAMA of 0", {{"gAMA", {0, 0, 0, 0}}}},
        {"gray profile on an RGB picture",
         {testsupport::IccpChunk(testsupport::SystemProfile("ghostscript/default_gray.icc"))}},
        {"iCCP beside sRGB",
         {{"sRGB", {0}},
          testsupport::IccpChunk(testsupport::SystemProfile("colord/AdobeRGB1998.icc"))}},
        {"CRC error in tEXt", {{"tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'}}}, true},
        {"the known incorrect sRGB profile", {testsupport::IccpChunk(broken)}},
        {"text over libpng's cap, packed small", {[] {
             // A zTXt chunk holds a keyword, a zero byte, the compression method 0 and then the
             // zlib stream, which is appended below.
             PngChunk chunk{"zTXt", {'B', 'i', 'g', 0, 0}};
             // Deflate packs at most about 1032 to 1, so 65 MiB of one letter shrink to some 66
             // KB: the chunk is small in the file and only its unpacked text is large.
             const Bytes packed = testsupport::Deflated(Bytes(std::size_t{65} << 20, 'a'));
             chunk.data.insert(chunk.data.end(), packed.begin(), packed.end());
             return chunk;
         }()}},
    };
    for (const Case& c : cases) {
        std::string reason;
        const auto decoded =
            imaging::DecodeMemory(WithChunks(*picture, c.chunks, c.badCrc), reason);
        ASSERT_NE(decoded, nullptr) << c.what << ": " << reason;
        EXPECT_EQ(testsupport::Pixels(*decoded), testsupport::Pixels(*picture)) << c.what;
    }
}

// The order of precedence is cICP, iCCP, sRGB, then gAMA with cHRM, wherever the chunks stand
// relative to one another before the image data. A cICP that cannot be used gives way to the next
// description present. The expected profiles are built first, then each case is decoded and
// compared with the one it names.
TEST(PngChunks, ColourDescriptionsCountInThePngStandardsOrder) {
    const auto picture = testsupport::MakeArgb(7, 5, testsupport::PatternPixel);
    const Bytes adobe = testsupport::SystemProfile("colord/AdobeRGB1998.icc");
    const PngChunk iccp = testsupport::IccpChunk(adobe);
    const PngChunk srgb{"sRGB", {2}};
    // The four bytes are colour primaries, transfer curve, matrix and full-range flag. The cases
    // below vary them: a matrix other than 0 means YCbCr, and a last byte of 0 means narrow range.
    const PngChunk displayP3{"cICP", {12, 13, 0, 1}};
    const PngChunk gamma18{"gAMA", {0, 0, 0xD9, 0x03}}; // 55555: a display gamma of 1.8
    // Rec. 2020's primaries and a D65 white, times 100,000.
    const PngChunk rec2020 = [] {
        PngChunk chunk{"cHRM", {}};
        // White, red, green and blue, x before y, each written as four bytes with the highest
        // first: 31270 becomes 00 00 7A 26.
        for (const std::uint32_t v :
             {31270u, 32900u, 70800u, 29200u, 17000u, 79700u, 13100u, 4600u}) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                chunk.data.push_back(static_cast<std::uint8_t>(v >> shift));
            }
        }
        return chunk;
    }();
    const auto p3 = imaging::detail::ProfileFromCicp(12, 13);
    const std::uint32_t gammaValue = 55555;
    const auto gammaOnly = imaging::detail::ProfileFromPngGamma(&gammaValue, nullptr);
    imaging::detail::PngChromaticities chromaticities;
    for (std::size_t i = 0; i < 8; ++i) {
        // Reads the integers back out of the chunk's own bytes, so the expected profile and the
        // decoded file share one set of numbers.
        chromaticities.values[i] = std::uint32_t{rec2020.data[4 * i]} << 24 |
                                   std::uint32_t{rec2020.data[4 * i + 1]} << 16 |
                                   std::uint32_t{rec2020.data[4 * i + 2]} << 8 |
                                   rec2020.data[4 * i + 3];
    }
    const auto gammaAndPrimaries =
        imaging::detail::ProfileFromPngGamma(&gammaValue, &chromaticities);
    ASSERT_NE(p3, nullptr);
    ASSERT_NE(gammaOnly, nullptr);
    ASSERT_NE(gammaAndPrimaries, nullptr);
    // If these two were equal, the Gamma and GammaAndPrimaries cases could not show whether cHRM
    // had been used.
    EXPECT_NE(gammaOnly->Icc(), gammaAndPrimaries->Icc());
    EXPECT_FALSE(gammaOnly->IsSrgb());

    // What the decoded picture should carry. NamedSrgb is sRGB known by name alone, with no ICC
    // bytes, which sets it apart from an embedded profile.
    enum class Kept { None, Adobe, NamedSrgb, P3, Gamma, GammaAndPrimaries };
    struct Case {
        const char* what;
        std::vector<PngChunk> chunks;
        Kept kept;
    };
    PngChunk badCrcCicp = displayP3; // made wrong below, by WithChunks
    const Case cases[] = {
        {"iCCP then sRGB", {iccp, srgb}, Kept::Adobe},
        {"sRGB then iCCP", {srgb, iccp}, Kept::Adobe},
        {"cICP over iCCP and sRGB", {srgb, iccp, displayP3}, Kept::P3},
        {"cICP naming sRGB over iCCP", {iccp, {"cICP", {1, 13, 0, 1}}}, Kept::NamedSrgb},
        {"cICP of YCbCr numbers is passed over", {{"cICP", {12, 13, 1, 1}}, iccp}, Kept::Adobe},
        {"cICP of narrow range is passed over", {{"cICP", {12, 13, 0, 0}}, srgb}, Kept::NamedSrgb},
        {"cICP of an HDR curve is passed over", {{"cICP", {9, 16, 0, 1}}, iccp}, Kept::Adobe},
        {"sRGB over gAMA and cHRM", {gamma18, rec2020, srgb}, Kept::NamedSrgb},
        {"iCCP over gAMA and cHRM", {gamma18, iccp, rec2020}, Kept::Adobe},
        {"cICP over gAMA", {gamma18, displayP3}, Kept::P3},
        {"gAMA alone", {gamma18}, Kept::Gamma},
        {"gAMA beside a cICP passed over", {{"cICP", {9, 16, 0, 1}}, gamma18}, Kept::Gamma},
        {"gAMA and cHRM alone", {rec2020, gamma18}, Kept::GammaAndPrimaries},
        {"a gAMA of 0", {{"gAMA", {0, 0, 0, 0}}}, Kept::None},
        {"cICP after the image data", {}, Kept::None},
    };
    for (const Case& c : cases) {
        std::vector<PngChunk> chunks = PictureChunks(*picture);
        chunks.insert(chunks.begin() + 1, c.chunks.begin(), c.chunks.end());
        // The one case without chunks stands for a late cICP. It goes before the last chunk, IEND,
        // and so after the image data, where it must have no effect.
        if (c.chunks.empty()) {
            chunks.insert(chunks.end() - 1, displayP3);
        }
        std::string reason;
        const auto decoded = imaging::DecodeMemory(JoinPng(chunks), reason);
        ASSERT_NE(decoded, nullptr) << c.what << ": " << reason;
        EXPECT_EQ(testsupport::Pixels(*decoded), testsupport::Pixels(*picture)) << c.what;
        // A plain pointer into the decoded picture, valid here because `decoded` lives to the end
        // of the loop body.
        const imaging::ColorProfile* profile = decoded->Profile().get();
        switch (c.kept) {
        case Kept::None:
            EXPECT_EQ(profile, nullptr) << c.what;
            break;
        case Kept::Adobe:
            ASSERT_NE(profile, nullptr) << c.what;
            EXPECT_EQ(profile->Icc(), adobe) << c.what;
            break;
        case Kept::NamedSrgb:
            ASSERT_NE(profile, nullptr) << c.what;
            EXPECT_TRUE(profile->IsSrgb() && profile->Icc().empty()) << c.what;
            break;
        case Kept::P3:
            EXPECT_TRUE(imaging::SameProfile(profile, p3.get())) << c.what;
            break;
        case Kept::Gamma:
            EXPECT_TRUE(imaging::SameProfile(profile, gammaOnly.get())) << c.what;
            break;
        case Kept::GammaAndPrimaries:
            EXPECT_TRUE(imaging::SameProfile(profile, gammaAndPrimaries.get())) << c.what;
            break;
        }
    }

    // A cICP whose CRC is wrong is skipped, as libpng skips such chunks.
    std::string reason;
    // WithChunks spoils the first extra chunk, here the cICP. An intact one would outrank the iCCP
    // and give P3, so getting the Adobe bytes back shows that it was dropped.
    const auto skipped =
        imaging::DecodeMemory(WithChunks(*picture, {badCrcCicp, iccp}, true), reason);
    ASSERT_NE(skipped, nullptr) << reason;
    ASSERT_NE(skipped->Profile(), nullptr);
    EXPECT_EQ(skipped->Profile()->Icc(), adobe);
}

TEST(PngChunks, AProfileLargerThanTheWholeFileOpens) {
    // A small icon with an embedded profile: the profile unpacked is larger than the file.
    const auto picture = testsupport::MakeArgb(4, 4, testsupport::PatternPixel);
    const Bytes icc = testsupport::SystemProfile("colord/sRGB.icc");
    const Bytes file = WithChunks(*picture, {testsupport::IccpChunk(icc)});
    // Keeps the premise true: without it the test could pass on a profile that fits within the
    // file's size.
    ASSERT_GT(icc.size(), file.size());
    const auto decoded = testsupport::Decode(file);
    ASSERT_NE(decoded, nullptr);
    ASSERT_NE(decoded->Profile(), nullptr);
    EXPECT_EQ(decoded->Profile()->Icc(), icc);
    EXPECT_EQ(testsupport::Pixels(*decoded), testsupport::Pixels(*picture));
}

// Each case damages a good file in one place and expects no picture together with the exact reason
// text. Byte edits on the joined file leave a wrong CRC, while edits made to a chunk before
// JoinPng get a matching one, so the fault is met further in, by the zlib data or the chunk type.
TEST(PngChunks, DamageToThePictureIsRefusedWithLibpngsReason) {
    const auto picture = testsupport::MakeArgb(40, 30, testsupport::PatternPixel);
    const std::vector<PngChunk> good = PictureChunks(*picture);
    const Bytes file = JoinPng(good);
    // The offset below counts only the signature, IHDR and one chunk's length and type, so it is
    // right only if IDAT comes directly after the header.
    ASSERT_EQ(good.at(1).type, "IDAT");
    const std::size_t idatData = 8 + 25 + 8;

    Bytes idatCrc = file;
    idatCrc[idatData + good[1].data.size()] ^= 0x01; // the data is whole, its CRC is not
    Bytes headerCrc = file;
    // Byte 16 is the first byte of the IHDR data, the top byte of the width. The width would now
    // read 16777256 instead of 40, yet the reason expected is the CRC error.
    headerCrc[8 + 8] ^= 0x01;
    std::vector<PngChunk> badZlib = good;
    // The two header bytes, read as one big-endian number, must divide by 31. After a first byte
    // of 0x78 this gives 0x7802, or 30722, which leaves 1.
    badZlib[1].data[1] = 0x02; // a zlib header whose check fails (the chunk's CRC is right)
    std::vector<PngChunk> badDeflate = good;
    // Deflate reads bits from the low end: the first says this is the last block, and the next
    // two, both set, are the reserved type.
    badDeflate[1].data[2] = 0xFF; // a reserved block type
    std::vector<PngChunk> unknownCritical = good;
    // A capital first letter marks a chunk as critical, so a decoder that does not know it may not
    // skip it.
    unknownCritical.insert(unknownCritical.begin() + 1, PngChunk{"ABCD", {1, 2, 3}});

    struct Case {
        const char* what;
        Bytes bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"cut in half", Bytes(file.begin(), file.begin() + static_cast<long>(file.size() / 2)),
         "damaged PNG: the file ends inside its IDAT chunk"},
        {"CRC error in IDAT", idatCrc, "damaged PNG: IDAT: CRC error"},
        {"CRC error in IHDR", headerCrc, "damaged PNG: IHDR: CRC error"},
        {"broken zlib header", JoinPng(badZlib), "damaged PNG: IDAT: incorrect header check"},
        {"broken deflate data", JoinPng(badDeflate), "damaged PNG: IDAT: invalid block type"},
        {"unknown critical chunk", JoinPng(unknownCritical),
         "damaged PNG: ABCD: unhandled critical chunk"},
    };
    for (const Case& c : cases) {
        // Fresh for every case, so a reason left by an earlier one cannot satisfy the comparison.
        std::string reason;
        EXPECT_EQ(imaging::DecodeMemory(c.bytes, reason), nullptr) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
    }
}

// The zlib stream's own checksum of the pixels is not checked: the chunks' CRCs cover its
// bytes, so a file whose checksum alone is wrong has no damaged byte, and opens as it is.
TEST(PngChunks, AWrongZlibChecksumAloneStillOpensThePicture) {
    const auto picture = testsupport::MakeArgb(40, 30, testsupport::PatternPixel);
    std::vector<PngChunk> chunks = PictureChunks(*picture);
    // Searched from the back because a zlib stream may run over several IDAT chunks, and its
    // checksum sits at the end of the last one.
    const auto lastIdat = std::find_if(chunks.rbegin(), chunks.rend(),
                                       [](const PngChunk& chunk) { return chunk.type == "IDAT"; });
    ASSERT_NE(lastIdat, chunks.rend());
    lastIdat->data.back() ^= 0x5A; // the stream ends with its Adler-32; JoinPng makes the CRC
    std::string reason;
    const auto decoded = imaging::DecodeMemory(JoinPng(chunks), reason);
    ASSERT_NE(decoded, nullptr) << reason;
    EXPECT_EQ(testsupport::Pixels(*decoded), testsupport::Pixels(*picture));
}

TEST(PngChunks, AChunkThatClaimsMoreThanTheFileHasIsRefusedBeforeLibpngReservesIt) {
    const auto picture = testsupport::MakeArgb(8, 8, testsupport::PatternPixel);
    Bytes file = WithChunks(*picture, {{"tEXt", {'a', 0, 'b'}}});
    // The text chunk now claims 60 MB.
    const std::size_t lengthAt = 8 + 25;
    // The text has 3 bytes, so its length field was 00 00 00 03. Setting the top two bytes makes
    // it 0x03930003, or 59965443. A chunk's CRC covers its type and data but not its length, so
    // only the comparison with the file's size can tell.
    file[lengthAt] = 0x03;
    file[lengthAt + 1] = 0x93;
    std::string reason;
    EXPECT_EQ(imaging::DecodeMemory(file, reason), nullptr);
    EXPECT_EQ(reason, "damaged PNG: the file ends inside its tEXt chunk");
}

} // namespace
