/*
 * Tests the command line at two depths: the parser, ProcessFile and RunBatch called in this
 * process, and the built program started by the shell or by fork and exec. Arguments become a
 * CliParse, whose options go to ProcessFile with the index of one input, or to RunBatch for the
 * whole list; the written files are then decoded or compared byte for byte. An empty error string
 * means success at both steps, so tests check the parse before they trust its options. CliFixture
 * supplies the folder and the pictures. Expected reasons are taken from strerror or the decoder
 * itself, so they follow the system's and the libraries' wording.
 */
#include "cli/Batch.h"
#include "cli/CliOptions.h"
#include "document/Document.h"
#include "imaging/Codec.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace mistrand;

namespace {

namespace fs = std::filesystem;

CliParse Parse(std::vector<std::string> args) {
    return ParseCliArguments(args);
}

// Reads the bytes unchanged, without line-end translation. A file that cannot be opened gives an
// empty string, so a comparison of two results proves something only if one of them is known to
// have content.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What the decoders say about a file they refuse, to compare the program's words with.
std::string DecoderReason(const fs::path& path) {
    std::string reason;
    // The decoder must refuse the file here too: if it decodes, the calling test fails, since
    // there would be no reason to compare with.
    EXPECT_EQ(imaging::DecodeFile(path, reason), nullptr) << path;
    return reason;
}

// The program run by the shell; its stdout and stderr together, and its exit status.
std::pair<std::string, int> RunProgram(const std::string& command) {
    // The redirection ends up behind the last command of the string. In "cd folder && program" it
    // therefore covers the program's stderr, not that of cd.
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return {"popen failed", -1};
    }
    std::string output;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        // A line longer than 255 characters arrives in several pieces, which are simply joined.
        // Each piece is appended as a C string, so output is expected to contain no NUL.
        output += buffer.data();
    }
    const int status = ::pclose(pipe);
    // pclose returns a wait status, not an exit code. A normal end is unpacked to 0 ... 255; death
    // by a signal becomes -1, which no exit status can equal.
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Works in `path` for the lifetime of the object, for relative names.
class CurrentDir {
public:
    // The old folder is remembered before the change. The current folder belongs to the whole
    // process, so relative names used anywhere in it change their meaning while the object lives.
    explicit CurrentDir(const fs::path& path) : m_old(fs::current_path()) {
        fs::current_path(path);
    }
    ~CurrentDir() { fs::current_path(m_old); }
    // A copy would bring a second destructor that also changes the folder back, possibly in the
    // middle of another object's lifetime.
    CurrentDir(const CurrentDir&) = delete;
    CurrentDir& operator=(const CurrentDir&) = delete;

private:
    fs::path m_old;
};

TEST(CliOptions, ReadsEveryOptionInShortLongAndJoinedForms) {
    const CliParse p =
        Parse({"-d", "out", "--format=JPG", "-s", "ellipse", "-w20", "--margins", "1,-2,3,4",
               "--color", "#80FF8000", "-j", "3", "-q", "--keep-alpha", "a.png", "b.jpg"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.outDir, "out");
    // The format word is stored in lower case, although the argument was written JPG.
    EXPECT_EQ(p.options.format, "jpg");
    EXPECT_EQ(p.options.shape, Shape::Ellipse);
    EXPECT_EQ(p.options.width, 20);
    EXPECT_EQ(p.options.margins[0], 1);
    EXPECT_EQ(p.options.margins[1], -2);
    EXPECT_EQ(p.options.margins[3], 4);
    // Eight digits are alpha first, then red, green and blue: 80 is the alpha of FF8000.
    EXPECT_EQ(p.options.color, 0x80FF8000u);
    EXPECT_EQ(p.options.jobs, 3);
    EXPECT_TRUE(p.options.quiet);
    EXPECT_TRUE(p.options.keepAlpha);
    EXPECT_EQ(p.options.inputs, (std::vector<std::string>{"a.png", "b.jpg"}));
    // The index counts inputs from 0, so 1 is b.jpg. Its folder is replaced by the output folder,
    // and the extension comes from the format.
    EXPECT_EQ(OutputPathFor(p.options, 1), "out/b.jpg");
}

// Without --jobs, one file at a time for each core the run may use: held to one or two
// cores (taskset, a container), it does not start a file for every core of the machine.
TEST(CliOptions, JobsDefaultToTheCoresTheRunMayUse) {
    const std::vector<int> cores = testsupport::AllowedCpus();
    EXPECT_EQ(Parse({"a.png"}).options.jobs, static_cast<int>(cores.size()));
    for (const int allowed : {1, 2}) {
        // A limit of two cores cannot be tried when the run itself may use only one, so that step
        // is skipped.
        if (static_cast<int>(cores.size()) < allowed) {
            continue;
        }
        // Starting from 0, a count the parser does not give in this run, the check below also
        // fails if the lambda was not run.
        int jobs = 0;
        testsupport::RunOnCpus(cores, allowed, [&] { jobs = Parse({"a.png"}).options.jobs; });
        EXPECT_EQ(jobs, allowed);
    }
}

TEST(CliOptions, ColourIsSixOrEightHexadecimalDigitsAnythingElseIsAUsageError) {
    struct Case {
        std::string text;
        std::uint32_t color;
    };
    // Six digits get the alpha FF, so FF8000 becomes 0xFFFF8000; eight digits are taken as they
    // are, and 00000000 is fully transparent. The leading # is optional.
    for (const Case& c : {Case{"FF8000", 0xFFFF8000u}, Case{"#ff8000", 0xFFFF8000u},
                          Case{"#80FF8000", 0x80FF8000u}, Case{"00000000", 0x00000000u}}) {
        const CliParse p = Parse({"-o", "x.png", "-c", c.text, "in.png"});
        ASSERT_EQ(p.error, "") << c.text;
        EXPECT_EQ(p.options.color, c.color) << c.text;
    }
    // The refused texts cover wrong lengths (5, 7 and 9 digits), spaces on either side, a doubled
    // # and full-width digits, which look like hexadecimal digits but are several bytes each in
    // UTF-8. The message must quote the text unchanged, spaces included.
    for (const std::string text : {"red", "", "#GG", "#12345", "#1234567", "#123456789", "xyz",
                                   "  #ff8000", "#ff8000 ", "#８０ＦＦ００", "##ff8000"}) {
        const CliParse p = Parse({"-o", "x.png", "-c", text, "in.png"});
        EXPECT_EQ(p.error,
                  "--color takes #RRGGBB or #AARRGGBB in hexadecimal digits, not '" + text + "'")
            << text;
    }
}

TEST(CliOptions, UsageErrors) {
    // The rows break one rule each: nothing to read, nowhere to write, both kinds of output, one
    // output name for two inputs, unknown formats, shapes and options, malformed or missing
    // values, and numbers out of range. The last rows pair --quality or --lossless with a format
    // that does not take it, or with each other.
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
             {"-d", "out", "in.png", "-w"},
             {"-o", "x.webp", "--quality", "101", "in.png"},
             {"-o", "x.webp", "-Q", "-1", "in.png"},
             {"-o", "x.webp", "-Q", "high", "in.png"},
             {"-o", "x.png", "--quality", "80", "in.png"},
             {"-d", "out", "-f", "bmp", "-Q", "80", "in.png"},
             {"-o", "x.jpg", "--lossless", "in.png"},
             {"-d", "out", "--lossless", "in.png"},
             {"-o", "x.webp", "--lossless", "-Q", "80", "in.png"}}) {
        EXPECT_NE(Parse(args).error, "") << ::testing::PrintToString(args);
    }
    EXPECT_TRUE(Parse({"--help"}).options.help);
    // After -- a name that begins with a dash is an input, not an option.
    EXPECT_EQ(Parse({"-d", "out", "--", "-odd-name.png"}).options.inputs,
              std::vector<std::string>{"-odd-name.png"});
}

