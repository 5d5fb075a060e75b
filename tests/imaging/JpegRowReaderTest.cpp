#include "imaging/Bitmap.h"
#include "imaging/CodecBackends.h"
#include "imaging/ColorProfile.h"
#include "imaging/JpegFiles.h"
#include "imaging/RowWindow.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace mistrand;
using imaging::detail::DecodeJpeg;
using imaging::detail::JpegRowReader;
using testsupport::JpegLayout;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::unique_ptr<JpegRowReader> ReaderOf(const Bytes& file) {
    return std::make_unique<JpegRowReader>(std::make_unique<imaging::MemoryByteStream>(file));
}

// Every row into `pixels`; false as soon as one fails, with its reason.
bool ReadAll(JpegRowReader& reader, Bytes& pixels, std::string& reason) {
    const std::size_t rowBytes = static_cast<std::size_t>(reader.Width()) * 4;
    pixels.assign(rowBytes * static_cast<std::size_t>(reader.Height()), 0);
    for (int y = 0; y < reader.Height(); ++y) {
        if (!reader.ReadRow(pixels.data() + rowBytes * static_cast<std::size_t>(y), reason)) {
            return false;
        }
    }
    return true;
}

enum class Streamed {
    Same,      // the whole decode's rows
    LeftWhole, // not started, for the whole decode to read
    Refused,   // not started, and the whole decode refuses it too
    Failed,    // failed on a row, as the whole decode refuses it
};

// Reads `file` by rows and checks it against the whole decode: where that decodes, the
// reader either refuses to start (the file is then read whole) or gives its size, profile
// and every row; where it refuses, the reader refuses or fails on a row.
Streamed CompareWithWholeDecode(const Bytes& file, const std::string& label) {
    std::string wholeReason;
    const auto whole = DecodeJpeg(file, wholeReason);
    auto reader = ReaderOf(file);
    std::string reason;
    if (!reader->Start(reason)) {
        EXPECT_FALSE(reason.empty()) << label;
        return whole != nullptr ? Streamed::LeftWhole : Streamed::Refused;
    }
    Bytes pixels;
    const bool read = ReadAll(*reader, pixels, reason);
    if (whole == nullptr) {
        EXPECT_FALSE(read) << label << ": the whole decode refuses it (" << wholeReason << ")";
        EXPECT_FALSE(reason.empty()) << label;
        return Streamed::Failed;
    }
    EXPECT_TRUE(read) << label << ": " << reason;
    if (!read) {
        return Streamed::Failed;
    }
    EXPECT_EQ(reader->Width(), whole->Width()) << label;
    EXPECT_EQ(reader->Height(), whole->Height()) << label;
    EXPECT_FALSE(reader->MayHaveAlpha()) << label;
    const std::size_t rowBytes = static_cast<std::size_t>(whole->Width()) * 4;
    for (int y = 0; y < whole->Height(); ++y) {
        if (std::memcmp(pixels.data() + rowBytes * static_cast<std::size_t>(y), whole->Row(y),
                        rowBytes) != 0) {
            ADD_FAILURE() << label << ": row " << y << " differs";
            break;
        }
    }
    EXPECT_FALSE(reader->ReadRow(pixels.data(), reason)) << label << ": a row past the last one";
    EXPECT_EQ(reader->Profile() == nullptr, whole->Profile() == nullptr) << label;
    if (reader->Profile() != nullptr && whole->Profile() != nullptr) {
        EXPECT_TRUE(*reader->Profile() == *whole->Profile()) << label;
    }
    return Streamed::Same;
}

// Texture that gives the entropy coder real work: smooth gradients, edges and noise.
std::uint8_t Texture(int x, int y, int channel) {
    const unsigned noise = (static_cast<unsigned>(x) * 2654435761U ^
                            static_cast<unsigned>(y) * 40503U ^ static_cast<unsigned>(channel)) >>
                           27;
    const int edge = ((x / 5 + y / 3) % 2) * 60;
    return static_cast<std::uint8_t>((x * 3 + y * (channel + 1) + edge + noise * 4) & 0xFF);
}

Bytes Generated(int w, int h, const JpegLayout& layout) {
    return testsupport::MakeJpeg(w, h, layout, Texture);
}

