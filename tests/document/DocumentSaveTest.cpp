/*
 * Tests saving a document: which name, extension and filters Save As proposes, which choices it
 * refuses, what ends up in the file and what the document remembers afterwards. The dialogs are
 * replaced by ScriptedPrompts, which hands out queued paths and answers and records the requests
 * and messages; with no path queued, the dialog counts as cancelled. Save As goes through the
 * dialog and shows fixed messages, while WriteOutputFile takes a path and returns an outcome with
 * a reason. Later tests run the encoding through a JobRunner, and the last ones check path
 * splitting, encoder lookup and the removal of stale folders.
 */
#include "document/Document.h"
#include "framework/DocumentSequence.h"
#include "framework/JobRunner.h"
#include "imaging/Codec.h"
#include "imaging/PixelMemory.h"
#include "io/PictureFiles.h"
#include "io/SafeFile.h"
#include "io/SavePaths.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fstream>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace mistrand;

namespace {

namespace fs = std::filesystem;
using testsupport::ScriptedPrompts;
using testsupport::SelectedFilter;

// The exact filter texts in their order, since the tests compare whole lists. The selected entry
// is compared with the single constants below, so both spellings must stay the same.
const std::vector<std::string> kOpaqueFilters = {
    "pngファイル (*.png)", "jpgファイル (*.jpg *.jpeg)", "bmpファイル (*.bmp)",
    "WebP 画像 (*.webp)",  "AVIF 画像 (*.avif)",         "すべてのファイル (*.*)"};
// The same list without JPEG and BMP, which is what an output with transparency is offered.
const std::vector<std::string> kTransparentFilters = {
    "pngファイル (*.png)", "WebP 画像 (*.webp)", "AVIF 画像 (*.avif)", "すべてのファイル (*.*)"};

// The entries by themselves.
constexpr const char* kPng = "pngファイル (*.png)";
constexpr const char* kJpg = "jpgファイル (*.jpg *.jpeg)";
constexpr const char* kBmp = "bmpファイル (*.bmp)";
constexpr const char* kWebp = "WebP 画像 (*.webp)";
constexpr const char* kAvif = "AVIF 画像 (*.avif)";

constexpr const char* kNeedsPng =
    "保存できませんでした。\n\n透明度を維持して保存するために拡張子はpngを指定してください。"
    "\nまたは、余白の色を不透明にしてから保存してください。";
constexpr const char* kBadExtension =
    "保存できませんでした。\n\n拡張子はpng、jpg、jpeg、bmpのいずれかを指定してください。";
constexpr const char* kCannotSave = "画像をファイルに保存できません。";

// Members are destroyed in reverse order, so the document goes before the prompts it points to and
// before the temporary folder.
struct SaveFixture : testing::Test {
    SaveFixture() { doc.SetPrompts(&prompts); }

    // Opens a picture file named `name` (written as PNG whatever the name says).
    void OpenAs(const std::string& name) {
        const fs::path path = dir.Path() / name;
        // A name may contain a folder, as in dir.old/picture, so the parent is made first.
        fs::create_directories(path.parent_path());
        const auto picture = testsupport::MakeArgb(40, 30, testsupport::PatternPixel);
        ASSERT_TRUE(imaging::EncodeToFile(*picture, "image/png", path));
        // The name may say .jpg over PNG bytes, so opening has to go by the content. A failed
        // ASSERT leaves this helper but not the calling test.
        ASSERT_TRUE(OpenDocumentFile(doc, path.string()));
    }

    void SetEdgeColor(std::uint32_t color) {
        // Changes the colour and passes the current margins back, because both are set together.
        EffectSettings look = doc.CurrentSettings();
        look.color = color;
        doc.SetMarginsAndColor(look.margins, look.color);
    }

    std::string Target(const std::string& name) { return (dir.Path() / name).string(); }