// GoogleTest builds a new fixture object for each test, so a test has its own folder and can reuse
// names such as in.png without meeting another test's files.
struct CliFixture : testing::Test {
    std::string Picture(const std::string& name, int width, int height) {
        // The products may outgrow their eight bits. At x = 52 the red value is 260, whose low
        // byte 4 stays in red while the carry falls on alpha bits that are already set, so the
        // picture is opaque at any width. From y = 86 blue carries into green in the same way.
        const auto picture = testsupport::MakeArgb(width, height, [](int x, int y) {
            return 0xFF000000u | static_cast<std::uint32_t>(x * 5) << 16 |
                   static_cast<std::uint32_t>(y * 3);
        });
        const fs::path path = dir.Path() / name;
        // The bytes are PNG whatever extension the name has. EXPECT is used because an ASSERT
        // cannot leave a function that returns a value. A name with a subfolder needs that folder
        // to be there already.
        EXPECT_TRUE(imaging::EncodeToFile(*picture, "image/png", path));
        return path.string();
    }
    testsupport::TempDir dir;
};

TEST_F(CliFixture, OutputIsWhatTheProgramSaves) {
    const std::string input = Picture("in.png", 90, 60);
    CliParse p = Parse({"-o", (dir.Path() / "cli.png").string(), "-s", "ellipse", "-m", "5", "-c",
                        "#40102030", input});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(ProcessFile(p.options, 0).error, "");

    // The same settings through the document, as the window would apply them.
    Document doc;
    ASSERT_TRUE(doc.OnOpenDocument(input));
    doc.SetShape(Shape::Ellipse);
    // Margins and colour are passed together, so the current settings are copied and just these
    // fields changed. The shape has been set on the document before.
    EffectSettings look = doc.CurrentSettings();
    look.margins.left = look.margins.top = look.margins.right = look.margins.bottom = 5;
    look.color = 0x40102030u;
    doc.SetMarginsAndColor(look.margins, look.color);
    std::string reason;
    ASSERT_EQ(doc.WriteOutputFile((dir.Path() / "doc.png").string(), reason), WriteOutcome::Written)
        << reason;
    std::ifstream a(dir.Path() / "cli.png", std::ios::binary);
    std::ifstream b(dir.Path() / "doc.png", std::ios::binary);
    const std::string cli{std::istreambuf_iterator<char>(a), {}};
    const std::string saved{std::istreambuf_iterator<char>(b), {}};
    // Two files that could not be read would both be empty and compare equal; this rules that out.
    EXPECT_FALSE(cli.empty());
    EXPECT_EQ(cli, saved);
    const auto decoded = testsupport::DecodeFile(dir.Path() / "cli.png");
    // 90 pixels plus a margin of 5 on both sides make 100. The corner (0, 0) lies in the margin
    // and must show the asked colour with its alpha unchanged.
    EXPECT_EQ(decoded->Width(), 100);
    EXPECT_EQ(*decoded->GetPixel(0, 0), 0x40102030u);
}

TEST_F(CliFixture, KeepAlphaKeepsATransparentBackgroundAndIsOffByDefault) {
    // A cut-out: an opaque disc on a clear background.
    const auto picture = testsupport::MakeArgb(40, 40, [](int x, int y) {
        const int dx = x - 20;
        const int dy = y - 20;
        // The disc is the set of points less than 10 pixels from (20, 20). Points outside it have
        // alpha 0 but keep the colour 2080C0, so it can be seen whether their alpha was replaced
        // or kept.
        return (dx * dx + dy * dy < 100 ? 0xFF000000u : 0u) | 0x2080C0u;
    });
    const fs::path input = dir.Path() / "logo.png";
    ASSERT_TRUE(imaging::EncodeToFile(*picture, "image/png", input));
    const auto run = [&](const std::string& name, bool keep) {
        std::vector<std::string> args = {
            "-o", (dir.Path() / name).string(), "-w", "4", "-c", "#00FFFFFF", input.string()};
        if (keep) {
            // The option goes in front, since the last element is the input's name.
            args.insert(args.begin(), "--keep-alpha");
        }
        const CliParse p = Parse(args);
        EXPECT_EQ(p.error, "");
        EXPECT_EQ(ProcessFile(p.options, 0).error, "");
        return testsupport::DecodeFile(dir.Path() / name);
    };
    const auto replaced = run("replaced.png", false);
    const auto kept = run("kept.png", true);
    ASSERT_NE(replaced, nullptr);
    ASSERT_NE(kept, nullptr);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            // Both runs use the same fade and no margins, so coordinates match the source. The run
            // without --keep-alpha yields the bare mask, which serves as the reference for the
            // other one.
            const std::uint32_t mask = *replaced->GetPixel(x, y) >> 24;
            const std::uint32_t own = *picture->GetPixel(x, y) >> 24;
            // The kept alpha is the product of mask and source alpha, rounded to the nearest step.
            // For a mask of 200, an opaque source gives (51000 + 127) / 255 = 200 and a clear one
            // gives 127 / 255 = 0.
            ASSERT_EQ(*kept->GetPixel(x, y) >> 24, (mask * own + 127) / 255) << x << "," << y;
        }
    }
    EXPECT_EQ(*replaced->GetPixel(8, 20), 0xFF2080C0u); // the mask alone: the clear part shows
    // The point (8, 20) is 12 pixels from the centre, outside the disc, and beyond the 4-pixel
    // fade; the centre itself stays opaque.
    EXPECT_EQ(*kept->GetPixel(8, 20) >> 24, 0u);
    EXPECT_EQ(*kept->GetPixel(20, 20), 0xFF2080C0u);
}

