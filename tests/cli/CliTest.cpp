#include "cli/Batch.h"
#include "cli/CliOptions.h"
#include "engine/CMistrandDoc.h"
#include "imaging/Codec.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

CCliParse Parse(std::vector<std::string> args) {
    return ParseCliArguments(args);
}

TEST(CliOptions, ReadsEveryOptionInShortLongAndJoinedForms) {
    const CCliParse p = Parse({"-d", "out", "--format=JPG", "-s", "ellipse", "-w20", "--margins",
                               "1,-2,3,4", "--color", "#80FF8000", "-j", "3", "-q", "a.png",
                               "b.jpg"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.outDir, "out");
    EXPECT_EQ(p.options.format, "jpg");
    EXPECT_EQ(p.options.shape, 1);
    EXPECT_EQ(p.options.width, 20);
    EXPECT_EQ(p.options.margins[0], 1);
    EXPECT_EQ(p.options.margins[1], -2);
    EXPECT_EQ(p.options.margins[3], 4);
    EXPECT_EQ(p.options.color, 0x80FF8000u);
    EXPECT_EQ(p.options.jobs, 3);
    EXPECT_TRUE(p.options.quiet);
    EXPECT_EQ(p.options.inputs, (std::vector<std::string>{"a.png", "b.jpg"}));
    EXPECT_EQ(OutputPathFor(p.options, 1), "out/b.jpg");
}

TEST(CliOptions, ColourIsReadLikeTheHexField) {
    struct Case {
        std::string text;
        std::uint32_t color;
    };
    for (const Case& c : {Case{"FF8000", 0xFFFF8000u}, Case{"  # ff8000", 0xFFFF8000u},
                          Case{"#12345", 0xFF012345u}, Case{"xyz", 0xFF000000u},
                          Case{"#８０ＦＦ", 0xFF000080u}}) {
        const CCliParse p = Parse({"-o", "x.png", "-c", c.text, "in.png"});
        ASSERT_EQ(p.error, "") << c.text;
        EXPECT_EQ(p.options.color, c.color) << c.text;
    }
}

TEST(CliOptions, UsageErrors) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {},
             {"in.png"},
             {"-o", "x.png", "-d", "out", "in.png"},
             {"-o", "x.png", "a.png", "b.png"},
             {"-o", "x.gif", "in.png"},
             {"-d", "out", "--format", "gif", "in.png"},
             {"-d", "out", "--shape", "star", "in.png"},
             {"-d", "out", "--width", "ten", "in.png"},
             {"-d", "out", "--margins", "1,2,3", "in.png"},
             {"-d", "out", "--margins", "1,2,3,4,5", "in.png"},
             {"-d", "out", "-j", "0", "in.png"},
             {"-d", "out", "--bogus", "in.png"},
             {"-d", "out", "in.png", "-w"}}) {
        EXPECT_NE(Parse(args).error, "") << ::testing::PrintToString(args);
    }
    EXPECT_TRUE(Parse({"--help"}).options.help);
    EXPECT_EQ(Parse({"-d", "out", "--", "-odd-name.png"}).options.inputs,
              std::vector<std::string>{"-odd-name.png"});
}

struct CliFixture : testing::Test {
    std::string Picture(const std::string& name, int width, int height) {
        const auto picture = testsupport::MakeArgb(width, height, [](int x, int y) {
            return 0xFF000000u | static_cast<std::uint32_t>(x * 5) << 16 |
                   static_cast<std::uint32_t>(y * 3);
        });
        const fs::path path = dir.Path() / name;
        EXPECT_TRUE(imaging::EncodeToFile(*picture, "image/png", path));
        return path.string();
    }
    testsupport::TempDir dir;
};

TEST_F(CliFixture, OutputIsWhatTheProgramSaves) {
    const std::string input = Picture("in.png", 90, 60);
    CCliParse p = Parse({"-o", (dir.Path() / "cli.png").string(), "-s", "ellipse", "-m", "5",
                         "-c", "#40102030", input});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(ProcessFile(p.options, 0).error, "");

    // The same settings through the document, as the window would apply them.
    CMistrandDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(input));
    doc.SetShape(1);
    CMsrData look = *doc.m_history->Current();
    look.m_left = look.m_top = look.m_right = look.m_bottom = 5;
    look.m_color = 0x40102030u;
    doc.SetMarginsAndColor(look, nullptr);
    ASSERT_EQ(doc.WriteOutputFile((dir.Path() / "doc.png").string()), WriteOutcome::Written);
    std::ifstream a(dir.Path() / "cli.png", std::ios::binary);
    std::ifstream b(dir.Path() / "doc.png", std::ios::binary);
    const std::string cli{std::istreambuf_iterator<char>(a), {}};
    const std::string saved{std::istreambuf_iterator<char>(b), {}};
    EXPECT_FALSE(cli.empty());
    EXPECT_EQ(cli, saved);
    const auto decoded = imaging::DecodeFile(dir.Path() / "cli.png");
    EXPECT_EQ(decoded->Width(), 100);
    EXPECT_EQ(*decoded->GetPixel(0, 0), 0x40102030u);
}