    testsupport::TempDir dir;
    ScriptedPrompts prompts;
    Document doc;
};

TEST_F(SaveFixture, OpaqueJpegIsProposedAsJpegAndWrittenWithoutAlpha) {
    OpenAs("photo.jpg");
    prompts.paths.push_back(Target("out.jpg"));
    ASSERT_TRUE(doc.SaveOutputAs());
    ASSERT_EQ(prompts.saveRequests.size(), 1u);
    const FileDialogRequest& request = prompts.saveRequests[0];
    // The proposal comes from the opened file, while the queued path out.jpg is what gets written.
    EXPECT_EQ(request.proposedName, Target("photo.jpg"));
    EXPECT_EQ(request.nameFilters, kOpaqueFilters);
    EXPECT_EQ(request.defaultExtension, "jpg");
    EXPECT_EQ(SelectedFilter(request), kJpg);
    const auto bytes = testsupport::ReadFileBytes(Target("out.jpg"));
    ASSERT_GT(bytes.size(), 2u);
    // FF D8 opens a JPEG file, so this checks the format written and not just the name.
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_EQ(prompts.waitDepth, 0);
}

struct ProposalCase {
    std::string opened;   // file name the document came from
    std::string proposed; // name the dialog starts with
    std::string extension;
    std::string selected; // the filter selected at first
};

class SaveProposal : public SaveFixture, public testing::WithParamInterface<ProposalCase> {};

TEST_P(SaveProposal, OpaqueOutput) {
    const ProposalCase& c = GetParam();
    OpenAs(c.opened);
    EXPECT_FALSE(doc.SaveOutputAs()); // cancelled
    ASSERT_EQ(prompts.saveRequests.size(), 1u);
    EXPECT_EQ(prompts.saveRequests[0].proposedName, Target(c.proposed));
    EXPECT_EQ(prompts.saveRequests[0].defaultExtension, c.extension);
    EXPECT_EQ(SelectedFilter(prompts.saveRequests[0]), c.selected);
    EXPECT_TRUE(prompts.messages.empty());
}

// An extension that can be written stays, capitals included; gif, heic and tif, which cannot,
// become png. A dot in a folder name is no extension, so dir.old/picture gains .png, and of
// a.b.c.tif just the last part is replaced.
INSTANTIATE_TEST_SUITE_P(Names, SaveProposal,
                         testing::Values(ProposalCase{"photo.jpg", "photo.jpg", "jpg", kJpg},
                                         ProposalCase{"photo.JPEG", "photo.JPEG", "JPEG", kJpg},
                                         ProposalCase{"scan.bmp", "scan.bmp", "bmp", kBmp},
                                         ProposalCase{"art.PNG", "art.PNG", "PNG", kPng},
                                         ProposalCase{"anim.gif", "anim.png", "png", kPng},
                                         ProposalCase{"web.webp", "web.webp", "webp", kWebp},
                                         ProposalCase{"phone.AVIF", "phone.AVIF", "AVIF", kAvif},
                                         ProposalCase{"IMG_1.heic", "IMG_1.png", "png", kPng},
                                         ProposalCase{"dir.old/picture", "dir.old/picture.png",
                                                      "png", kPng},
                                         ProposalCase{"a.b.c.tif", "a.b.c.png", "png", kPng}));

TEST_F(SaveFixture, TransparentOutputOffersOnlyPngAndRefusesJpeg) {
    OpenAs("photo.jpg");
    // An edge alpha of 0x80 turns the proposal photo.jpg into photo.png. Choosing a .jpg name all
    // the same is refused with a message, before a file exists, and the changes stay unsaved.
    SetEdgeColor(0x80FFFFFFu);
    prompts.paths.push_back(Target("out.jpg"));
    EXPECT_FALSE(doc.SaveOutputAs());
    const FileDialogRequest& request = prompts.saveRequests[0];
    EXPECT_EQ(request.proposedName, Target("photo.png"));
    EXPECT_EQ(request.nameFilters, kTransparentFilters);
    EXPECT_EQ(request.defaultExtension, "png");
    EXPECT_EQ(SelectedFilter(request), kPng);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, kNeedsPng);
    EXPECT_FALSE(fs::exists(Target("out.jpg")));
    EXPECT_TRUE(doc.IsModified());
}

// Rows 0 to 4 of the picture have alpha 255 and rows 5 to 9 alpha 0, all with the colour 0x336699.
// An edge width of 0 and no margins keep the output the size of the picture, so its pixels can be
// checked at the same coordinates.
TEST_F(SaveFixture, KeptTransparencyAnywhereMakesTheOutputTransparent) {
    // Opaque at the top-left corner, clear at the bottom: with no fade the corner alone
    // would call the output opaque.
    const auto picture = testsupport::MakeArgb(
        20, 10, [](int, int y) { return (y < 5 ? 0xFF000000u : 0u) | 0x336699u; });
    auto holder = std::make_shared<SourcePicture>();
    ASSERT_TRUE(holder->LoadArgb(picture.get()));
    doc.SetSourcePicture(holder);
    doc.SetEdgeWidth(0);
    doc.SetMarginsAndColor({}, 0x00FFFFFFu);
    EXPECT_TRUE(doc.IsOutputOpaque()); // the mask replaces the picture's alpha
    // Opacity depends on the setting as well as on the pixels: the same picture counts as opaque
    // until its own alpha is kept, and then JPEG is refused.
    doc.SetKeepAlpha(true);
    EXPECT_FALSE(doc.IsOutputOpaque());
    prompts.paths.push_back(Target("kept.jpg"));
    EXPECT_FALSE(doc.SaveOutputAs());
    EXPECT_EQ(prompts.saveRequests.back().nameFilters, kTransparentFilters);
    EXPECT_EQ(prompts.messages.back().text, kNeedsPng);
    EXPECT_FALSE(fs::exists(Target("kept.jpg")));
    prompts.paths.push_back(Target("kept.png"));
    ASSERT_TRUE(doc.SaveOutputAs());
    const auto kept = testsupport::DecodeFile(Target("kept.png"));
    ASSERT_NE(kept, nullptr);
    // (3, 2) is in the opaque half and (3, 7) in the clear one; of the latter just the alpha is
    // checked.
    EXPECT_EQ(*kept->GetPixel(3, 2), 0xFF336699u);
    EXPECT_EQ(*kept->GetPixel(3, 7) >> 24, 0u);
    // Kept transparency shows over an opaque edge colour too.
    doc.SetMarginsAndColor({}, 0xFFFFFFFFu);
    EXPECT_FALSE(doc.IsOutputOpaque());
    doc.SetKeepAlpha(false);
    EXPECT_TRUE(doc.IsOutputOpaque());
}

TEST_F(SaveFixture, TransparentOutputKeepsAWebpOrAvifNameAndOtherwiseProposesPng) {
    struct Case {
        std::string opened;
        std::string proposed;
        std::string extension;
        std::string selected;
    };
    // With transparency the webp and avif names are kept. The others get a new png ending, even
    // art.PNG, which becomes art.png, whereas an opaque output keeps the capitals.
    for (const Case& c :
         {Case{"photo.jpg", "photo.png", "png", kPng}, Case{"art.PNG", "art.png", "png", kPng},
          Case{"web.webp", "web.webp", "webp", kWebp},
          Case{"phone.avif", "phone.avif", "avif", kAvif}}) {
        SCOPED_TRACE(c.opened);
        // Cleared so that request 0 belongs to this case.
        prompts.saveRequests.clear();
        prompts.answers = {MessageAnswer::No}; // the last one's changes are not saved
        OpenAs(c.opened);
        SetEdgeColor(0x80FFFFFFu);
        EXPECT_FALSE(doc.SaveOutputAs()); // cancelled
        ASSERT_EQ(prompts.saveRequests.size(), 1u);
        const FileDialogRequest& request = prompts.saveRequests[0];
        EXPECT_EQ(request.proposedName, Target(c.proposed));
        EXPECT_EQ(request.nameFilters, kTransparentFilters);
        EXPECT_EQ(request.defaultExtension, c.extension);
        EXPECT_EQ(SelectedFilter(request), c.selected);
    }
}

