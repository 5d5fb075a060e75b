// The output and the files written from it are the same byte for byte whatever the number
// of threads, and composing rows for a writer gives exactly the output's pixels.

#include "document/Document.h"
#include "imaging/Codec.h"
#include "imaging/Parallel.h"
#include "io/PictureFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

using namespace mistrand;

namespace {

using testsupport::Workers;

namespace fs = std::filesystem;

struct Look {
    const char* name;
    Shape shape;
    std::int32_t width; // negative: the document's own (a tenth of the smaller side)
    Margins margins;
    std::uint32_t color;
};

// The top byte of each colour decides which files get written: 0xFF allows all three formats,
// while 0x00 and 0x80 limit the look to PNG. The second test picks entry 3 by its index, so a row
// inserted above it changes what that test covers.
const Look kLooks[] = {
    {"rectangle", Shape::Rectangle, -1, {}, 0xFFFFFFFFu},
    {"rectangle, no band", Shape::Rectangle, 0, {}, 0x00000000u},
    {"ellipse", Shape::Ellipse, -1, {}, 0xFFFFFFFFu},
    {"ellipse, wide band, margins, see-through colour",
     Shape::Ellipse,
     400,
     {13, 7, 30, 2},
     0x80336699u},
    {"rectangle, cut by negative margins", Shape::Rectangle, 9, {-5, -4, 3, -1}, 0x00FFFFFFu},
};

// Pictures large enough that every loop is cut into bands, with odd and even sides, and
// the corpora's photos when they are there.
std::vector<std::pair<std::string, std::shared_ptr<const imaging::Bitmap>>> Pictures() {
    std::vector<std::pair<std::string, std::shared_ptr<const imaging::Bitmap>>> pictures;
    // A fixed hash of the coordinates, so each run sees the same pictures. Unsigned arithmetic
    // wraps instead of overflowing, and since neighbouring pixels differ, a row or band put in the
    // wrong place shows up in the bytes.
    const auto noise = [](int x, int y) {
        std::uint32_t v =
            static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u;
        return (v ^ v >> 15) * 0x9E3779B1u;
    };
    pictures.emplace_back("1100 x 700", testsupport::MakeArgb(1100, 700, noise));
    pictures.emplace_back("701 x 1201", testsupport::MakeArgb(701, 1201, noise));
    // Without a data directory, or with some files absent, the tests still run on the two
    // generated pictures.
    if (const auto data = testsupport::TestDataDir()) {
        for (const char* name :
             {"exif-orientation/Landscape_1.jpg", "exif-orientation/Portrait_6.jpg",
              "pngsuite/png/basn6a08.png", "bmpsuite/g/rgb32.bmp"}) {
            if (fs::exists(*data / name)) {
                auto decoded = testsupport::DecodeFile(*data / name);
                FixExifOrientation(decoded.get());
                if (decoded != nullptr) {
                    pictures.emplace_back(name, std::move(decoded));
                }
            }
        }
    }
    return pictures;
}

// Loads the picture into a holder, hands that to the document and sets the look. It has to return
// void, because ASSERT_TRUE leaves the function with a plain return.
void Apply(Document& doc, const imaging::Bitmap& picture, const Look& look) {
    auto holder = std::make_shared<SourcePicture>();
    ASSERT_TRUE(holder->LoadArgb(&picture));
    doc.SetSourcePicture(std::move(holder));
    doc.SetShape(look.shape);
    // Zero is a real width, meaning no band, so only a negative value skips the call and leaves
    // the document's own width in place.
    if (look.width >= 0) {
        doc.SetEdgeWidth(look.width);
    }
    doc.SetMarginsAndColor(look.margins, look.color);
}

// Copies four bytes per pixel row by row, so any padding between rows stays out of the comparison.
std::vector<std::uint8_t> OutputBytes(const imaging::Bitmap& output) {
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < output.Height(); ++y) {
        bytes.insert(bytes.end(), output.Row(y), output.Row(y) + std::size_t(output.Width()) * 4);
    }
    return bytes;
}