TEST(CliOptions, WebpAndAvifWithTheirQualityAndLossless) {
    struct Case {
        std::vector<std::string> args;
        std::string word;
        // No value means that no quality was asked for, which must remain distinct from an
        // explicit 0, the lowest one.
        std::optional<int> quality;
        bool lossless;
    };
    // The format word comes from the output name or from --format, in lower case; jpeg is kept as
    // written and not shortened to jpg. The qualities 0 and 100 are the accepted ends of the
    // range, next to the refused -1 and 101 in UsageErrors.
    for (const Case& c :
         {Case{{"-o", "a.webp", "in.png"}, "webp", std::nullopt, false},
          Case{{"-o", "a.AVIF", "--quality=40", "in.png"}, "avif", 40, false},
          Case{{"-d", "out", "-f", "WEBP", "--lossless", "in.png"}, "webp", std::nullopt, true},
          Case{{"-d", "out", "--format", "avif", "-Q", "0", "in.png"}, "avif", 0, false},
          Case{{"-o", "a.jpeg", "-Q100", "in.png"}, "jpeg", 100, false}}) {
        const CliParse p = Parse(c.args);
        ASSERT_EQ(p.error, "") << testing::PrintToString(c.args);
        EXPECT_EQ(OutputFormatWord(p.options), c.word);
        EXPECT_EQ(p.options.quality, c.quality);
        EXPECT_EQ(p.options.lossless, c.lossless);
    }
    EXPECT_EQ(OutputPathFor(Parse({"-d", "out", "-f", "avif", "in.png"}).options, 0),
              "out/in.avif");
}

TEST_F(CliFixture, TransparentResultsGoToWebpAndAvifAndTheOptionsReachTheEncoder) {
    const std::string input = Picture("in.png", 64, 48);
    // Takes its arguments by value so that the input can be appended, and returns the error of the
    // processing step: an empty string is a written file.
    const auto run = [&](std::vector<std::string> args) {
        args.push_back(input);
        const CliParse p = Parse(args);
        EXPECT_EQ(p.error, "");
        return ProcessFile(p.options, 0).error;
    };
    const auto path = [&](const char* name) { return (dir.Path() / name).string(); };
    // A fade into a fully transparent colour gives the result partial alpha, which the formats
    // below must either keep or refuse.
    const std::vector<std::string> clear = {"-w", "6", "-c", "#00FFFFFF"};
    const auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), clear.begin(), clear.end());
        return run(args);
    };
    ASSERT_EQ(with({"-o", path("ref.png")}), "");
    ASSERT_EQ(with({"-o", path("exact.webp"), "--lossless"}), "");
    ASSERT_EQ(with({"-o", path("lossy.webp")}), "");
    ASSERT_EQ(with({"-o", path("small.webp"), "-Q", "10"}), "");
    ASSERT_EQ(with({"-o", path("clear.avif")}), "");
    ASSERT_EQ(with({"-o", path("exact.avif"), "--lossless"}), "");
    EXPECT_EQ(with({"-o", path("clear.jpg")}),
              "the result has transparency, which only PNG, WebP and AVIF keep (use a .png, "
              ".webp or .avif name or --format png, webp or avif, or an opaque --color)");
    const auto reference = testsupport::DecodeFile(path("ref.png"));
    ASSERT_NE(reference, nullptr);
    // Lossless WebP and AVIF are the PNG's pixels exactly.
    EXPECT_EQ(testsupport::Pixels(*testsupport::DecodeFile(path("exact.webp"))),
              testsupport::Pixels(*reference));
    EXPECT_EQ(testsupport::Pixels(*testsupport::DecodeFile(path("exact.avif"))),
              testsupport::Pixels(*reference));
    // The quality reaches the encoder.
    EXPECT_LT(fs::file_size(path("small.webp")), fs::file_size(path("lossy.webp")));
    // Lossy AVIF may shift colours, so just two alphas are compared: clear at the faded corner,
    // opaque at the centre (32, 24), which is farther than the 6-pixel fade from every side.
    const auto avif = testsupport::DecodeFile(path("clear.avif"));
    ASSERT_NE(avif, nullptr);
    EXPECT_EQ(*avif->GetPixel(0, 0) >> 24, 0u);
    EXPECT_EQ(*avif->GetPixel(32, 24) >> 24, 255u);
    // JPEG takes a quality too; without one it is what it always was.
    ASSERT_EQ(run({"-o", path("default.jpg")}), "");
    // This run leaves out the clear colour, since the same picture with transparency was refused
    // for JPEG above.
    ASSERT_EQ(run({"-o", path("low.jpg"), "-Q", "20"}), "");
    EXPECT_LT(fs::file_size(path("low.jpg")), fs::file_size(path("default.jpg")));
}

TEST_F(CliFixture, ProfilesGoIntoTheOutputsUnlessStripped) {
    // The profile's raw bytes are kept, to be compared with those embedded in the outputs.
    const std::vector<std::uint8_t> adobe = testsupport::SystemProfile("colord/AdobeRGB1998.icc");
    const auto picture = testsupport::MakeArgb(60, 40, testsupport::PatternPixel);
    picture->SetProfile(imaging::ColorProfile::FromIcc(adobe, imaging::ColorModel::Rgb));
    const fs::path input = dir.Path() / "tagged.jpg";
    ASSERT_TRUE(imaging::EncodeToFile(*picture, "image/jpeg", input));
    // The input is a JPEG, so the png round shows that the profile survives a change of format and
    // the jpg round that it survives staying in it.
    for (const bool strip : {false, true}) {
        for (const char* format : {"png", "jpg"}) {
            const fs::path out = dir.Path() / (std::string(strip ? "plain." : "kept.") + format);
            std::vector<std::string> args = {"-o", out.string(), input.string()};
            if (strip) {
                args.insert(args.begin(), "--strip-profile");
            }
            const CliParse p = Parse(args);
            ASSERT_EQ(p.error, "");
            EXPECT_EQ(p.options.stripProfile, strip);
            ASSERT_EQ(ProcessFile(p.options, 0).error, "");
            const auto written = testsupport::DecodeFile(out);
            ASSERT_NE(written, nullptr);
            if (strip) {
                EXPECT_EQ(written->Profile(), nullptr) << out;
            } else {
                ASSERT_NE(written->Profile(), nullptr) << out;
                // The profile must come back byte for byte; a rebuilt one that describes the same
                // colours would not pass.
                EXPECT_EQ(written->Profile()->Icc(), adobe) << out;
            }
        }
    }
}