std::vector<fs::path> ExifCorpus() {
    std::vector<fs::path> files;
    const auto data = testsupport::TestDataDir();
    if (!data || !fs::is_directory(*data / "exif-orientation")) {
        return files;
    }
    for (const auto& entry : fs::directory_iterator(*data / "exif-orientation")) {
        if (entry.path().extension() == ".jpg") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The corpus' files say their orientation in their names: Landscape_6.jpg carries 6.
int NamedOrientation(const fs::path& path) {
    const std::string stem = path.stem().string();
    return std::atoi(stem.substr(stem.rfind('_') + 1).c_str());
}

TEST(JpegRowReader, RowsAreTheWholeDecodesOverTheExifCorpus) {
    const std::vector<fs::path> files = ExifCorpus();
    if (files.empty()) {
        GTEST_SKIP() << "EXIF corpus not found beside the repository";
    }
    for (const fs::path& path : files) {
        const Bytes file = testsupport::ReadFileBytes(path);
        EXPECT_EQ(CompareWithWholeDecode(file, path.filename().string()), Streamed::Same);
        auto reader = ReaderOf(file);
        std::string reason;
        ASSERT_TRUE(reader->Start(reason)) << path.filename() << ": " << reason;
        // 0 is no orientation at all, 1 the stored picture upright.
        const int orientation = NamedOrientation(path);
        EXPECT_EQ(reader->IsUpright(), orientation <= 1) << path.filename();
    }
}

struct LayoutCase {
    const char* name;
    JpegLayout layout;
};

std::vector<LayoutCase> StreamableLayouts() {
    JpegLayout h2v1;
    h2v1.lumaH = 2;
    h2v1.lumaV = 1;
    JpegLayout h1v2;
    h1v2.lumaH = 1;
    h1v2.lumaV = 2;
    JpegLayout full;
    full.fullChroma = true;
    JpegLayout gray{JCS_GRAYSCALE, 1};
    JpegLayout cmyk{JCS_CMYK, 4};
    JpegLayout ycck{JCS_CMYK, 4};
    ycck.stored = JCS_YCCK;
    JpegLayout cmykProfile{JCS_CMYK, 4};
    cmykProfile.icc = testsupport::SystemProfile("ghostscript/default_cmyk.icc");
    JpegLayout adobeRgb;
    adobeRgb.icc = testsupport::SystemProfile("colord/AdobeRGB1998.icc");
    JpegLayout restartEveryRow;
    restartEveryRow.restartRows = 1;
    JpegLayout restartFull;
    restartFull.restartRows = 2;
    restartFull.fullChroma = true;
    JpegLayout rgbStored;
    rgbStored.stored = JCS_RGB;
    JpegLayout low;
    low.quality = 10;
    return {
        {"4:2:0", JpegLayout{}},
        {"4:2:2", h2v1},
        {"4:4:0", h1v2},
        {"4:4:4", full},
        {"gray", gray},
        {"cmyk", cmyk},
        {"ycck", ycck},
        {"cmyk with profile", cmykProfile},
        {"adobe rgb", adobeRgb},
        {"restart every row", restartEveryRow},
        {"restart 4:4:4", restartFull},
        {"stored rgb", rgbStored},
        {"quality 10", low},
    };
}

// Sizes that are and are not multiples of the MCU, one pixel wide or high, and one large
// enough that the file comes in many pieces.
constexpr struct {
    int w, h;
} kSizes[] = {{1, 1}, {1, 37}, {37, 1}, {17, 9}, {64, 48}, {333, 77}, {1200, 700}};

TEST(JpegRowReader, RowsAreTheWholeDecodesOverLayoutsAndSizes) {
    for (const LayoutCase& c : StreamableLayouts()) {
        for (const auto size : kSizes) {
            const std::string label =
                std::string(c.name) + " " + std::to_string(size.w) + "x" + std::to_string(size.h);
            EXPECT_EQ(CompareWithWholeDecode(Generated(size.w, size.h, c.layout), label),
                      Streamed::Same)
                << label;
        }
    }
}

TEST(JpegRowReader, OurOwnFilesComeOutAsTheWholeDecodes) {
    const auto bitmap = testsupport::MakeArgb(301, 203, [](int x, int y) {
        return 0xFF000000U | static_cast<std::uint32_t>(Texture(x, y, 0)) << 16 |
               static_cast<std::uint32_t>(Texture(x, y, 1)) << 8 | Texture(x, y, 2);
    });
    Bytes file;
    ASSERT_TRUE(imaging::detail::EncodeJpegRows(
        imaging::BitmapRows(*bitmap, true), [&](std::span<const std::uint8_t> part) {
            file.insert(file.end(), part.begin(), part.end());
            return true;
        }));
    EXPECT_EQ(CompareWithWholeDecode(file, "ours"), Streamed::Same);
}

// Files whose rows only come out after the whole picture's coefficients are in are left to
// the whole decode.
TEST(JpegRowReader, RefusesFilesOfSeveralScansAndArithmeticCoding) {
    JpegLayout progressive;
    progressive.progressive = true;
    JpegLayout arithmetic;
    arithmetic.arithmetic = true;
    JpegLayout perComponent;
    perComponent.scanPerComponent = true;
    JpegLayout grayProgressive{JCS_GRAYSCALE, 1};
    grayProgressive.progressive = true;
    const LayoutCase cases[] = {{"progressive", progressive},
                                {"arithmetic", arithmetic},
                                {"scan per component", perComponent},
                                {"gray progressive", grayProgressive}};
    for (const LayoutCase& c : cases) {
        const Bytes file = Generated(40, 30, c.layout);
        EXPECT_EQ(CompareWithWholeDecode(file, c.name), Streamed::LeftWhole) << c.name;
        auto reader = ReaderOf(file);
        std::string reason;
        reader->Start(reason);
        Bytes row(40 * 4);
        EXPECT_FALSE(reader->ReadRow(row.data(), reason)) << c.name;
    }
}

// Where the bytes before the first scan begin.
std::size_t FirstScanData(const Bytes& file) {
    for (std::size_t at = 2; at + 4 < file.size();) {
        const int marker = file[at + 1];
        const std::size_t length = std::size_t{file[at + 2]} << 8 | file[at + 3];
        at += 2 + length;
        if (marker == 0xDA) {
            return at;
        }
    }
    return file.size();
}

// Cut anywhere, the reader fails exactly where the whole decode refuses the file, and never
// hands out a last row the file does not hold; with or without restart markers, whose
// resynchronisation the whole decode treats as damage too.
TEST(JpegRowReader, ACutFileFailsWhereverItIsCut) {
    JpegLayout restart;
    restart.restartRows = 1;
    for (const JpegLayout& layout : {JpegLayout{}, restart}) {
        const Bytes file = Generated(48, 40, layout);
        int failed = 0;
        for (std::size_t size = 0; size < file.size(); ++size) {
            const Bytes cut(file.begin(), file.begin() + static_cast<long>(size));
            const Streamed outcome = CompareWithWholeDecode(cut, "cut at " + std::to_string(size));
            EXPECT_TRUE(outcome == Streamed::Refused || outcome == Streamed::Failed)
                << "cut at " << size;
            failed += outcome == Streamed::Failed ? 1 : 0;
        }
        // Most cuts lie in the entropy-coded data, after the reader has started.
        EXPECT_GT(failed, static_cast<int>(file.size() - FirstScanData(file)) / 2);
    }
}

// Damage in the entropy-coded data, and markers and bytes after it: each file the whole
// decode refuses fails on a row, each it takes gives its rows.
TEST(JpegRowReader, DamageFailsWhereTheWholeDecodeRefuses) {
    JpegLayout restart;
    restart.restartRows = 1;
    for (const JpegLayout& layout : {JpegLayout{}, restart}) {
        const Bytes file = Generated(64, 48, layout);
        const std::size_t data = FirstScanData(file);
        int outcomes[4] = {};
        for (std::size_t at = data; at < file.size(); at += 7) {
            for (const std::uint8_t value : {std::uint8_t{0xFF}, std::uint8_t{0x00},
                                             static_cast<std::uint8_t>(file[at] ^ 0x10)}) {
                Bytes damaged = file;
                damaged[at] = value;
                ++outcomes[static_cast<int>(CompareWithWholeDecode(
                    damaged, "byte " + std::to_string(at) + " set to " + std::to_string(value)))];
            }
        }
        // Some damage decodes into other pixels, some is refused; none stops the start.
        EXPECT_GT(outcomes[static_cast<int>(Streamed::Same)], 0);
        EXPECT_GT(outcomes[static_cast<int>(Streamed::Failed)], 0);
        EXPECT_EQ(outcomes[static_cast<int>(Streamed::Refused)], 0);
        EXPECT_EQ(outcomes[static_cast<int>(Streamed::LeftWhole)], 0);
        const auto withTail = [&](const Bytes& tail) {
            Bytes out(file.begin(), file.end() - 2);
            out.insert(out.end(), tail.begin(), tail.end());
            return out;
        };
        const struct {
            const char* name;
            Bytes file;
            Streamed expected;
        } tails[] = {
            {"no end marker", withTail({}), Streamed::Failed},
            {"garbage after the end", withTail({0xFF, 0xD9, 'j', 'u', 'n', 'k'}), Streamed::Same},
            {"comment before the end", withTail({0xFF, 0xFE, 0, 5, 'a', 'b', 'c', 0xFF, 0xD9}),
             Streamed::Same},
            {"comment cut", withTail({0xFF, 0xFE, 0, 50, 'a', 'b'}), Streamed::Failed},
            {"segment length 1", withTail({0xFF, 0xFE, 0, 1, 0xFF, 0xD9}), Streamed::Failed},
            {"a second scan", withTail({0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0xFF, 0xD9}),
             Streamed::Failed},
            {"fill bytes before the end", withTail({0xFF, 0xFF, 0xFF, 0xD9}), Streamed::Same},
        };
        for (const auto& tail : tails) {
            EXPECT_EQ(CompareWithWholeDecode(tail.file, tail.name), tail.expected) << tail.name;
        }
    }
}

// The markers before the first scan may fill several of the pieces the file is read in;
// beyond what the reader holds of them (16 MiB), the file is left to the whole decode.
TEST(JpegRowReader, ReadsLongHeadsOverSeveralPiecesUpToItsLimit) {
    const Bytes plain = Generated(90, 70, JpegLayout{});
    const auto withComments = [&](int count) {
        Bytes file(plain.begin(), plain.begin() + 2);
        const std::size_t length = 60000;
        for (int i = 0; i < count; ++i) {
            file.insert(file.end(), {0xFF, 0xFE, static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(length & 0xFF)});
            file.insert(file.end(), length - 2, static_cast<std::uint8_t>('a' + i % 26));
        }
        file.insert(file.end(), plain.begin() + 2, plain.end());
        return file;
    };
    EXPECT_EQ(CompareWithWholeDecode(withComments(3), "3 comments"), Streamed::Same);
    EXPECT_EQ(CompareWithWholeDecode(withComments(300), "300 comments"), Streamed::LeftWhole);
}

// A file that cannot be read to its end fails with the system's reason.
class FailingStream : public imaging::ByteStream {
public:
    FailingStream(const Bytes& bytes, std::size_t readable)
        : m_bytes(bytes), m_readable(readable) {}
    std::uintmax_t Size() const override { return m_bytes.size(); }
    std::size_t Read(std::uint8_t* out, std::size_t count) override {
        const std::size_t n = std::min(count, m_readable - m_position);
        std::copy_n(m_bytes.data() + m_position, n, out);
        m_position += n;
        if (n < count) {
            m_error = "Input/output error";
        }
        return n;
    }
    std::size_t ReadAt(std::uintmax_t offset, std::uint8_t* out, std::size_t count) override {
        const std::size_t n =
            offset < m_readable ? std::min<std::size_t>(count, m_readable - offset) : 0;
        std::copy_n(m_bytes.data() + offset, n, out);
        return n;
    }
    const std::string& Error() const override { return m_error; }

private:
    const Bytes& m_bytes;
    std::size_t m_readable;
    std::size_t m_position = 0;
    std::string m_error;
};

TEST(JpegRowReader, AReadErrorFailsARow) {
    const Bytes file = Generated(1200, 700, JpegLayout{});
    ASSERT_GT(file.size(), std::size_t{200000});
    JpegRowReader reader(std::make_unique<FailingStream>(file, 100000));
    std::string reason;
    ASSERT_TRUE(reader.Start(reason)) << reason;
    Bytes pixels;
    EXPECT_FALSE(ReadAll(reader, pixels, reason));
    EXPECT_NE(reason.find("Input/output error"), std::string::npos) << reason;
}

// A header may claim any size: past the pixel limit the reader refuses to start, below it a
// file without the data fails within the first rows.
TEST(JpegRowReader, AHeaderClaimingMoreThanTheFileHoldsCostsLittle) {
    const Bytes small = Generated(16, 16, JpegLayout{});
    const auto claiming = [&](int w, int h) {
        Bytes file = small;
        for (std::size_t at = 2; at + 9 < file.size();) {
            if (file[at + 1] == 0xC0) {
                file[at + 5] = static_cast<std::uint8_t>(h >> 8);
                file[at + 6] = static_cast<std::uint8_t>(h & 0xFF);
                file[at + 7] = static_cast<std::uint8_t>(w >> 8);
                file[at + 8] = static_cast<std::uint8_t>(w & 0xFF);
                break;
            }
            at += 2 + (std::size_t{file[at + 2]} << 8 | file[at + 3]);
        }
        return file;
    };
    std::string reason;
    EXPECT_FALSE(ReaderOf(claiming(65535, 65535))->Start(reason));
    const Bytes lying = claiming(16384, 16384);
    auto reader = ReaderOf(lying);
    ASSERT_TRUE(reader->Start(reason)) << reason;
    Bytes row(16384 * 4);
    int rows = 0;
    while (rows < 64 && reader->ReadRow(row.data(), reason)) {
        ++rows;
    }
    EXPECT_LT(rows, 16); // the first MCU row already runs out of data
}

// Rewritten as PNG from a window over the reader, a JPEG gives the bytes the whole decode
// gives, profile included.
TEST(JpegRowReader, AWindowWritesThePngTheWholeDecodeWrites) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const fs::path& path : ExifCorpus()) {
        files.emplace_back(path.filename().string(), testsupport::ReadFileBytes(path));
    }
    for (const LayoutCase& c : StreamableLayouts()) {
        files.emplace_back(c.name, Generated(333, 777, c.layout));
    }
    for (const auto& [name, file] : files) {
        std::string reason;
        const auto whole = DecodeJpeg(file, reason);
        ASSERT_NE(whole, nullptr) << name << ": " << reason;
        auto reader = ReaderOf(file);
        ASSERT_TRUE(reader->Start(reason)) << name << ": " << reason;
        const imaging::RowWindow window(std::move(reader));
        const imaging::BitmapRows wholeRows(*whole, true);
        const Bytes fromWindow = testsupport::PngBytes(window);
        ASSERT_FALSE(fromWindow.empty()) << name;
        EXPECT_EQ(fromWindow, testsupport::PngBytes(wholeRows)) << name;
        EXPECT_FALSE(window.Failed()) << name;
    }
}

// JPEGs from elsewhere (cameras, other encoders), when MISTRAND_EXTRA_JPEGS names a folder
// of them: each the whole decode takes comes out the same by rows, or is left to it.
TEST(JpegRowReader, RowsAreTheWholeDecodesOverExtraFiles) {
    const char* folder = std::getenv("MISTRAND_EXTRA_JPEGS");
    if (folder == nullptr || !fs::is_directory(folder)) {
        GTEST_SKIP() << "MISTRAND_EXTRA_JPEGS names no folder";
    }
    int counts[4] = {};
    const char* const names[4] = {"same rows", "left to the whole decode", "refused by both",
                                  "failed on a row, refused whole"};
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".jpg" && ext != ".jpeg")) {
            continue;
        }
        const Streamed outcome =
            CompareWithWholeDecode(testsupport::ReadFileBytes(entry.path()), entry.path().string());
        ++counts[static_cast<int>(outcome)];
        std::printf("%s: %s\n", entry.path().c_str(), names[static_cast<int>(outcome)]);
    }
    for (int i = 0; i < 4; ++i) {
        std::printf("%d %s\n", counts[i], names[i]);
    }
}

} // namespace