TEST_F(SaveFixture, TransparentOutputIsWrittenAsWebpAndAvifWithItsAlpha) {
    OpenAs("photo.png");
    SetEdgeColor(0x00FFFFFFu);
    const auto output = doc.GetOutput();
    // CLEAR.WEBP shows that the extension is matched whatever its case.
    for (const std::string name : {"clear.webp", "clear.avif", "CLEAR.WEBP"}) {
        SCOPED_TRACE(name);
        prompts.paths.push_back(Target(name));
        ASSERT_TRUE(doc.SaveOutputAs());
        EXPECT_TRUE(prompts.messages.empty());
        EXPECT_FALSE(doc.IsModified());
        const auto decoded = testsupport::DecodeFile(Target(name));
        ASSERT_NE(decoded, nullptr);
        ASSERT_EQ(decoded->Width(), output->Width());
        ASSERT_EQ(decoded->Height(), output->Height());
        // Just the alpha of each pixel is compared, which the shift by 24 leaves over; the colours
        // are not required to match here.
        for (int y = 0; y < output->Height(); ++y) {
            for (int x = 0; x < output->Width(); ++x) {
                ASSERT_EQ(*decoded->GetPixel(x, y) >> 24, *output->GetPixel(x, y) >> 24)
                    << x << "," << y;
            }
        }
    }
    // An opaque output goes into the same formats without alpha.
    SetEdgeColor(0xFFFFFFFFu);
    prompts.paths.push_back(Target("opaque.webp"));
    ASSERT_TRUE(doc.SaveOutputAs());
    const auto opaque = testsupport::DecodeFile(Target("opaque.webp"));
    ASSERT_NE(opaque, nullptr);
    EXPECT_EQ(*opaque->GetPixel(0, 0) >> 24, 255u);
}

TEST_F(SaveFixture, CapitalJpegIsWrittenAndGifIsRefused) {
    OpenAs("photo.png");
    // A gif name is refused although the output is opaque, so this message is about the format and
    // not about transparency.
    prompts.paths.push_back(Target("x.gif"));
    EXPECT_FALSE(doc.SaveOutputAs());
    EXPECT_EQ(prompts.messages.back().text, kBadExtension);
    EXPECT_FALSE(fs::exists(Target("x.gif")));
    prompts.paths.push_back(Target("x.JPEG"));
    EXPECT_TRUE(doc.SaveOutputAs());
    const auto decoded = testsupport::DecodeFile(Target("x.JPEG"));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(testsupport::ReadFileBytes(Target("x.JPEG"))[1], 0xD8);
}

TEST_F(SaveFixture, OpaquePngIsTwentyFourBitAndTransparentPngKeepsAlpha) {
    OpenAs("photo.png");
    prompts.paths.push_back(Target("opaque.png"));
    ASSERT_TRUE(doc.SaveOutputAs());
    EXPECT_EQ(testsupport::ReadFileBytes(Target("opaque.png"))[25], 2); // colour type RGB
    const auto opaque = testsupport::DecodeFile(Target("opaque.png"));
    // PNG loses nothing, so the pixels must equal the output's, with 24 bits as well as with
    // alpha.
    EXPECT_EQ(testsupport::Pixels(*opaque), testsupport::Pixels(*doc.GetOutput()));

    SetEdgeColor(0x00FFFFFFu);
    prompts.paths.push_back(Target("clear.png"));
    ASSERT_TRUE(doc.SaveOutputAs());
    EXPECT_EQ(testsupport::ReadFileBytes(Target("clear.png"))[25], 6); // colour type RGBA
    const auto clear = testsupport::DecodeFile(Target("clear.png"));
    EXPECT_EQ(testsupport::Pixels(*clear), testsupport::Pixels(*doc.GetOutput()));
}

TEST_F(SaveFixture, OpaqueBmpIsTwentyFourBit) {
    OpenAs("photo.png");
    prompts.paths.push_back(Target("out.bmp"));
    ASSERT_TRUE(doc.SaveOutputAs());
    // A BMP has a 14-byte file header, and the bit count is 14 bytes into the next one, so its low
    // byte is at 28.
    EXPECT_EQ(testsupport::ReadFileBytes(Target("out.bmp"))[28], 24);
    EXPECT_EQ(testsupport::Pixels(*testsupport::DecodeFile(Target("out.bmp"))),
              testsupport::Pixels(*doc.GetOutput()));
}

TEST_F(SaveFixture, SavedMarkFollowsUndoAndRedo) {
    OpenAs("photo.png");
    int captions = 0;
    QObject::connect(&doc, &DocumentBase::TitleChanged, [&captions] { ++captions; });
    doc.SetEdgeWidth(2);
    prompts.paths.push_back(Target("saved.png"));
    ASSERT_TRUE(doc.SaveOutputAs());
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(doc.GetPathName(), Target("saved.png"));
    EXPECT_EQ(doc.GetTitle(), "saved.png");
    EXPECT_GT(captions, 0);
    // The save marks a state in the history, not a moment: undo steps off it and the document is
    // modified, redo steps back onto it and the document is unmodified again without another save.
    doc.Undo();
    EXPECT_TRUE(doc.IsModified());
    doc.Redo();
    EXPECT_FALSE(doc.IsModified());
}