// Binary mode keeps line-end bytes untouched. A file that can't be opened gives an empty vector.
std::vector<std::uint8_t> ReadBack(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ParallelOutput, OutputsAndFilesAreTheSameForOneTwoAndFourThreads) {
    const testsupport::TempDir dir;
    for (const auto& [name, picture] : Pictures()) {
        for (const Look& look : kLooks) {
            std::vector<std::uint8_t> output;
            std::vector<std::vector<std::uint8_t>> files;
            // One thread has to come first: that pass fills output and files, and the passes with
            // two and four threads are compared with them.
            for (int workers : {1, 2, 4}) {
                const Workers scope(workers);
                const std::string what =
                    name + ", " + look.name + ", " + std::to_string(workers) + " threads";
                // Written straight from the picture, as the command line tool does, before
                // any output exists; then the output itself.
                Document doc;
                Apply(doc, *picture, look);
                std::vector<std::vector<std::uint8_t>> written;
                const bool opaque = (look.color >> 24) == 0xFF;
                for (const char* extension : {".png", ".jpg", ".bmp"}) {
                    // PNG is first in the list and is never skipped, so written.front() is the PNG
                    // for every look.
                    if (!opaque && std::strcmp(extension, ".png") != 0) {
                        continue;
                    }
                    // The same names are reused in every pass, so the bytes must be read back
                    // before the next pass overwrites the file.
                    const fs::path path = dir.Path() / (std::string("out") + extension);
                    std::string reason;
                    ASSERT_EQ(doc.WriteOutputFile(path.string(), reason), WriteOutcome::Written)
                        << what << ": " << reason;
                    written.push_back(ReadBack(path));
                }
                const auto composed = doc.GetOutput();
                ASSERT_NE(composed, nullptr) << what;
                if (workers == 1) {
                    output = OutputBytes(*composed);
                    files = written;
                    // The PNG holds the output's pixels exactly.
                    const auto decoded = testsupport::Decode(written.front());
                    ASSERT_NE(decoded, nullptr) << what;
                    // Steps of 7 and 5 keep the check short: a 1100 x 700 output is sampled at 100
                    // rows of 220 pixels.
                    for (int y = 0; y < composed->Height(); y += 7) {
                        for (int x = 0; x < composed->Width(); x += 5) {
                            // With an opaque colour the file's pixels are expected to have alpha
                            // 255 whatever the output's own alpha is; otherwise alpha must match
                            // as well.
                            const std::uint32_t expected =
                                *composed->GetPixel(x, y) | (opaque ? 0xFF000000u : 0u);
                            ASSERT_EQ(*decoded->GetPixel(x, y), expected)
                                << what << " " << x << "," << y;
                        }
                    }
                    continue;
                }
                ASSERT_TRUE(OutputBytes(*composed) == output) << what;
                ASSERT_EQ(written.size(), files.size()) << what;
                for (std::size_t i = 0; i < files.size(); ++i) {
                    ASSERT_TRUE(written[i] == files[i]) << what << ", file " << i;
                }
            }
        }
    }
}

TEST(ParallelOutput, WritingAfterTheOutputIsShownGivesTheSameFile) {
    const testsupport::TempDir dir;
    for (const auto& [name, picture] : Pictures()) {
        Document streamed;
        Apply(streamed, *picture, kLooks[3]);
        std::string reason;
        ASSERT_EQ(streamed.WriteOutputFile((dir.Path() / "a.png").string(), reason),
                  WriteOutcome::Written)
            << reason;
        Document shown;
        Apply(shown, *picture, kLooks[3]);
        ASSERT_NE(shown.GetOutput(), nullptr);
        // Confirms that the second write starts with a finished, up-to-date output, unlike the
        // first.
        ASSERT_TRUE(shown.IsOutputCurrent());
        ASSERT_EQ(shown.WriteOutputFile((dir.Path() / "b.png").string(), reason),
                  WriteOutcome::Written)
            << reason;
        EXPECT_TRUE(ReadBack(dir.Path() / "a.png") == ReadBack(dir.Path() / "b.png")) << name;
    }
}

} // namespace
