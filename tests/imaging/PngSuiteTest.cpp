/*
 * Decodes the PNGs of the suite's png folder and compares the pixels with number arrays kept
 * beside it in the json folder. SuiteDir finds the suite or makes a test skip, SuiteFiles lists
 * it, and a leading "x" in the name sends a file to the refusal test instead of the pixel test.
 * Bit depth, colour type and tRNS are read from the raw bytes, not asked of the decoder, so a
 * decoder's mistake cannot loosen the tolerance or the opacity check.
 */
#include "imaging/Codec.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

using namespace mistrand;

namespace {

namespace fs = std::filesystem;

// The expected pixels: a flat JSON array [r, g, b, a, ...], rows from the top.
std::vector<int> ReadNumbers(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<int> numbers;
    const std::string s = text.str();
    for (std::size_t i = 0; i < s.size();) {
        // Everything but digits is skipped, so brackets and commas need no parsing, a minus sign
        // would be lost and an unreadable file gives an empty list. stoi sets end relative to the
        // substring, hence i += end: in "[12, 0]" the 12 starts at 1, end becomes 2 and the scan
        // goes on at the comma.
        if (std::isdigit(static_cast<unsigned char>(s[i]))) {
            std::size_t end = i;
            numbers.push_back(std::stoi(s.substr(i), &end));
            i += end;
        } else {
            ++i;
        }
    }
    return numbers;
}

int BitDepth(const fs::path& png) {
    std::ifstream in(png, std::ios::binary);
    char header[25] = {};
    // The depth follows 8 signature bytes, the chunk's length and type, and width and height: 8 +
    // 4 + 4 + 4 + 4 = 24. A shorter file leaves the zero there.
    in.read(header, sizeof header);
    return static_cast<unsigned char>(header[24]); // IHDR bit depth
}

std::optional<fs::path> SuiteDir() {
    const auto data = testsupport::TestDataDir();
    if (!data || !fs::is_directory(*data / "pngsuite" / "png")) {
        return std::nullopt;
    }
    return *data / "pngsuite";
}

std::vector<fs::path> SuiteFiles(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir / "png")) {
        if (entry.path().extension() == ".png") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(PngSuite, ValidImagesDecodeToTheirPixels) {
    const auto dir = SuiteDir();
    if (!dir) {
        GTEST_SKIP() << "PngSuite not found beside the repository (shared/testdata/pngsuite)";
    }
    int checked = 0;
    for (const fs::path& file : SuiteFiles(*dir)) {
        const std::string stem = file.stem().string();
        if (stem[0] == 'x') {
            continue;
        }
        // 16-bit images are compared with their 8-bit reduction, where rounding may differ
        // by one: the _to8 file where there is one, else the 16-bit samples scaled here.
        const bool sixteenBit = BitDepth(file) == 16;
        fs::path expectedPath = *dir / "json" / (stem + "_to8.json");
        const bool reduced = fs::exists(expectedPath);
        if (!reduced) {
            expectedPath = *dir / "json" / (stem + ".json");
        }
        ASSERT_TRUE(fs::exists(expectedPath)) << stem;
        std::vector<int> expected = ReadNumbers(expectedPath);
        if (sixteenBit && !reduced) {
            for (int& v : expected) {
                // Scales with rounding: 65535 becomes 255, and 32768 becomes (8355840 + 32767) /
                // 65535 = 128. The largest product, 16711425, fits an int.
                v = (v * 255 + 32767) / 65535;
            }
        }
        const int tolerance = sixteenBit ? 1 : 0;
        const auto bitmap = testsupport::DecodeFile(file);
        ASSERT_NE(bitmap, nullptr) << stem;
        // A picture said to be opaque without looking must be; a file with an alpha channel
        // or a transparent colour is never said to be (colour types 4 and 6, tRNS in "t").
        bool anyTransparent = false;
        for (std::size_t i = 3; i < expected.size(); i += 4) {
            anyTransparent |= expected[i] != 255;
        }
        EXPECT_FALSE(bitmap->KnownOpaque() && anyTransparent) << stem;
        const std::vector<std::uint8_t> bytes = testsupport::ReadFileBytes(file);
        const std::string text(bytes.begin(), bytes.end());
        // Byte 25 is the colour type, whose bit 4 means an alpha channel. Palette files (type 3)
        // lack that bit and count only through tRNS.
        const bool alphaInFile = (bytes.at(25) & 4) != 0 || text.find("tRNS") != std::string::npos;
        EXPECT_EQ(bitmap->KnownOpaque(), !alphaInFile) << stem;
        // Must hold before the loops below, which index expected by the bitmap's size.
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(bitmap->Width()) * bitmap->Height() * 4)
            << stem;
        int mismatches = 0;
        for (int y = 0; y < bitmap->Height(); ++y) {
            for (int x = 0; x < bitmap->Width(); ++x) {
                const std::uint32_t p = *bitmap->GetPixel(x, y);
                const int got[4] = {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF),
                                    int(p >> 24)};
                const std::size_t at = (static_cast<std::size_t>(y) * bitmap->Width() + x) * 4;
                for (int c = 0; c < 4; ++c) {
                    // The counter moves only on a real mismatch, so a file reports its first three
                    // and stays quiet about the rest.
                    if (std::abs(got[c] - expected[at + c]) > tolerance && mismatches++ < 3) {
                        ADD_FAILURE() << stem << " pixel (" << x << ", " << y << ") channel " << c
                                      << ": " << got[c] << " != " << expected[at + c];
                    }
                }
            }
        }
        ++checked;
    }
    // Keeps an empty folder from passing as a success.
    EXPECT_GT(checked, 0);
}

TEST(PngSuite, CorruptImagesAreRefused) {
    const auto dir = SuiteDir();
    if (!dir) {
        GTEST_SKIP() << "PngSuite not found beside the repository (shared/testdata/pngsuite)";
    }
    for (const fs::path& file : SuiteFiles(*dir)) {
        if (file.stem().string()[0] == 'x') {
            EXPECT_EQ(testsupport::DecodeFile(file), nullptr) << file.filename();
        }
    }
}

} // namespace