// A picture without a file name is never proposed a bare extension, which would write a
// hidden file: it gets the untitled name, with the extension of the output's format.
TEST_F(SaveFixture, PastedPictureProposesTheUntitledName) {
    doc.SetSourcePicture(testsupport::MakePatternHolder(10, 10));
    // One opaque and one clear edge colour: both start from PNG when there is no name to take an
    // extension from.
    for (const std::uint32_t color : {0xFFFFFFFFu, 0x00FFFFFFu}) {
        SCOPED_TRACE(color);
        doc.SetMarginsAndColor({}, color);
        EXPECT_FALSE(doc.SaveOutputAs());
        EXPECT_EQ(prompts.saveRequests.back().proposedName, "無題.png");
        EXPECT_EQ(prompts.saveRequests.back().defaultExtension, "png");
        EXPECT_EQ(SelectedFilter(prompts.saveRequests.back()), kPng);
    }
    // Written under a name in a folder, the picture takes that name.
    prompts.paths.push_back(Target("無題.png"));
    ASSERT_TRUE(doc.SaveOutputAs());
    EXPECT_EQ(doc.GetTitle(), "無題.png");
    EXPECT_TRUE(fs::exists(Target("無題.png")));
}

TEST_F(SaveFixture, CancelledOrFailedSaveChangesNothing) {
    OpenAs("photo.png");
    const std::string path = doc.GetPathName();
    // First a cancelled dialog, which says nothing, then a folder that does not exist, which gives
    // the message. Neither may change the path or mark a state as saved, so the saved index stays
    // -1.
    EXPECT_FALSE(doc.SaveOutputAs());
    EXPECT_TRUE(prompts.messages.empty());
    prompts.paths.push_back(Target("no/such/folder/out.png"));
    EXPECT_FALSE(doc.SaveOutputAs());
    EXPECT_EQ(prompts.messages.back().text, kCannotSave);
    EXPECT_EQ(doc.GetPathName(), path);
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(doc.History().SavedIndex(), -1);
}

TEST_F(SaveFixture, UnusableOutputCannotBeSaved) {
    OpenAs("photo.png");
    EffectSettings look = doc.CurrentSettings();
    // The picture is 40 wide, so a left margin of -1000 leaves no canvas. Save As must say so
    // before it opens the dialog, hence no request.
    look.margins.left = -1000;
    doc.SetMarginsAndColor(look.margins, look.color);
    EXPECT_FALSE(doc.SaveOutputAs());
    EXPECT_TRUE(prompts.saveRequests.empty());
    EXPECT_EQ(prompts.messages.back().text, kCannotSave);
    std::string reason;
    EXPECT_EQ(doc.WriteOutputFile(Target("x.png"), reason), WriteOutcome::Failed);
    EXPECT_FALSE(fs::exists(Target("x.png")));
}

TEST_F(SaveFixture, SaveModifiedAsksOnlyWithAPictureAndUnsavedChanges) {
    doc.SetModifiedFlag(true);
    EXPECT_TRUE(doc.SaveModified()); // no picture: nothing to ask
    EXPECT_TRUE(prompts.messages.empty());

    OpenAs("photo.png");
    // Answers in order: Cancel stops the caller; No lets it go on with the changes unsaved, so the
    // next call asks again; the first Yes fails because no path is queued; the second finds
    // kept.png. Four calls, four questions, and after the save none.
    prompts.answers = {MessageAnswer::Cancel, MessageAnswer::No, MessageAnswer::Yes,
                       MessageAnswer::Yes};
    EXPECT_FALSE(doc.SaveModified());
    EXPECT_TRUE(doc.SaveModified());
    EXPECT_FALSE(doc.SaveModified()); // Yes, then the dialog is cancelled
    prompts.paths.push_back(Target("kept.png"));
    EXPECT_TRUE(doc.SaveModified()); // Yes, and saved
    EXPECT_TRUE(fs::exists(Target("kept.png")));
    EXPECT_EQ(prompts.messages.size(), 4u);
    EXPECT_EQ(prompts.messages[0].text, "変更を保存しますか？");
    EXPECT_EQ(prompts.messages[0].buttons, MessageButtons::YesNoCancel);
    EXPECT_TRUE(doc.SaveModified()); // saved now: nothing asked
    EXPECT_EQ(prompts.messages.size(), 4u);
}

TEST_F(SaveFixture, FailedSaveKeepsTheFileThatWasThere) {
    OpenAs("photo.png");
    const std::string target = Target("precious.png");
    testsupport::WriteFile(target, {1, 2, 3, 4});
    // An output that cannot be encoded (the canvas is gone) must not touch the old file.
    EffectSettings look = doc.CurrentSettings();
    // The top margin of -500 takes more than the picture's 30 rows.
    look.margins.top = -500;
    doc.SetMarginsAndColor(look.margins, look.color);
    std::string reason;
    EXPECT_EQ(doc.WriteOutputFile(target, reason), WriteOutcome::Failed);
    EXPECT_EQ(testsupport::ReadFileBytes(target), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // A write that fails half-way leaves the old file too: a read-only folder refuses the
    // new file outright for everyone but root, so check the helper directly there.
    EXPECT_FALSE(
        WriteFileReplacing(Target("missing-folder/x.png"), std::vector<std::uint8_t>{9}, reason));
    std::size_t leftovers = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        // ends_with gives a bool, which counts as 0 or 1. A temporary left in the folder would
        // mean a failed write did not tidy up.
        leftovers += entry.path().filename().string().ends_with(".tmp");
    }
    EXPECT_EQ(leftovers, 0u);
}