TEST_F(CliFixture, WidthIsLimitedLikeTheSlider) {
    const std::string input = Picture("in.png", 40, 30);
    // For a picture of 40 x 30 the largest width is 15, half of the shorter side, so 1000 is cut
    // to 15 and -4 is raised to 0. Neither is an error. The value 7 lies in between and is used as
    // it is.
    for (auto [asked, used] : {std::pair{"1000", 15}, {"-4", 0}, {"7", 7}}) {
        CliParse p = Parse({"-o", (dir.Path() / "o.png").string(), "-w", asked, input});
        ASSERT_EQ(ProcessFile(p.options, 0).error, "");
        const auto out = testsupport::DecodeFile(dir.Path() / "o.png");
        // Compare with the document given that width directly.
        Document doc;
        ASSERT_TRUE(doc.OnOpenDocument(input));
        doc.SetEdgeWidth(used);
        // The decoded pixels are compared with the document's output in memory, so the expected
        // fade need not be spelled out here.
        EXPECT_EQ(testsupport::Pixels(*out), testsupport::Pixels(*doc.GetOutput())) << asked;
    }
}

TEST_F(CliFixture, ErrorsNameTheReason) {
    const std::string input = Picture("in.png", 20, 20);
    CliParse jpeg = Parse({"-o", (dir.Path() / "x.jpg").string(), "-c", "#80FFFFFF", input});
    // Half-transparent white cannot be stored in a JPEG. The refusal must come without leaving an
    // output file behind.
    EXPECT_NE(ProcessFile(jpeg.options, 0).error.find("transparency"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.Path() / "x.jpg"));
    // A margin of -30 on every side cuts 60 from a picture of 20 x 20, so no area remains.
    CliParse margins = Parse({"-o", (dir.Path() / "x.png").string(), "-m", "-30", input});
    EXPECT_EQ(ProcessFile(margins.options, 0).error, "the margins leave no picture to write");
}

// An input that cannot be read is reported with the system's message, and a file that is
// no picture with the decoder's, not with one text for everything.
TEST_F(CliFixture, UnreadableInputGivesItsReason) {
    fs::create_directories(dir.Path() / "folder.png");
    const fs::path damaged = dir.Path() / "damaged.png";
    const std::string whole = ReadAll(Picture("whole.png", 30, 30));
    // The first 60 bytes still hold the PNG signature and the whole header chunk, 8 + 25 = 33
    // bytes, so the file is recognised as a PNG and fails later, unlike text.png.
    testsupport::WriteFile(damaged, std::vector<std::uint8_t>(whole.begin(), whole.begin() + 60));
    testsupport::WriteFile(dir.Path() / "text.png", {'h', 'e', 'l', 'l', 'o'});
    struct Case {
        std::string input;
        std::string error;
    };
    // A missing file and a folder give the system's text. The two unreadable contents give
    // whatever the decoder says about that very file, asked for directly in this process.
    for (const Case& c :
         {Case{"missing.png", std::strerror(ENOENT)}, Case{"folder.png", std::strerror(EISDIR)},
          Case{"damaged.png", DecoderReason(damaged)},
          Case{"text.png", DecoderReason(dir.Path() / "text.png")}}) {
        const CliParse p =
            Parse({"-o", (dir.Path() / "out.png").string(), (dir.Path() / c.input).string()});
        EXPECT_EQ(ProcessFile(p.options, 0).error, c.error) << c.input;
    }
    // One output name serves all four cases, and none of them may have created it.
    EXPECT_FALSE(fs::exists(dir.Path() / "out.png"));
}

TEST_F(CliFixture, UnwritableOutputGivesTheSystemsReason) {
    const std::string input = Picture("in.png", 20, 20);
    fs::create_directories(dir.Path() / "folder.png");
    struct Case {
        std::string output;
        int error;
    };
    // The three targets fail for different reasons: a parent folder that is absent, a name taken
    // by a folder, and a path that goes through an ordinary file.
    for (const Case& c : {Case{"no/such/folder/x.png", ENOENT}, Case{"folder.png", EISDIR},
                          Case{"in.png/x.png", ENOTDIR}}) {
        const std::string output = (dir.Path() / c.output).string();
        const CliParse p = Parse({"-o", output, input});
        EXPECT_EQ(ProcessFile(p.options, 0).error,
                  "cannot write " + output + ": " + std::strerror(c.error));
    }
    // The folder that had the output's name must still be a folder, not replaced by the picture.
    EXPECT_TRUE(fs::is_directory(dir.Path() / "folder.png"));
}

// Written over its own input, the picture would fade again on every run. The file is what
// counts, however its name is spelled.
TEST_F(CliFixture, OutputThatIsTheInputItselfIsRefused) {
    const std::string input = Picture("in.png", 20, 20);
    const std::string before = ReadAll(input);
    fs::create_directories(dir.Path() / "sub");
    fs::create_symlink(input, dir.Path() / "link.png");
    fs::create_hard_link(input, dir.Path() / "hard.png");
    // The relative names below are resolved against this folder. The object dies at the end of the
    // test body, before the fixture's members, so the old folder is current again when dir is
    // destroyed.
    const CurrentDir here(dir.Path());
    struct Case {
        std::string input;
        std::string output;
    };
    // The pairs reach one file through a plain name, ./, a detour over sub, an absolute path, a
    // symbolic link in either direction and a hard link. A comparison of the name strings would
    // miss all but the first.
    for (const Case& c :
         {Case{"in.png", "in.png"}, Case{"in.png", "./in.png"}, Case{"./in.png", "in.png"},
          Case{"in.png", "sub/../in.png"}, Case{"in.png", input}, Case{"in.png", "link.png"},
          Case{"link.png", "in.png"}, Case{"in.png", "hard.png"}}) {
        const CliParse p = Parse({"-o", c.output, c.input});
        // The message repeats both names as they were typed, not in a resolved form.
        EXPECT_EQ(ProcessFile(p.options, 0).error, "its output " + c.output +
                                                       " is the same file as the input " + c.input +
                                                       "; the input is left as it is")
            << c.input << " -> " << c.output;
    }
    EXPECT_EQ(ReadAll(input), before);
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "link.png"));
    // Still two names for one file: writing a new file and renaming it over either name would have
    // left a count of 1.
    EXPECT_EQ(fs::hard_link_count(input), 2u);

    // A copy is another file, even with the same bytes: it is replaced.
    fs::copy_file(input, dir.Path() / "copy.png");
    EXPECT_EQ(ProcessFile(Parse({"-o", "copy.png", "in.png"}).options, 0).error, "");
    // The copy started with the input's bytes, so a difference proves that the faded picture
    // replaced it.
    EXPECT_NE(ReadAll(dir.Path() / "copy.png"), before);
    EXPECT_EQ(ReadAll(input), before);
}

