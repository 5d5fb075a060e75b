#include "cli/Batch.h"
#include "cli/CliOptions.h"
#include "imaging/BmpFormat.h"
#include "imaging/Codec.h"
#include "imaging/ColorProfile.h"
#include "imaging/Parallel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace mistrand;

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The command line's options for one input and one output.
CliOptions OptionsFor(std::vector<std::string> args, const fs::path& input,
                      const fs::path& output) {
    args.insert(args.end(), {"-o", output.string(), input.string()});
    const CliParse parse = ParseCliArguments(args);
    EXPECT_EQ(parse.error, "");
    return parse.options;
}

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

class StreamedOutput : public ::testing::Test {
protected:
    // Runs the file both ways; the streamed output must be the whole path's, byte for byte,
    // and both must fail alike. Answers whether the file was streamed.
    bool ExpectSameBothWays(const std::vector<std::string>& args, const fs::path& input,
                            const std::string& extension = ".png") {
        const fs::path streamedPath = m_dir.Path() / ("streamed" + extension);
        const fs::path wholePath = m_dir.Path() / ("whole" + extension);
        fs::remove(streamedPath);
        fs::remove(wholePath);
        const FileResult streamed = ProcessFile(OptionsFor(args, input, streamedPath), 0, true);
        const FileResult whole = ProcessFile(OptionsFor(args, input, wholePath), 0, false);
        EXPECT_FALSE(whole.streamed);
        EXPECT_EQ(streamed.error, whole.error) << input.filename();
        EXPECT_EQ(fs::exists(streamedPath), fs::exists(wholePath)) << input.filename();
        if (fs::exists(wholePath)) {
            EXPECT_TRUE(ReadAll(streamedPath) == ReadAll(wholePath))
                << input.filename() << (streamed.streamed ? " (streamed)" : "");
        }
        return streamed.streamed;
    }
    testsupport::TempDir m_dir;
};

// The option sets both paths are compared in: the defaults; a narrow band with margins and
// a part-transparent colour; a crop by negative margins with an opaque colour (an opaque
// output, written without alpha); keep-alpha with the profile dropped; and the ellipse.
const std::vector<std::vector<std::string>> kOptionSets = {
    {},
    {"-w", "7", "--margins", "5,9,3,12", "-c", "#80336699"},
    {"-w", "3", "-m", "-2", "-c", "#FF204060"},
    {"--keep-alpha", "--strip-profile", "-w", "1000"},
    {"-s", "ellipse", "-m", "4", "-c", "#FF102030"},
};

TEST_F(StreamedOutput, WritesTheWholePathsBytesOverTheSuite) {
    const auto data = testsupport::TestDataDir();
    if (!data || !fs::is_directory(*data / "pngsuite" / "png")) {
        GTEST_SKIP() << "PngSuite not found beside the repository";
    }
    int streamed = 0;
    for (const auto& args : kOptionSets) {
        for (const auto& entry : fs::directory_iterator(*data / "pngsuite" / "png")) {
            streamed += ExpectSameBothWays(args, entry.path()) ? 1 : 0;
            streamed += ExpectSameBothWays(args, entry.path(), ".jpg") ? 1 : 0;
        }
    }
    // Interlaced and damaged files, and keep-alpha on pictures that can be transparent,
    // take the whole path; the rest stream.
    EXPECT_GT(streamed, 200);
}

// The same over JPEGs: camera photos without orientation, upright and turned (which takes
// the whole path), and one of our own.
TEST_F(StreamedOutput, WritesTheWholePathsBytesForJpegs) {
    std::vector<fs::path> inputs;
    if (const auto data = testsupport::TestDataDir()) {
        for (const char* name :
             {"Landscape_0.jpg", "Landscape_1.jpg", "Landscape_3.jpg", "Landscape_6.jpg"}) {
            if (fs::exists(*data / "exif-orientation" / name)) {
                inputs.push_back(*data / "exif-orientation" / name);
            }
        }
    }
    const auto picture = testsupport::MakeArgb(333, 517, testsupport::PatternPixel);
    const fs::path made = m_dir.Path() / "made.jpg";
    WriteFile(made, imaging::EncodeToMemory(imaging::BitmapRows(*picture, true), "image/jpeg")
                        .value_or(std::vector<std::uint8_t>{}));
    inputs.push_back(made);
    int streamed = 0;
    for (const auto& args : kOptionSets) {
        for (const fs::path& input : inputs) {
            streamed += ExpectSameBothWays(args, input) ? 1 : 0;
            // JPEG output, also at another quality; a transparent result fails alike.
            streamed += ExpectSameBothWays(args, input, ".jpg") ? 1 : 0;
            std::vector<std::string> lower = args;
            lower.insert(lower.end(), {"-Q", "75"});
            streamed += ExpectSameBothWays(lower, input, ".jpg") ? 1 : 0;
        }
    }
    EXPECT_GE(streamed, static_cast<int>(kOptionSets.size()) * 3);
}

