// A TIFF read a strip at a time gives the whole decode's rows.

#include "imaging/ByteStream.h"
#include "imaging/CodecBackends.h"
#include "imaging/ColorProfile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <string>

using namespace mistrand;
using imaging::detail::TiffRowReader;

namespace {

namespace fs = std::filesystem;

enum class Streamed { Same, Refused, Differs };

// Reads the file both ways; rows, size, profile and alpha must agree where it streams.
Streamed Compare(const std::vector<std::uint8_t>& file, std::string& detail) {
    std::string reason;
    const auto whole = imaging::DecodeMemory(file, reason);
    TiffRowReader reader(std::make_unique<imaging::MemoryByteStream>(file));
    if (!reader.Start(reason)) {
        return Streamed::Refused;
    }
    if (whole == nullptr) {
        // Refused whole: the reader must fail on a row.
        std::vector<std::uint8_t> row(static_cast<std::size_t>(reader.Width()) * 4);
        for (int y = 0; y < reader.Height(); ++y) {
            if (!reader.ReadRow(row.data(), reason)) {
                return Streamed::Same;
            }
        }
        detail = "read whole it is refused, row by row it is not";
        return Streamed::Differs;
    }
    if (reader.Width() != whole->Width() || reader.Height() != whole->Height()) {
        detail = "size";
        return Streamed::Differs;
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(reader.Width()) * 4);
    for (int y = 0; y < reader.Height(); ++y) {
        if (!reader.ReadRow(row.data(), reason) ||
            std::memcmp(row.data(), whole->Row(y), row.size()) != 0) {
            detail = "row " + std::to_string(y) + " " + reason;
            return Streamed::Differs;
        }
        // A file that cannot be transparent gives opaque pixels only.
        for (std::size_t x = 3; x < row.size() && !reader.MayHaveAlpha(); x += 4) {
            if (row[x] != 255) {
                detail = "alpha in row " + std::to_string(y);
                return Streamed::Differs;
            }
        }
    }
    const bool sameProfile =
        (reader.Profile() == nullptr) == (whole->Profile() == nullptr) &&
        (reader.Profile() == nullptr || *reader.Profile() == *whole->Profile());
    const bool upright = !whole->ExifOrientation() || *whole->ExifOrientation() == 1;
    if (!sameProfile || reader.IsUpright() != upright) {
        detail = sameProfile ? "orientation" : "profile";
        return Streamed::Differs;
    }
    return Streamed::Same;
}

// Compressions, sample layouts, depths, alpha of both kinds, separate planes, strips of one
// row up to the whole picture, and odd sizes: every row the whole decode's.
TEST(TiffRowReader, RowsAreTheWholeDecodes) {
    const testsupport::TiffLayout layouts[] = {
        {"rgb"},
        {"rgb-lzw", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW},
        {"rgb-deflate", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE},
        {"rgb-packbits", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS},
        {"rgb-jpeg", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_JPEG, 0, PLANARCONFIG_CONTIG, 16},
        {"rgb16", 3, 16, PHOTOMETRIC_RGB, COMPRESSION_LZW},
        {"grey", 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
        {"white-is-zero", 1, 8, PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW},
        {"rgba-straight", 4, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, EXTRASAMPLE_UNASSALPHA},
        {"rgba16-straight", 4, 16, PHOTOMETRIC_RGB, COMPRESSION_NONE, EXTRASAMPLE_UNASSALPHA},
        {"rgba-premultiplied", 4, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, EXTRASAMPLE_ASSOCALPHA},
        {"cmyk", 4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW},
        {"planes", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, 0, PLANARCONFIG_SEPARATE},
        {"strips-of-1", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, 0, PLANARCONFIG_CONTIG, 1},
        {"strips-of-37", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, 0, PLANARCONFIG_CONTIG, 37},
        {"one-strip", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, 0, PLANARCONFIG_CONTIG, 100000},
    };
    const testsupport::TempDir dir;
    for (const testsupport::TiffLayout& layout : layouts) {
        for (const auto& [w, h] :
             {std::pair{61, 45}, std::pair{1, 9}, std::pair{9, 1}, std::pair{300, 130}}) {
            const auto file = testsupport::MakeTiff(dir.Path() / "t.tif", w, h, layout);
            std::string detail;
            EXPECT_EQ(Compare(file, detail), Streamed::Same)
                << layout.name << " " << w << "x" << h << ": " << detail;
        }
    }
}

// Tiled files and strips too long to read in parts are left to the whole decode; a turned
// file says so; a file cut in its pixels fails on a row as the whole decode refuses it.
TEST(TiffRowReader, RefusesWhatItCannotReadInOrderAndFailsWhereTheWholeDecodeFails) {
    const testsupport::TempDir dir;
    testsupport::TiffLayout tiled{"tiled"};
    tiled.tiled = true;
    std::string detail;
    EXPECT_EQ(Compare(testsupport::MakeTiff(dir.Path() / "a.tif", 40, 40, tiled), detail),
              Streamed::Refused);
    testsupport::TiffLayout longStrips{
        "long", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, 0, PLANARCONFIG_CONTIG, 2000};
    EXPECT_EQ(Compare(testsupport::MakeTiff(dir.Path() / "b.tif", 20, 3000, longStrips), detail),
              Streamed::Refused);
    for (const std::uint16_t orientation :
         {ORIENTATION_TOPLEFT, ORIENTATION_BOTRIGHT, ORIENTATION_LEFTTOP, ORIENTATION_TOPRIGHT}) {
        testsupport::TiffLayout turned{"turned"};
        turned.orientation = orientation;
        EXPECT_EQ(Compare(testsupport::MakeTiff(dir.Path() / "c.tif", 30, 20, turned), detail),
                  Streamed::Same)
            << orientation << ": " << detail;
    }
    testsupport::TiffLayout compressed{"cut", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW};
    std::vector<std::uint8_t> file =
        testsupport::MakeTiff(dir.Path() / "d.tif", 200, 200, compressed);
    // The strips come first, the directory last: damage in the middle of the pixels.
    for (std::size_t i = file.size() / 3; i < file.size() / 3 + 64; ++i) {
        file[i] = static_cast<std::uint8_t>(file[i] ^ 0x5A);
    }
    EXPECT_EQ(Compare(file, detail), Streamed::Same) << detail;
}

} // namespace