TEST_F(SaveFixture, EveryFileWrittenCarriesThePicturesProfileUntilItIsDropped) {
    const std::vector<std::uint8_t> adobe = testsupport::SystemProfile("colord/AdobeRGB1998.icc");
    const fs::path input = dir.Path() / "tagged.png";
    const auto picture = testsupport::MakeArgb(40, 30, testsupport::PatternPixel);
    picture->SetProfile(imaging::ColorProfile::FromIcc(adobe, imaging::ColorModel::Rgb));
    ASSERT_TRUE(imaging::EncodeToFile(*picture, "image/png", input));
    ASSERT_TRUE(OpenDocumentFile(doc, input.string()));
    ASSERT_NE(doc.SourceProfile(), nullptr);

    // An empty result means no profile. The lambda returns a value, so it uses EXPECT and a null
    // check where ASSERT, which returns nothing, would not compile.
    const auto profileOf = [](const std::string& path) -> std::vector<std::uint8_t> {
        const auto decoded = testsupport::DecodeFile(path);
        EXPECT_NE(decoded, nullptr) << path;
        return decoded != nullptr && decoded->Profile() != nullptr ? decoded->Profile()->Icc()
                                                                   : std::vector<std::uint8_t>{};
    };
    // Composed as the file is written, and from the output the preview made.
    std::string reason;
    // This write must come before GetOutput, because it is to find no finished output and compose
    // the rows itself.
    ASSERT_EQ(doc.WriteOutputFile(Target("rows.png"), reason), WriteOutcome::Written) << reason;
    EXPECT_EQ(profileOf(Target("rows.png")), adobe);
    ASSERT_NE(doc.GetOutput(), nullptr);
    for (const char* name : {"out.png", "out.jpg", "out.webp", "out.avif"}) {
        ASSERT_EQ(doc.WriteOutputFile(Target(name), reason), WriteOutcome::Written) << reason;
        EXPECT_EQ(profileOf(Target(name)), adobe) << name;
    }
    // The effect works on the stored numbers: the pixels are those of an untagged picture.
    const auto plain = testsupport::DecodeFile(Target("out.png"));
    // From here on no write may carry a profile, while the pixels stay those of out.png: dropping
    // it does not convert them.
    doc.DropColorProfile();
    EXPECT_EQ(doc.SourceProfile(), nullptr);
    for (const char* name : {"plain.png", "plain.jpg", "plain.webp", "plain.avif"}) {
        ASSERT_EQ(doc.WriteOutputFile(Target(name), reason), WriteOutcome::Written) << reason;
        EXPECT_TRUE(profileOf(Target(name)).empty()) << name;
    }
    EXPECT_EQ(testsupport::Pixels(*testsupport::DecodeFile(Target("plain.png"))),
              testsupport::Pixels(*plain));
}

// The edge colour is the colour the user saw in the dialog (sRGB): in a tagged picture it
// is written in the numbers of the picture's profile, so a colour-managed viewer shows it as
// chosen; in an untagged one the numbers are the colour's own.
TEST_F(SaveFixture, TheEdgeColourIsWrittenInThePicturesColours) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> icc;
    } cases[] = {{"untagged", {}},
                 {"p3", testsupport::DisplayP3Profile()},
                 {"adobe", testsupport::SystemProfile("colord/AdobeRGB1998.icc")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path input = dir.Path() / (std::string(c.name) + "-in.png");
        const auto picture = testsupport::MakeArgb(40, 30, testsupport::PatternPixel);
        if (!c.icc.empty()) {
            picture->SetProfile(imaging::ColorProfile::FromIcc(c.icc, imaging::ColorModel::Rgb));
        }
        ASSERT_TRUE(imaging::EncodeToFile(*picture, "image/png", input));
        prompts.answers = {MessageAnswer::No}; // the last case's changes are not saved
        ASSERT_TRUE(OpenDocumentFile(doc, input.string()));
        for (const std::uint32_t color : {0xFF3366CCu, 0x80CC3322u}) {
            SCOPED_TRACE(color);
            doc.SetMarginsAndColor({4, 4, 4, 4}, color);
            const std::uint32_t expected =
                c.icc.empty() ? color : testsupport::ConvertWithLittleCms(color, c.icc, true);
            // Written as the rows are composed, and from the output the preview shows.
            for (const bool composedFirst : {false, true}) {
                if (composedFirst) {
                    ASSERT_NE(doc.GetOutput(), nullptr);
                }
                const std::string out = Target(std::string(c.name) + "-out.png");
                std::string reason;
                ASSERT_EQ(doc.WriteOutputFile(out, reason), WriteOutcome::Written) << reason;
                const auto written = testsupport::DecodeFile(out);
                ASSERT_NE(written, nullptr);
                // (1, 1) is inside the 4-pixel margin, so it holds the edge colour itself. The
                // converted colour may be a step off through rounding; the untagged one must match
                // exactly.
                const std::uint32_t margin = *written->GetPixel(1, 1);
                if (c.icc.empty()) {
                    EXPECT_EQ(margin, color);
                } else {
                    EXPECT_TRUE(testsupport::WithinOneStep(margin, expected))
                        << std::hex << margin << " against " << expected;
                }
            }
        }
    }
}