// TIFFs in strips stream too, of several layouts; tiled and turned ones take the whole path.
TEST_F(StreamedOutput, WritesTheWholePathsBytesForTiffs) {
    const testsupport::TiffLayout layouts[] = {
        {"rgb-lzw", 3, 8, 2, 5},
        {"rgba-straight", 4, 8, 2, 5, 2},
        {"grey16", 1, 16, 1, 8},
        {"planes", 3, 8, 2, 5, 0, 2},
        {"tiled", 3, 8, 2, 5, 0, 1, 8, 0, true},
        {"turned", 3, 8, 2, 5, 0, 1, 8, 6},
    };
    int streamed = 0;
    for (const testsupport::TiffLayout& layout : layouts) {
        const fs::path input = m_dir.Path() / "in.tif";
        testsupport::MakeTiff(input, 301, 203, layout);
        for (const auto& args : kOptionSets) {
            streamed += ExpectSameBothWays(args, input) ? 1 : 0;
            streamed += ExpectSameBothWays(args, input, ".jpg") ? 1 : 0;
        }
    }
    EXPECT_GE(streamed, 4 * static_cast<int>(kOptionSets.size()));
}

// The BMP turned into one stored from the top: a negative height, the rows in reverse.
std::vector<std::uint8_t> TopDownBmp(std::vector<std::uint8_t> bmp, int width, int height) {
    constexpr std::size_t kHeaders = imaging::bmp::kFileHeaderSize + imaging::bmp::kInfoHeaderSize;
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    std::vector<std::uint8_t> turned = bmp;
    for (int y = 0; y < height; ++y) {
        std::copy_n(bmp.begin() + static_cast<std::ptrdiff_t>(kHeaders + stride * y), stride,
                    turned.begin() +
                        static_cast<std::ptrdiff_t>(kHeaders + stride * (height - 1 - y)));
    }
    const std::uint32_t negative = static_cast<std::uint32_t>(-height);
    for (int i = 0; i < 4; ++i) {
        turned[imaging::bmp::kFileHeaderSize + imaging::bmp::kHeightField + i] =
            static_cast<std::uint8_t>(negative >> (8 * i));
    }
    return turned;
}

// A 32-bit BMP whose 108-byte header has an alpha mask: its rows carry straight alpha.
std::vector<std::uint8_t> AlphaBmp(const imaging::Bitmap& picture) {
    namespace bmp = imaging::bmp;
    const std::size_t bitsAt = bmp::kFileHeaderSize + bmp::kV4HeaderSize;
    std::vector<std::uint8_t> file(bitsAt + static_cast<std::size_t>(picture.Width()) * 4 *
                                                static_cast<std::size_t>(picture.Height()));
    const auto put = [&file](std::size_t at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    };
    file[0] = 'B';
    file[1] = 'M';
    put(bmp::kFileSizeField, static_cast<std::uint32_t>(file.size()), 4);
    put(bmp::kBitsOffsetField, static_cast<std::uint32_t>(bitsAt), 4);
    const std::size_t info = bmp::kFileHeaderSize;
    put(info, bmp::kV4HeaderSize, 4);
    put(info + bmp::kWidthField, static_cast<std::uint32_t>(picture.Width()), 4);
    put(info + bmp::kHeightField, static_cast<std::uint32_t>(picture.Height()), 4);
    put(info + bmp::kPlanesField, 1, 2);
    put(info + bmp::kBitCountField, 32, 2);
    put(info + bmp::kCompressionField, bmp::kBitfields, 4);
    put(info + bmp::kMasksField, 0x00FF0000u, 4);
    put(info + bmp::kMasksField + 4, 0x0000FF00u, 4);
    put(info + bmp::kMasksField + 8, 0x000000FFu, 4);
    put(info + bmp::kAlphaMaskField, 0xFF000000u, 4);
    for (int y = 0; y < picture.Height(); ++y) {
        const std::uint8_t* row = picture.Row(picture.Height() - 1 - y); // from the bottom
        std::copy_n(row, static_cast<std::size_t>(picture.Width()) * 4,
                    file.begin() + static_cast<std::ptrdiff_t>(
                                       bitsAt + static_cast<std::size_t>(y) * picture.Width() * 4));
    }
    return file;
}