// --out-dir pointed at the inputs' own folder: the inputs whose output would replace
// themselves, or another input of the run, fail; the others are written.
TEST_F(CliFixture, OutDirOverTheInputsLeavesEveryInputAlone) {
    const std::string a = Picture("a.png", 20, 20);
    const std::string photoPng = Picture("photo.png", 21, 20);
    const std::string photoJpg = Picture("photo.jpg", 22, 20); // PNG bytes, read by content
    const std::string gif = Picture("c.gif", 23, 20);
    const std::string before[] = {ReadAll(a), ReadAll(photoPng), ReadAll(photoJpg)};
    // The order matters for the indexes below: 0 is a.png, 1 is photo.jpg, 2 is photo.png and 3 is
    // c.gif. With the format png, both 1 and 2 lead to photo.png, while 3 leads to c.png, which is
    // no input.
    const CliParse p = Parse({"-d", dir.Path().string(), "-f", "png", a, photoJpg, photoPng, gif});
    ASSERT_EQ(p.error, "");
    std::vector<std::string> errors(4);
    // Each result is stored by the index of its input, so the checks do not depend on the order in
    // which the files finish.
    EXPECT_EQ(RunBatch(p.options, [&](std::size_t i, const FileResult& r) { errors[i] = r.error; })
                  .failed,
              3u);
    EXPECT_EQ(errors[0], "its output " + OutputPathFor(p.options, 0) +
                             " is the same file as the input " + a +
                             "; the input is left as it is");
    EXPECT_EQ(errors[1], "its output " + OutputPathFor(p.options, 1) +
                             " is the same file as the input " + photoPng +
                             " of this run; that input is left as it is");
    EXPECT_NE(errors[2], ""); // its own file, and already photo.jpg's output
    EXPECT_EQ(errors[3], "");
    EXPECT_EQ(ReadAll(a), before[0]);
    EXPECT_EQ(ReadAll(photoPng), before[1]);
    EXPECT_EQ(ReadAll(photoJpg), before[2]);
    // The four pictures differ in width (20 to 23), so 23 identifies the output as made from
    // c.gif.
    EXPECT_EQ(testsupport::DecodeFile(dir.Path() / "c.png")->Width(), 23);
}

TEST_F(CliFixture, SameBaseNameTwiceFailsTheSecondInsteadOfOverwriting) {
    fs::create_directories(dir.Path() / "a");
    fs::create_directories(dir.Path() / "b");
    const std::string first = Picture("a/pic.png", 10, 10);
    const std::string second = Picture("b/pic.png", 12, 12);
    CliParse p = Parse({"-d", (dir.Path() / "out").string(), first, second});
    fs::create_directories(dir.Path() / "out");
    std::vector<std::string> errors(2);
    // Both inputs lead to out/pic.png. The one listed first gets the name, and the width of 10
    // checked below shows that the second, 12 pixels wide, did not replace it.
    EXPECT_EQ(RunBatch(p.options, [&](std::size_t i, const FileResult& r) { errors[i] = r.error; })
                  .failed,
              1u);
    EXPECT_EQ(errors[0], "");
    EXPECT_NE(errors[1].find("already the output of"), std::string::npos);
    EXPECT_EQ(testsupport::DecodeFile(dir.Path() / "out" / "pic.png")->Width(), 10);
}

// The real program: many files in parallel, one of them damaged.
TEST_F(CliFixture, BatchRunReportsTheBadFileAndWritesAllGoodOnes) {
    std::string command =
        std::string(MISTRAND_CLI_PATH) + " -q -j 3 -f jpg -d " + (dir.Path() / "out").string();
    for (int i = 0; i < 6; ++i) {
        command += " " + Picture("good" + std::to_string(i) + ".png", 30 + i, 20);
    }
    const fs::path bad = dir.Path() / "broken.png";
    // The picture is encoded in memory and cut to half of its bytes, so the file starts as a
    // proper PNG and ends too early.
    auto bytes = *imaging::EncodeToMemory(*testsupport::MakeArgb(50, 50, testsupport::PatternPixel),
                                          "image/png");
    bytes.resize(bytes.size() / 2);
    testsupport::WriteFile(bad, bytes);
    command += " " + bad.string();

    const auto [output, status] = RunProgram(command);
    EXPECT_EQ(status, 1) << output;
    // The whole output is compared: with -q the good files and the summary print nothing, and the
    // bad one takes exactly one line.
    EXPECT_EQ(output, "mistrand-cli: " + bad.string() + ": " + DecoderReason(bad) + "\n");
    for (int i = 0; i < 6; ++i) {
        const auto out =
            testsupport::DecodeFile(dir.Path() / "out" / ("good" + std::to_string(i) + ".jpg"));
        ASSERT_NE(out, nullptr) << i;
        // The widths run from 30 to 35, so a result written under another input's name would be
        // noticed.
        EXPECT_EQ(out->Width(), 30 + i);
    }
    EXPECT_FALSE(fs::exists(dir.Path() / "out" / "broken.jpg"));

    const int usage = ::system((std::string(MISTRAND_CLI_PATH) + " --width 2>/dev/null").c_str());
    // Status 2 is a usage error, here an option without its value; status 1 above means that the
    // run took place and at least one file failed.
    EXPECT_EQ(WEXITSTATUS(usage), 2);
    const int help = ::system((std::string(MISTRAND_CLI_PATH) + " --help >/dev/null").c_str());
    EXPECT_EQ(WEXITSTATUS(help), 0);
}