// The event loop a job runner turns while its job runs.
struct EventLoopApp {
    // QCoreApplication keeps references to argc and argv, so they are members that live as long as
    // it does. They are declared before it because members are initialised in order. The name is a
    // char array since argv needs writable strings.
    int argc = 1;
    char name[16] = "document_tests";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

// Save As and Copy encode through the runner the window gives: the document is busy only
// while it runs, every row is counted, and a job that fails still ends the busy time.
TEST_F(SaveFixture, SaveAndCopyEncodeAsJobsThatCountTheirRows) {
    EventLoopApp events;
    OpenAs("photo.png");
    struct Run {
        std::string description;
        double first = -1; // the first and last progress told
        double last = -1;
        bool busyInside = false;
        bool finished = false;
    };
    std::vector<Run> runs;
    int busyChanges = 0;
    QObject::connect(&doc, &DocumentBase::BusyChanged, [&] { ++busyChanges; });
    JobRunner runner;
    QObject::connect(&runner, &JobRunner::Started, [&](const QString& description) {
        // Reads IsBusy at the moment of starting: the document must already be busy when the job
        // reports its start.
        runs.push_back(Run{description.toStdString(), -1, -1, doc.IsBusy(), false});
    });
    QObject::connect(&runner, &JobRunner::Progressed, [&](std::optional<double> fraction, qint64) {
        ASSERT_TRUE(fraction.has_value()); // PNG counts its rows throughout
        // -1 stands for nothing reported yet, so this keeps the first fraction and the line after
        // it the latest.
        if (runs.back().first < 0) {
            runs.back().first = *fraction;
        }
        runs.back().last = *fraction;
    });
    QObject::connect(&runner, &JobRunner::Finished, [&] { runs.back().finished = true; });
    doc.SetJobRunner(&runner);
    prompts.paths.push_back(Target("out.png"));
    ASSERT_TRUE(doc.SaveOutputAs());
    ASSERT_TRUE(doc.PrepareCopy(Target("copy.png")).has_value());
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].description, "画像を保存しています...");
    EXPECT_EQ(runs[1].description, "画像をコピーしています...");
    for (const Run& run : runs) {
        EXPECT_EQ(run.first, 0.0);
        EXPECT_EQ(run.last, 1.0);
        EXPECT_TRUE(run.busyInside);
        EXPECT_TRUE(run.finished);
    }
    // Two jobs, each switching busy on and off.
    EXPECT_EQ(busyChanges, 4);
    EXPECT_FALSE(doc.IsBusy());
    // The bytes are the ones written without a runner.
    Document plain;
    ASSERT_TRUE(OpenDocumentFile(plain, (dir.Path() / "photo.png").string()));
    std::string reason;
    ASSERT_EQ(plain.WriteOutputFile(Target("plain.png"), reason), WriteOutcome::Written) << reason;
    EXPECT_EQ(testsupport::ReadFileBytes(Target("plain.png")),
              testsupport::ReadFileBytes(Target("out.png")));

    // A job that throws on the worker thread: the exception comes back to the caller, the
    // runner says it finished and the busy time ends.
    JobProgress failing("失敗", 1);
    // RunJob adds one more busy on and off, so the count goes from 4 to 6 even though the job
    // throws.
    EXPECT_THROW(doc.RunJob([] { throw std::runtime_error("the job failed"); }, failing),
                 std::runtime_error);
    EXPECT_TRUE(runs.back().finished);
    EXPECT_FALSE(runner.IsRunning());
    EXPECT_FALSE(doc.IsBusy());
    EXPECT_EQ(busyChanges, 6);
}

// The command line tool's document writes its picture once: the AVIF and WebP writers read
// every row before they encode, and the picture goes then, its pixel memory back to the
// system rather than kept for the next picture. The window's document keeps its picture for
// undo and the next save; so does one whose saves run through a job runner, on another
// thread. The files are the same bytes either way.
TEST_F(SaveFixture, AWriteOnceDocumentLetsGoOfItsPictureOnceTheEncoderHasItsRows) {
    EventLoopApp events;
    // Large enough for pooled pixel memory (4 MiB and more).
    const fs::path input = dir.Path() / "large.png";
    // 1030 x 1024 pixels of 4 bytes are 4,218,880 bytes, just above the 4,194,304 of 4 MiB.
    ASSERT_TRUE(imaging::EncodeToFile(*testsupport::MakeArgb(1030, 1024, testsupport::PatternPixel),
                                      "image/png", input));
    // All documents get the same look, which is what makes the later byte comparisons fair.
    const auto open = [&](Document& document) {
        ASSERT_TRUE(OpenDocumentFile(document, input.string()));
        const EffectSettings& look = document.CurrentSettings();
        document.SetMarginsAndColor(look.margins, 0x00FFFFFFu);
    };
    for (const std::string name : {"once.avif", "once.webp"}) {
        SCOPED_TRACE(name);
        Document once;
        once.SetReleaseAfterWriting(true);
        open(once);
        ASSERT_TRUE(once.HasSource());
        // Taken after opening, with the picture's memory counted as live. After the write one
        // block fewer is live and none is kept for reuse.
        const imaging::PixelPoolCounts before = imaging::PixelPoolState();
        std::string reason;
        ASSERT_EQ(once.WriteOutputFile(Target(name), reason), WriteOutcome::Written) << reason;
        EXPECT_FALSE(once.HasSource());
        EXPECT_EQ(once.Source(), nullptr);
        const imaging::PixelPoolCounts after = imaging::PixelPoolState();
        EXPECT_EQ(after.live + 1, before.live);
        EXPECT_EQ(after.kept, 0u);

        Document window;
        open(window);
        const std::string again = Target("window-" + name);
        ASSERT_EQ(window.WriteOutputFile(again, reason), WriteOutcome::Written) << reason;
        EXPECT_TRUE(window.HasSource());
        EXPECT_EQ(testsupport::ReadFileBytes(again), testsupport::ReadFileBytes(Target(name)));
        // The second write must give the same bytes, since this document still has its picture.
        ASSERT_EQ(window.WriteOutputFile(again, reason), WriteOutcome::Written) << reason;
        EXPECT_EQ(testsupport::ReadFileBytes(again), testsupport::ReadFileBytes(Target(name)));

        Document threaded;
        threaded.SetReleaseAfterWriting(true);
        JobRunner runner;
        // The release flag is set here too, but a runner is present, so the picture stays.
        threaded.SetJobRunner(&runner);
        open(threaded);
        ASSERT_EQ(threaded.WriteOutputFile(Target("threaded-" + name), reason),
                  WriteOutcome::Written)
            << reason;
        EXPECT_TRUE(threaded.HasSource());
    }
}