// BMPs stream when their rows are stored uncompressed, from the bottom up or from the top,
// and BMP outputs are written a band at a time from the end of the file; RLE files and the
// suite's bad files take the whole path, and fail alike.
TEST_F(StreamedOutput, WritesTheWholePathsBytesForBmps) {
    std::vector<fs::path> inputs;
    if (const auto data = testsupport::TestDataDir()) {
        for (const char* folder : {"g", "b"}) {
            const fs::path suite = *data / "bmpsuite" / folder;
            if (fs::is_directory(suite)) {
                for (const auto& entry : fs::directory_iterator(suite)) {
                    inputs.push_back(entry.path());
                }
            }
        }
    }
    // Larger than one read of rows, stored both ways, and one with alpha.
    const int width = 700;
    const int height = 900;
    const auto picture = testsupport::MakeArgb(width, height, testsupport::PatternPixel);
    const std::vector<std::uint8_t> bottomUp =
        imaging::EncodeToMemory(imaging::BitmapRows(*picture, true), "image/bmp")
            .value_or(std::vector<std::uint8_t>{});
    ASSERT_FALSE(bottomUp.empty());
    const auto clear = testsupport::MakeArgb(301, 203, [](int x, int y) {
        return static_cast<std::uint32_t>((x * 3 + y) & 0xFF) << 24 | 0x336699u;
    });
    const std::pair<const char*, std::vector<std::uint8_t>> made[] = {
        {"bottom-up.bmp", bottomUp},
        {"top-down.bmp", TopDownBmp(bottomUp, width, height)},
        {"alpha.bmp", AlphaBmp(*clear)},
    };
    for (const auto& [name, bytes] : made) {
        WriteFile(m_dir.Path() / name, bytes);
        inputs.push_back(m_dir.Path() / name);
    }
    int streamed = 0;
    for (const auto& args : kOptionSets) {
        for (const fs::path& input : inputs) {
            for (const char* extension : {".png", ".jpg", ".bmp"}) {
                streamed += ExpectSameBothWays(args, input, extension) ? 1 : 0;
            }
        }
    }
    EXPECT_GT(streamed, 200);
}

// Pictures tall enough for the writer to take their rows in many rounds, one of them tagged
// with a wide-gamut profile (the edge colour is converted into it), one with alpha.
TEST_F(StreamedOutput, WritesTheWholePathsBytesForLargerPictures) {
    imaging::SetWorkerCount(1);
    const auto opaque = testsupport::MakeArgb(523, 2100, [](int x, int y) {
        return 0xFF000000u | static_cast<std::uint32_t>((x * 7 + y * 3) & 0xFF) << 16 |
               static_cast<std::uint32_t>((x ^ y) & 0xFF) << 8 |
               static_cast<std::uint32_t>((x * y / 7) & 0xFF);
    });
    opaque->SetProfile(
        imaging::ColorProfile::FromIcc(testsupport::DisplayP3Profile(), imaging::ColorModel::Rgb));
    const auto clear = testsupport::MakeArgb(300, 1500, [](int x, int y) {
        return static_cast<std::uint32_t>((x + y) & 0xFF) << 24 | 0x336699u;
    });
    const fs::path tagged = m_dir.Path() / "tagged.png";
    const fs::path alpha = m_dir.Path() / "alpha.png";
    WriteFile(tagged, testsupport::PngBytes(imaging::BitmapRows(*opaque, true)));
    WriteFile(alpha, testsupport::PngBytes(imaging::BitmapRows(*clear)));
    for (const auto& args : kOptionSets) {
        EXPECT_TRUE(ExpectSameBothWays(args, tagged));
        ExpectSameBothWays(args, tagged, ".jpg");
        ExpectSameBothWays(args, tagged, ".bmp");
        ExpectSameBothWays(args, alpha);
    }
    imaging::SetWorkerCount(0);
}

// A PNG that its eXIf chunk turns, before or after the image data, is turned as the whole
// path turns it (it takes that path); one whose orientation is upright streams.
TEST_F(StreamedOutput, APngTurnedByItsOrientationComesOutTurned) {
    for (const bool after : {false, true}) {
        for (const int orientation : {1, 6}) {
            const fs::path input = m_dir.Path() / "oriented.png";
            WriteFile(input, testsupport::PngWithExifOrientation(orientation, after));
            EXPECT_EQ(ExpectSameBothWays({"-w", "1"}, input), orientation == 1)
                << orientation << (after ? " after" : " before");
        }
    }
}

// A file cut short in its image data is found out on the way: nothing of it is left, and the
// message is the one the whole path gives.
TEST_F(StreamedOutput, ADamagedFileLeavesNothingAndIsReportedAsTheWholePathReportsIt) {
    const auto picture = testsupport::MakeArgb(200, 400, testsupport::PatternPixel);
    std::vector<std::uint8_t> file = testsupport::PngBytes(imaging::BitmapRows(*picture));
    file.resize(file.size() / 2);
    const fs::path cut = m_dir.Path() / "cut.png";
    WriteFile(cut, file);
    ExpectSameBothWays({}, cut);
    // Cut where only rows the output leaves out by its margins are missing: the whole path
    // refuses the file, so the streamed one must not write it either.
    file = testsupport::PngBytes(imaging::BitmapRows(*picture));
    file.resize(file.size() - 40);
    WriteFile(cut, file);
    ExpectSameBothWays({"-m", "-30"}, cut);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_dir.Path())) {
        ++files;
    }
    EXPECT_EQ(files, 1u) << "only the input is left";
}

} // namespace