TEST_F(CliFixture, WidthIsLimitedLikeTheSlider) {
    const std::string input = Picture("in.png", 40, 30);
    for (auto [asked, used] : {std::pair{"1000", 15}, {"-4", 0}, {"7", 7}}) {
        CCliParse p = Parse({"-o", (dir.Path() / "o.png").string(), "-w", asked, input});
        ASSERT_EQ(ProcessFile(p.options, 0).error, "");
        const auto out = imaging::DecodeFile(dir.Path() / "o.png");
        // Compare with the document given that width directly.
        CMistrandDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(input));
        doc.SetEdgeWidth(used, nullptr);
        EXPECT_EQ(testsupport::Pixels(*out), testsupport::Pixels(*doc.GetOutput())) << asked;
    }
}

TEST_F(CliFixture, ErrorsNameTheReason) {
    const std::string input = Picture("in.png", 20, 20);
    CCliParse jpeg = Parse({"-o", (dir.Path() / "x.jpg").string(), "-c", "#80FFFFFF", input});
    EXPECT_NE(ProcessFile(jpeg.options, 0).error.find("transparency"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.Path() / "x.jpg"));
    CCliParse margins = Parse({"-o", (dir.Path() / "x.png").string(), "-m", "-30", input});
    EXPECT_NE(ProcessFile(margins.options, 0).error.find("margins"), std::string::npos);
    CCliParse missing = Parse({"-o", (dir.Path() / "x.png").string(), "nope.png"});
    EXPECT_EQ(ProcessFile(missing.options, 0).error, "no such file");
}

TEST_F(CliFixture, SameBaseNameTwiceFailsTheSecondInsteadOfOverwriting) {
    fs::create_directories(dir.Path() / "a");
    fs::create_directories(dir.Path() / "b");
    const std::string first = Picture("a/pic.png", 10, 10);
    const std::string second = Picture("b/pic.png", 12, 12);
    CCliParse p = Parse({"-d", (dir.Path() / "out").string(), first, second});
    fs::create_directories(dir.Path() / "out");
    std::vector<std::string> errors(2);
    EXPECT_EQ(RunBatch(p.options, [&](std::size_t i, const CFileResult& r) { errors[i] = r.error; }),
              1u);
    EXPECT_EQ(errors[0], "");
    EXPECT_NE(errors[1].find("already the output of"), std::string::npos);
    EXPECT_EQ(imaging::DecodeFile(dir.Path() / "out" / "pic.png")->Width(), 10);
}

// The real program: many files in parallel, one of them damaged.
TEST_F(CliFixture, BatchRunReportsTheBadFileAndWritesAllGoodOnes) {
    std::string command = std::string(MISTRAND_CLI_PATH) + " -q -j 3 -f jpg -d " +
                          (dir.Path() / "out").string();
    for (int i = 0; i < 6; ++i) {
        command += " " + Picture("good" + std::to_string(i) + ".png", 30 + i, 20);
    }
    const fs::path bad = dir.Path() / "broken.png";
    auto bytes = *imaging::EncodeToMemory(*testsupport::MakeArgb(50, 50, testsupport::PatternPixel),
                                          "image/png");
    bytes.resize(bytes.size() / 2);
    testsupport::WriteFile(bad, bytes);
    command += " " + bad.string() + " 2>&1";

    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        output += buffer.data();
    }
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_NE(output.find(bad.string() + ": not a picture"), std::string::npos) << output;
    for (int i = 0; i < 6; ++i) {
        const auto out = imaging::DecodeFile(dir.Path() / "out" / ("good" + std::to_string(i) + ".jpg"));
        ASSERT_NE(out, nullptr) << i;
        EXPECT_EQ(out->Width(), 30 + i);
    }
    EXPECT_FALSE(fs::exists(dir.Path() / "out" / "broken.jpg"));

    const int usage = ::system((std::string(MISTRAND_CLI_PATH) + " --width 2>/dev/null").c_str());
    EXPECT_EQ(WEXITSTATUS(usage), 2);
    const int help = ::system((std::string(MISTRAND_CLI_PATH) + " --help >/dev/null").c_str());
    EXPECT_EQ(WEXITSTATUS(help), 0);
}

} // namespace