// A save stopped through the runner, in every format and whether or not the file system
// has unnamed files: no file and no hidden temporary, an earlier file of that name as it
// was, no message, and the document unchanged. A save asked for by the save question and
// stopped stops the action that asked.
TEST_F(SaveFixture, ACancelledSaveLeavesNoFileAndTheDocumentAsItWas) {
    EventLoopApp events;
    OpenAs("photo.png");
    JobRunner runner;
    // Asked before the worker has read a row.
    QObject::connect(&runner, &JobRunner::Started, [&runner] { runner.Cancel(); });
    doc.SetJobRunner(&runner);
    const std::string title = doc.GetTitle();
    const std::string path = doc.GetPathName();
    const std::vector<std::uint8_t> earlier = {'o', 'l', 'd'};
    // The variable switches between writing through an unnamed file and through a named temporary;
    // both must leave nothing behind. It is removed after the loop so that later tests in this
    // process do not see it.
    for (const char* unnamed : {"0", "1"}) {
        ::setenv("MISTRAND_NO_UNNAMED_FILES", unnamed, 1);
        for (const char* name : {"out.png", "out.jpg", "out.bmp", "out.webp", "out.avif"}) {
            SCOPED_TRACE(std::string(name) + " without unnamed files: " + unnamed);
            const fs::path folder = dir.Path() / (std::string("into-") + unnamed + name);
            fs::create_directory(folder);
            std::string reason;
            const std::string extension = fs::path(name).extension().string();
            // First a name with no file behind it: after the stop it must not exist, which the
            // listing below proves.
            EXPECT_EQ(doc.WriteOutputFile((folder / ("new" + extension)).string(), reason),
                      WriteOutcome::Cancelled);
            // Then a file of that name with old content. The stream is a temporary and closes at
            // the end of the statement, before the save starts.
            std::ofstream(folder / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(earlier.data()),
                       static_cast<std::streamsize>(earlier.size()));
            prompts.paths.push_back((folder / name).string());
            EXPECT_FALSE(doc.SaveOutputAs());
            EXPECT_TRUE(prompts.messages.empty());
            EXPECT_EQ(testsupport::ReadFileBytes(folder / name), earlier);
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(folder)) {
                names.push_back(entry.path().filename().string());
            }
            // The one entry left is the earlier file: neither the new name nor a temporary of
            // whatever name may remain.
            EXPECT_EQ(names, std::vector<std::string>{name});
            EXPECT_EQ(doc.GetTitle(), title);
            EXPECT_EQ(doc.GetPathName(), path);
            EXPECT_TRUE(doc.IsModified());
        }
    }
    ::unsetenv("MISTRAND_NO_UNNAMED_FILES");

    // Yes leads into the same stopped save, so SaveModified has to return false or the caller
    // would go on and lose the changes.
    prompts.answers.push_back(MessageAnswer::Yes);
    prompts.paths.push_back(Target("asked.png"));
    EXPECT_FALSE(doc.SaveModified());
    EXPECT_FALSE(fs::exists(Target("asked.png")));
    ASSERT_EQ(prompts.messages.size(), 1u); // the question, and nothing after it
    EXPECT_TRUE(doc.IsModified());
}

// WebP holds at most 16383 pixels a side. Save As of a larger output (margins count) to
// WebP says so with both sizes before anything is encoded, and writes nothing; PNG takes it.
TEST_F(SaveFixture, WebpLimitIsSaidWithTheOutputsSizeBeforeEncoding) {
    OpenAs("photo.png"); // 40 x 30
    EventLoopApp events;
    int encodings = 0;
    JobRunner runner;
    QObject::connect(&runner, &JobRunner::Started, [&encodings] { ++encodings; });
    doc.SetJobRunner(&runner);
    const auto tooLarge = [](const std::string& size) {
        return "保存できませんでした。\n\nWebP で保存できる画像は 16383 x 16383 ピクセルまで"
               "です。この画像は " +
               size + " ピクセルです。\nほかの形式を指定してください。";
    };
    struct Case {
        std::int32_t left;
        std::int32_t top;
        std::string name;
        std::string message; // none when it is written
    };
    // The picture adds its 40 x 30 to the margins: 16343 + 40 = 16383 just fits, 16344 + 40 =
    // 16384 is one too wide, and 16354 + 30 = 16384 one too tall. The last case has the size of
    // the second but goes to PNG, which takes it.
    for (const Case& c :
         {Case{16343, 0, "fits.webp", ""}, Case{16344, 0, "wide.webp", tooLarge("16384 x 30")},
          Case{0, 16354, "tall.webp", tooLarge("40 x 16384")}, Case{16344, 0, "wide.png", ""}}) {
        doc.SetMarginsAndColor(Margins{c.left, c.top, 0, 0}, doc.CurrentSettings().color);
        prompts.messages.clear();
        prompts.paths.push_back(Target(c.name));
        // Counts started jobs per case, so 0 proves that the refusal came before the encoding.
        encodings = 0;
        EXPECT_EQ(doc.SaveOutputAs(), c.message.empty()) << c.name;
        EXPECT_EQ(encodings, c.message.empty() ? 1 : 0) << c.name;
        EXPECT_EQ(fs::exists(Target(c.name)), c.message.empty()) << c.name;
        if (c.message.empty()) {
            EXPECT_TRUE(prompts.messages.empty()) << c.name;
        } else {
            ASSERT_EQ(prompts.messages.size(), 1u) << c.name;
            EXPECT_EQ(prompts.messages[0].text, c.message);
        }
    }
}