// The real program in the inputs' own folder: one line per failed file, with its reason,
// and nothing else (a picture format we do not read is one of them).
TEST_F(CliFixture, ProgramPrintsOnlyItsOwnLinesWithReasons) {
    const std::string before = ReadAll(Picture("x.png", 20, 20));
    Picture("other.gif", 25, 20);
    // A folder given as an input has to fail with its own reason, just as the missing file does.
    fs::create_directories(dir.Path() / "folder");
    // The header promises 4 x 4 pixels with one character each, but there are only two rows and
    // the second has two characters. The decoder has to refuse it without printing lines of its
    // own.
    const std::string xpm = "/* XPM */\nstatic char *x[] = {\n\"4 4 1 1\",\n\"a c #FF0000\",\n"
                            "\"aaaa\",\n\"aa\",\n};\n";
    testsupport::WriteFile(dir.Path() / "short.xpm",
                           std::vector<std::uint8_t>(xpm.begin(), xpm.end()));

    const auto [output, status] =
        RunProgram("cd " + dir.Path().string() + " && " + MISTRAND_CLI_PATH +
                   " -q -j 2 -d . -f png x.png other.gif missing.png folder short.xpm");
    EXPECT_EQ(status, 1) << output;
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    // Two jobs run at a time, so the order of the lines is not fixed; both lists are sorted before
    // they are compared.
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = {
        "mistrand-cli: x.png: its output ./x.png is the same file as the input x.png; the input "
        "is left as it is",
        "mistrand-cli: missing.png: " + std::string(std::strerror(ENOENT)),
        "mistrand-cli: folder: " + std::string(std::strerror(EISDIR)),
        "mistrand-cli: short.xpm: " + DecoderReason(dir.Path() / "short.xpm"),
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected) << output;
    EXPECT_EQ(ReadAll(dir.Path() / "x.png"), before);
    // The width of 25 shows that the PNG contents of other.gif were read and written despite the
    // extension.
    EXPECT_EQ(testsupport::DecodeFile(dir.Path() / "other.png")->Width(), 25);
}

// The program loads libheif and libavif itself the first time it meets such a file (it is
// not linked with them, unlike this test): HEIC and AVIF files open, and an AVIF is written,
// as in this process.
TEST_F(CliFixture, ProgramReadsHeifAndAvifAndWritesAvif) {
    const fs::path data = fs::path(MISTRAND_SOURCE_DIR) / "tests/data";
    const std::string out = dir.Path().string();
    // The output folder is not the data folder, so the second input, already an .avif, can keep
    // its name without being its own output.
    const auto [output, status] =
        RunProgram(std::string(MISTRAND_CLI_PATH) + " -q -w 3 -d " + out + " -f avif " +
                   (data / "heif-enc-quadrants-alpha.heic").string() + " " +
                   (data / "avifenc-quadrants-irot1-imir0-alpha.avif").string());
    ASSERT_EQ(status, 0) << output;
    for (const char* name :
         {"heif-enc-quadrants-alpha.heic", "avifenc-quadrants-irot1-imir0-alpha.avif"}) {
        const auto input = testsupport::DecodeFile(data / name);
        const auto written =
            testsupport::DecodeFile(dir.Path() / fs::path(name).replace_extension(".avif"));
        ASSERT_NE(input, nullptr) << name;
        ASSERT_NE(written, nullptr) << name;
        // Only the sizes are compared, since the fade and the encoding change the pixels. With no
        // margins given they must equal the input's as this process decodes it.
        EXPECT_EQ(written->Width(), input->Width()) << name;
        EXPECT_EQ(written->Height(), input->Height()) << name;
    }
}

// The names in a folder that start with a dot: our hidden temporaries, and nothing else here.
std::vector<std::string> HiddenNames(const fs::path& folder) {
    std::vector<std::string> names;
    // The iterator itself leaves out the entries . and .., so they are not counted as hidden
    // names.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.front() == '.') {
            names.push_back(name);
        }
    }
    return names;
}