TEST_F(SaveFixture, WriteOutputFileGivesTheReasonSaveAsKeepsItsMessage) {
    OpenAs("photo.png");
    std::string reason;
    EXPECT_EQ(doc.WriteOutputFile(Target("no/such/folder/out.png"), reason), WriteOutcome::Failed);
    // The reason is the system's text for the error: ENOENT for the missing folder, and EISDIR
    // when the target is itself a folder.
    EXPECT_EQ(reason, std::strerror(ENOENT));
    fs::create_directories(Target("folder.png"));
    EXPECT_EQ(doc.WriteOutputFile(Target("folder.png"), reason), WriteOutcome::Failed);
    EXPECT_EQ(reason, std::strerror(EISDIR));
    // The window keeps its one fixed message, whatever the reason.
    prompts.paths.push_back(Target("folder.png"));
    EXPECT_FALSE(doc.SaveOutputAs());
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, kCannotSave);

    // The reason is written on failure alone: a success must leave the caller's text as it was.
    reason = "untouched";
    EXPECT_EQ(doc.WriteOutputFile(Target("fine.png"), reason), WriteOutcome::Written);
    EXPECT_EQ(reason, "untouched");
    EffectSettings look = doc.CurrentSettings();
    look.margins.left = -1000;
    doc.SetMarginsAndColor(look.margins, look.color);
    EXPECT_EQ(doc.WriteOutputFile(Target("fine.png"), reason), WriteOutcome::Failed);
    // With 40 - 1000 columns there is nothing to write, and the reason is a fixed text instead of
    // a system error.
    EXPECT_EQ(reason, "the margins leave no picture to write");
}

TEST(SplitPath, ExtensionStartsAfterTheLastSeparator) {
    struct Case {
        std::string path, base, extension;
    };
    // Slash and backslash both end the folder part, so the dots in dir.old and x.y are ignored.
    // The extension includes its dot, and base plus extension gives the path back. A trailing dot
    // is an extension of its own, and .png is all extension with an empty base, where
    // std::filesystem would call it a name without one.
    for (const Case& c :
         {Case{"/a/photo.jpg", "/a/photo", ".jpg"},
          Case{"/a/dir.old/picture", "/a/dir.old/picture", ""},
          Case{"C:\\x.y\\z", "C:\\x.y\\z", ""}, Case{"d:name.Png", "d:name", ".Png"},
          Case{"", "", ""}, Case{".png", "", ".png"}, Case{"a.b.c", "a.b", ".c"},
          Case{"/a/b.", "/a/b", "."}}) {
        const PathParts parts = SplitPath(c.path);
        EXPECT_EQ(parts.base, c.base) << c.path;
        EXPECT_EQ(parts.extension, c.extension) << c.path;
    }
}

TEST(FindEncoderByMimeType, MatchesExactly) {
    // The result is the encoder's index, 0 to 2 here, or -1. Letter case counts, so image/PNG
    // finds nothing.
    EXPECT_EQ(FindEncoderByMimeType("image/bmp"), 0);
    EXPECT_EQ(FindEncoderByMimeType("image/jpeg"), 1);
    EXPECT_EQ(FindEncoderByMimeType("image/png"), 2);
    EXPECT_EQ(FindEncoderByMimeType("image/PNG"), -1);
    EXPECT_EQ(FindEncoderByMimeType("image/gif"), -1);
}

} // namespace

#include "io/FolderLock.h"

#include <utime.h>

namespace {

TEST(StaleFolders, OnlyOurFoldersThatNobodyHoldsAreRemoved) {
    testsupport::TempDir dir;
    const fs::path tmp = dir.Path();
    // Builds one candidate folder. chmod sets the mode exactly, because the mode given at creation
    // is cut by the umask. The time is set back last: creating files in the folder would set its
    // modification time to now again.
    const auto folder = [&tmp](const std::string& name, bool withLock, bool old = false) {
        const fs::path path = tmp / name;
        fs::create_directory(path);
        ::chmod(path.c_str(), 0700);
        testsupport::WriteFile(path / "settings.conf", {'x'});
        if (withLock) {
            testsupport::WriteFile(path / ".lock", {});
        }
        if (old) {
            const utimbuf times{std::time(nullptr) - 3600, std::time(nullptr) - 3600};
            ::utime(path.c_str(), &times);
        }
        return path;
    };
    // Has the same lock file as the running one, but nobody holds it, so this folder is stale.
    const fs::path killed = folder("mistrand-Ab12Cd", true);
    const fs::path running = folder("mistrand-Run123", true);
    // Must stay alive until RemoveStaleFolders has run, since the folder counts as in use while
    // the lock is held.
    const FolderLock held(running);
    ASSERT_TRUE(held.Held());
    // Without a lock file the age decides: the folder an hour old goes, the new one stays.
    const fs::path oldWithoutLock = folder("mistrand-Old123", false, true);
    const fs::path starting = folder("mistrand-New123", false);
    // The rest must stay although nobody holds their locks: mode 0755 in place of 0700, a suffix
    // of seven characters where the removed ones have six, another program's prefix, and the user
    // number as suffix, such as 1000.
    const fs::path open = folder("mistrand-Open12", true);
    ::chmod(open.c_str(), 0755);
    const fs::path otherName = folder("mistrand-toolong", true);
    const fs::path otherProgram = folder("otherapp-Ab12Cd", true);
    const fs::path pngFolder = folder("mistrand-" + std::to_string(::geteuid()), true);
    // A link in the pattern's name, to a folder that must survive.
    const fs::path target = folder("keep", true);
    // Following the link would delete the contents of keep, so both the link and its target must
    // survive.
    fs::create_directory_symlink(target, tmp / "mistrand-Link12");

    RemoveStaleFolders(tmp, "mistrand");

    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(oldWithoutLock));
    for (const fs::path& kept : {running, starting, open, otherName, otherProgram, target}) {
        EXPECT_TRUE(fs::exists(kept / "settings.conf")) << kept;
    }
    EXPECT_TRUE(fs::is_symlink(tmp / "mistrand-Link12"));
    EXPECT_TRUE(fs::exists(pngFolder)); // the temporary PNG's folder is not a run's
}

} // namespace