// A batch stopped by a signal leaves finished outputs and nothing else, and dies by that
// signal. With unnamed files (ext4, tmpfs) it is stopped once the first output is there;
// with files named from their first bytes (as on FUSE mounts), while one is being written
// under its hidden name. SIGKILL cannot be caught: it leaves that temporary, and the next
// run into the folder removes it.
TEST_F(CliFixture, AnInterruptedBatchLeavesNoTemporaryFiles) {
    // Outputs of noise, which take a while to compress.
    std::vector<std::string> inputs;
    // Six large pictures with two jobs give the loop below time to catch the program at work. The
    // index goes into the noise, so the pictures differ from each other.
    for (int i = 0; i < 6; ++i) {
        const auto picture = testsupport::MakeArgb(1800, 1200, [i](int x, int y) {
            std::uint32_t v = static_cast<std::uint32_t>(x) * 2654435761u ^
                              static_cast<std::uint32_t>(y + i) * 40503u;
            v ^= v >> 13;
            return 0xFF000000u | (v * 0x9E3779B1u & 0xFFFFFFu);
        });
        const fs::path path = dir.Path() / ("in" + std::to_string(i) + ".bmp");
        ASSERT_TRUE(imaging::EncodeToFile(*picture, "image/bmp", path));
        inputs.push_back(path.string());
    }
    const fs::path out = dir.Path() / "out";
    const auto start = [&](bool named, bool skipExisting) {
        // The program is started without a shell, so the returned process id is its own: a signal
        // goes straight to it, and waitpid reports how the program itself ended.
        const pid_t child = ::fork();
        if (child == 0) {
            // Set after the fork, the variable exists in the child alone and does not reach later
            // cases or this process.
            if (named) {
                ::setenv("MISTRAND_NO_UNNAMED_FILES", "1", 1);
            }
            std::vector<const char*> argv = {MISTRAND_CLI_PATH, "-q", "-j", "2", "-d", out.c_str()};
            if (skipExisting) {
                argv.push_back("--skip-existing");
            }
            // The vector holds pointers into inputs and out, which stay unchanged until execv; the
            // list must end with a null pointer.
            for (const std::string& input : inputs) {
                argv.push_back(input.c_str());
            }
            argv.push_back(nullptr);
            ::execv(argv[0], const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        return child;
    };
    struct Case {
        bool named;
        int signal;
    };
    for (const Case c :
         {Case{false, SIGINT}, Case{false, SIGTERM}, Case{false, SIGHUP}, Case{true, SIGINT},
          Case{true, SIGTERM}, Case{true, SIGHUP}, Case{true, SIGKILL}}) {
        const std::string what = std::string(c.named ? "named" : "unnamed") + " files, signal " +
                                 std::to_string(c.signal);
        // Every case starts with an empty folder, because the first thing to appear in it is the
        // sign that the program is at work.
        fs::remove_all(out);
        fs::create_directory(out);
        const pid_t child = start(c.named, false);
        const auto since = std::chrono::steady_clock::now();
        // Named temporaries are visible while they are written, so a hidden name is the sign to
        // wait for. Unnamed ones have no directory entry, and there the first finished output is.
        const auto ready = [&] { return c.named ? !HiddenNames(out).empty() : !fs::is_empty(out); };
        // Polling stops after 60 seconds, so a program that writes nothing makes the checks fail
        // instead of hanging the test.
        while (!ready() && std::chrono::steady_clock::now() - since < std::chrono::seconds(60)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(child, c.signal);
        int status = 0;
        ::waitpid(child, &status, 0);
        // An exit with a code is not enough, even after a proper clean-up: the parent must see
        // death by the very signal that was sent.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status << ", " << what;
        if (c.signal == SIGKILL) {
            // Without a leftover the second run would have nothing to remove, and the check after
            // it would pass without proving anything.
            EXPECT_FALSE(HiddenNames(out).empty()) << "nothing left to clean up, " << what;
            // The repeat keeps the outputs that were finished and makes the others. Six entries,
            // hidden ones counted, mean that all outputs are there and the temporary is gone.
            const pid_t again = start(c.named, true);
            ::waitpid(again, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ", " << what;
            EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 6)
                << what;
        }
        EXPECT_EQ(HiddenNames(out), std::vector<std::string>{}) << what;
        // Whatever carries an output's name must decode, so a partly written file may not appear
        // under its final name.
        for (const auto& entry : fs::directory_iterator(out)) {
            EXPECT_NE(testsupport::DecodeFile(entry.path()), nullptr)
                << entry.path() << " is not whole, " << what;
        }
    }
}

// Under `ulimit -f` the output that grows too large fails with the system's message, named
// as other write errors are, instead of the program dying by SIGXFSZ without a word.
TEST_F(CliFixture, FileSizeLimitIsAnErrorWithItsMessage) {
    // The input is written before the limit applies, which holds only in the shell that RunProgram
    // starts.
    const auto picture = testsupport::MakeArgb(300, 300, testsupport::Noise);
    const fs::path input = dir.Path() / "noise.bmp";
    ASSERT_TRUE(imaging::EncodeToFile(*picture, "image/bmp", input));
    const fs::path output = dir.Path() / "out.png";
    // The shell's limit is the child's: 128 blocks of 512 bytes, far below the PNG of noise.
    const auto [said, status] =
        RunProgram("ulimit -f 128 && exec " + std::string(MISTRAND_CLI_PATH) + " -q -o " +
                   output.string() + " " + input.string());
    // The command uses exec, so the program takes the shell's place and RunProgram sees its own
    // end: a death by signal would show as -1 and not as an exit status of the shell.
    EXPECT_EQ(status, 1) << said; // not -1: no death by SIGXFSZ
    EXPECT_EQ(said, "mistrand-cli: " + input.string() + ": cannot write " + output.string() + ": " +
                        std::strerror(EFBIG) + "\n");
    // The single entry left is the input: neither the output nor a temporary remains after the
    // failed write.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

// WebP holds at most 16383 pixels a side, and an AVIF that others can open 32768: a larger
// output is refused before it is encoded, with both sizes in the reason. The output's size
// counts, margins included.
TEST_F(CliFixture, FormatSideLimitsAreNamedWithTheOutputsSize) {
    const std::string wide = Picture("wide.png", 16383, 2);
    const std::string tall = Picture("tall.png", 2, 16384);
    const std::string wider = Picture("wider.png", 32768, 2);
    struct Case {
        std::string input;
        std::string margin;
        std::string error;
        // Most rows are about WebP and leave this out; the AVIF row names its own.
        const char* extension = ".webp";
    };
    // The first row is exactly at the limit and passes. One more pixel of margin makes 16383 + 1 =
    // 16384 and is refused, as 32768 + 1 = 32769 is for AVIF. The tall picture shows that the
    // height is checked as well as the width.
    for (const Case& c :
         {Case{wide, "0,0,0,0", ""},
          Case{wide, "0,0,1,0",
               "WebP holds at most 16383 x 16383 pixels; the picture is 16384 x 2"},
          Case{tall, "0,0,0,0",
               "WebP holds at most 16383 x 16383 pixels; the picture is 2 x 16384"},
          Case{wider, "1,0,0,0",
               "AVIF holds at most 32768 x 32768 pixels; the picture is 32769 x 2", ".avif"}}) {
        const fs::path output = dir.Path() / (std::string("out") + c.extension);
        // A file written by an earlier row would make the check for existence below meaningless.
        fs::remove(output);
        const CliParse p =
            Parse({"-o", output.string(), "--margins", c.margin, "-w", "0", c.input});
        ASSERT_EQ(p.error, "");
        EXPECT_EQ(ProcessFile(p.options, 0).error, c.error) << c.input << " " << c.margin;
        EXPECT_EQ(fs::exists(output), c.error.empty()) << c.input << " " << c.margin;
    }
}

TEST(CliOptions, PathListsByLineOrByNul) {
    struct Case {
        const char* name;
        std::string text;
        bool nul;
        std::vector<std::string> paths;
    };
    // Empty entries are dropped, and in line mode a CR at the end of a line goes too, even on a
    // last line without LF. In NUL mode line ends and CRs belong to the name. The explicit lengths
    // are needed because a string built from a plain literal stops at its first NUL: 12 + 1 + 5 +
    // 1 = 19 takes in the NUL that ends b.png.
    const Case cases[] = {
        {"lines", "a.png\nb c.jpg\n\nlast.png", false, {"a.png", "b c.jpg", "last.png"}},
        {"lines, last ended", "a.png\n", false, {"a.png"}},
        {"NUL", std::string("odd\nname.png\0b.png\0\0", 19), true, {"odd\nname.png", "b.png"}},
        {"empty", "", false, {}},
        {"CR LF",
         "names/a b.png\r\nc.png\r\n\r\nlast.png\r",
         false,
         {"names/a b.png", "c.png", "last.png"}},
        {"CR inside a NUL list is the name's", std::string("a\r\0", 3), true, {"a\r"}},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        EXPECT_EQ(ReadPathList(in, c.nul), c.paths) << c.name;
    }
}

TEST(CliOptions, FilesFromAddsTheListedInputsAfterTheOthers) {
    // The stream stands in for standard input, which the name - refers to, so the parser can be
    // tested without a process. The listed names follow first.png in their own order.
    std::istringstream input("one.png\ntwo.png\n");
    const CliParse p = ParseCliArguments({"-d", "out", "first.png", "--files-from", "-"}, input);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.inputs, (std::vector<std::string>{"first.png", "one.png", "two.png"}));

    // The length 12 counts both NULs: 5 + 1 + 5 + 1.
    std::istringstream nul(std::string("x.png\0y.png\0", 12));
    const CliParse q = ParseCliArguments({"-d", "out", "-0", "--files-from=-"}, nul);
    ASSERT_EQ(q.error, "");
    EXPECT_EQ(q.options.inputs, (std::vector<std::string>{"x.png", "y.png"}));

    // An empty list is no error: there is simply nothing to do.
    std::istringstream none("");
    EXPECT_EQ(ParseCliArguments({"-d", "out", "--files-from", "-"}, none).error, "");

    // A list that cannot be opened is an error, in contrast to one that is merely empty.
    EXPECT_NE(Parse({"-d", "out", "--files-from", "/no/such/list"}).error, "");
    EXPECT_NE(Parse({"-d", "out", "--null", "a.png"}).error, ""); // --null without a list
    EXPECT_TRUE(Parse({"--version"}).options.version);
    EXPECT_TRUE(Parse({"-d", "out", "--skip-existing", "a.png"}).options.skipExisting);
}

TEST(CliSummary, CountsAndTime) {
    // The three counts are written, skipped and failed, and the total is their sum: 1 + 5 + 0 = 6.
    // The word is "file" for a total of one and "files" otherwise, also for none; the time has one
    // decimal.
    EXPECT_EQ(SummaryLine({1, 5, 0}, 0.42), "6 files: 1 written, 5 skipped, 0 failed in 0.4 s");
    EXPECT_EQ(SummaryLine({0, 0, 1}, 12.0), "1 file: 0 written, 0 skipped, 1 failed in 12.0 s");
    EXPECT_EQ(SummaryLine({}, 0.0), "0 files: 0 written, 0 skipped, 0 failed in 0.0 s");
}

// Lines of the program's output with the summary's time cut off, for comparing.
std::string WithoutTime(std::string output) {
    // The search runs from the end, so an earlier " in " inside a path or a message is left alone.
    // The cut also takes the line end after the time; text without " in " comes back unchanged.
    const std::size_t at = output.rfind(" in ");
    if (at != std::string::npos) {
        output.erase(at);
    }
    return output;
}

// The real program resuming a batch: finished outputs stay as they are, missing ones are
// made, and the summary counts both.
TEST_F(CliFixture, SkipExistingLeavesFinishedOutputsAndRedoesMissingOnes) {
    const fs::path out = dir.Path() / "out";
    std::string list;
    for (int i = 0; i < 3; ++i) {
        // The widths 20, 21 and 22 tell the three pictures apart, and the paths are absolute, so
        // the list works from any folder.
        list += Picture("p" + std::to_string(i) + ".png", 20 + i, 10) + "\n";
    }
    testsupport::WriteFile(dir.Path() / "list.txt",
                           std::vector<std::uint8_t>(list.begin(), list.end()));
    const std::string command = std::string(MISTRAND_CLI_PATH) + " -d " + out.string() +
                                " --skip-existing --files-from " +
                                (dir.Path() / "list.txt").string();
    auto [first, status] = RunProgram(command);
    EXPECT_EQ(status, 0) << first;
    EXPECT_EQ(WithoutTime(first), "3 files: 3 written, 0 skipped, 0 failed");

    // One output finished (and marked, to see it is not rewritten), one lost.
    testsupport::WriteFile(out / "p0.png", {'d', 'o', 'n', 'e'});
    fs::remove(out / "p2.png");
    auto [second, again] = RunProgram(command);
    EXPECT_EQ(again, 0) << second;
    // Both p0 and p1 count as skipped and p2 as written. The four bytes now in p0.png are no
    // picture, so it is the presence of the file that decides, not its content.
    EXPECT_EQ(WithoutTime(second), "3 files: 1 written, 2 skipped, 0 failed");
    EXPECT_EQ(ReadAll(out / "p0.png"), "done");
    ASSERT_TRUE(fs::exists(out / "p2.png"));
    EXPECT_EQ(testsupport::DecodeFile(out / "p2.png")->Width(), 22);

    // Without the option every output is made again.
    auto [third, redone] = RunProgram(std::string(MISTRAND_CLI_PATH) + " -d " + out.string() +
                                      " --files-from " + (dir.Path() / "list.txt").string());
    EXPECT_EQ(redone, 0) << third;
    EXPECT_EQ(WithoutTime(third), "3 files: 3 written, 0 skipped, 0 failed");
    EXPECT_NE(ReadAll(out / "p0.png"), "done");
}

// The real program reading its list from standard input, NUL-separated as find -print0
// writes it, with a name that has a line end in it; a failure counts in the summary.
TEST_F(CliFixture, FilesFromStandardInputWithNulSeparatedNames) {
    // A line end within a name would split it in two in a list read by lines; separated by NULs it
    // stays whole.
    const std::string odd = Picture("line\nbreak.png", 12, 9);
    const std::string plain = Picture("plain.png", 15, 9);
    const fs::path out = dir.Path() / "out";
    // The doubled backslashes leave \n and \0 for the shell's printf to turn into a line end and
    // NULs. The status of a pipeline is that of its last part, here the program's.
    const auto [output, status] = RunProgram(
        "printf 'line\\nbreak.png\\0plain.png\\0missing.png\\0' | (cd " + dir.Path().string() +
        " && " + MISTRAND_CLI_PATH + " -0 --files-from - -d " + out.string() + ")");
    EXPECT_EQ(status, 1) << output;
    // The failure line comes first and the summary last, and the missing file does not keep the
    // two others from being written.
    EXPECT_EQ(WithoutTime(output),
              "mistrand-cli: missing.png: " + std::string(std::strerror(ENOENT)) +
                  "\n3 files: 2 written, 0 skipped, 1 failed");
    EXPECT_EQ(testsupport::DecodeFile(out / "line\nbreak.png")->Width(), 12);
    EXPECT_EQ(testsupport::DecodeFile(out / "plain.png")->Width(), 15);

    // --quiet: the failure still, the summary not.
    const auto [quiet, quietStatus] =
        RunProgram("cd " + dir.Path().string() + " && " + MISTRAND_CLI_PATH + " -q -d " +
                   out.string() + " missing.png");
    EXPECT_EQ(quietStatus, 1);
    // The comparison covers the whole output, so a summary printed despite -q would fail it.
    EXPECT_EQ(quiet, "mistrand-cli: missing.png: " + std::string(std::strerror(ENOENT)) + "\n");

    const auto [version, versionStatus] = RunProgram(std::string(MISTRAND_CLI_PATH) + " --version");
    EXPECT_EQ(versionStatus, 0);
    // MISTRAND_VERSION is a string literal joined to its neighbours at compile time, so the test
    // and the program must be built with the same version.
    EXPECT_EQ(version, "mistrand-cli " MISTRAND_VERSION "\n");
}

} // namespace
