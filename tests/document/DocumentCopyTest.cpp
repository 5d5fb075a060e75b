/*
 * Tests copying the document's result to the clipboard and reading it back. PrepareCopy turns the
 * output into PNG bytes and tries to put the same bytes into a temporary file; MakeCopyMimeData
 * offers both the bytes and the file's URL, and ReadPicture takes that data as a paste would. The
 * tests follow this path for alpha, colour profile and bit depth, then check when the encoded
 * bytes are reused. The last test covers an acquired picture replacing a document with unsaved
 * changes.
 */
#include "document/Document.h"
#include "imaging/Codec.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"

#include <QMimeData>
#include <QUrl>
#include <fstream>

#include <gtest/gtest.h>

using namespace mistrand;

namespace {

namespace fs = std::filesystem;
using testsupport::ScriptedPrompts;

struct CopyFixture : testing::Test {
    testsupport::TempDir dir;
};

TEST_F(CopyFixture, CopyEncodesOnceAndComesBackWithItsAlpha) {
    ScriptedPrompts prompts;
    Document doc;
    doc.SetPrompts(&prompts);
    doc.SetSourcePicture(testsupport::MakePatternHolder(40, 30));
    doc.SetMarginsAndColor({5, 5, 5, 5}, 0x40FF0000u);
    const std::string tempPng = (dir.Path() / kTempPngName).string();
    const std::optional<CopiedOutput> copy = doc.PrepareCopy(tempPng);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->tempPngPath, tempPng);
    // The same bytes in the file and on the clipboard.
    EXPECT_EQ(testsupport::ReadFileBytes(tempPng),
              std::vector<std::uint8_t>(copy->png.begin(), copy->png.end()));
    // The wait cursor must be balanced by the time PrepareCopy returns.
    EXPECT_EQ(prompts.waitDepth, 0);
    const std::unique_ptr<QMimeData> data = MakeCopyMimeData(*copy);
    EXPECT_EQ(data->data(QStringLiteral("image/png")), copy->png);
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(tempPng))});
    EXPECT_EQ(data->data(QString::fromLatin1(transfermime::kGnomeCopiedFiles)),
              QByteArray("copy\n") +
                  QUrl::fromLocalFile(QString::fromStdString(tempPng)).toEncoded());

    std::string reason;
    const auto pasted = doc.ReadPicture(*data, {}, reason);
    ASSERT_NE(pasted.holder, nullptr) << reason;
    // PNG is lossless, so the pasted pixels match the output exactly, the edge's alpha of 0x40
    // included.
    EXPECT_EQ(testsupport::Pixels(*pasted.holder->GetBitmap()), testsupport::Pixels(*copy->output));
    EXPECT_EQ(*copy->output->GetPixel(0, 0), 0x40FF0000u);

    // Without a place for the file the picture bytes still go.
    const std::optional<CopiedOutput> unwritable = doc.PrepareCopy("/nonexistent/dir/x.png");
    ASSERT_TRUE(unwritable);
    EXPECT_TRUE(unwritable->tempPngPath.empty());
    EXPECT_FALSE(MakeCopyMimeData(*unwritable)->hasUrls());

    // The picture is 40 wide, so a left margin of -5000 leaves a width far below zero: there is no
    // output, and the result is empty rather than a copy of the earlier one.
    doc.SetMarginsAndColor({-5000, 5, 5, 5}, 0x40FF0000u);
    EXPECT_FALSE(doc.PrepareCopy(tempPng));
}

TEST_F(CopyFixture, CopyCarriesTheProfileAndPasteKeepsIt) {
    ScriptedPrompts prompts;
    Document doc;
    doc.SetPrompts(&prompts);
    const std::vector<std::uint8_t> adobe = testsupport::SystemProfile("colord/AdobeRGB1998.icc");
    auto picture = testsupport::MakeArgb(30, 20, testsupport::PatternPixel);
    // The profile goes on before TakeArgb takes the bitmap over.
    picture->SetProfile(imaging::ColorProfile::FromIcc(adobe, imaging::ColorModel::Rgb));
    auto source = std::make_shared<SourcePicture>();
    ASSERT_TRUE(source->TakeArgb(std::move(picture)));
    doc.SetSourcePicture(source);
    const std::string tempPng = (dir.Path() / kTempPngName).string();
    const std::optional<CopiedOutput> copy = doc.PrepareCopy(tempPng);
    ASSERT_TRUE(copy);
    const auto fromFile = testsupport::DecodeFile(tempPng);
    ASSERT_NE(fromFile, nullptr);
    ASSERT_NE(fromFile->Profile(), nullptr);
    // The ICC bytes must survive unchanged both in the file and through the clipboard data.
    EXPECT_EQ(fromFile->Profile()->Icc(), adobe);
    std::string reason;
    const auto pasted = doc.ReadPicture(*MakeCopyMimeData(*copy), {}, reason);
    ASSERT_NE(pasted.holder, nullptr) << reason;
    ASSERT_NE(pasted.holder->Profile(), nullptr);
    EXPECT_EQ(pasted.holder->Profile()->Icc(), adobe);
}

// The colour type of a PNG's header: 2 is RGB (24-bit), 6 RGBA.
int PngColorType(const QByteArray& png) {
    // The header has an 8-byte signature, 4 bytes each for chunk length, type, width and height,
    // and the bit depth at 24, so the colour type is at 25. The cast keeps a byte above 127 from
    // turning negative and being mistaken for the -1 of too short data.
    return png.size() > 25 ? static_cast<unsigned char>(png[25]) : -1;
}

TEST_F(CopyFixture, AnOpaqueResultIsCopiedAs24BitsWithTheBytesSaveAsWrites) {
    ScriptedPrompts prompts;
    Document doc;
    doc.SetPrompts(&prompts);
    doc.SetSourcePicture(testsupport::MakePatternHolder(40, 30));
    doc.SetEdgeWidth(6);
    doc.SetMarginsAndColor({3, 4, 5, 6}, 0xFF204060u); // an opaque edge colour
    const std::string tempPng = (dir.Path() / kTempPngName).string();
    const std::optional<CopiedOutput> copy = doc.PrepareCopy(tempPng);
    ASSERT_TRUE(copy);
    EXPECT_EQ(PngColorType(copy->png), 2);
    const std::string saved = (dir.Path() / "saved.png").string();
    std::string reason;
    ASSERT_EQ(doc.WriteOutputFile(saved, reason), WriteOutcome::Written) << reason;
    // Byte equality, not just equal pixels, shows that copy and save encode alike.
    EXPECT_EQ(std::vector<std::uint8_t>(copy->png.begin(), copy->png.end()),
              testsupport::ReadFileBytes(saved));
    const auto decoded = testsupport::DecodeFile(tempPng);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(testsupport::Pixels(*decoded), testsupport::Pixels(*doc.GetOutput()));

    // A transparent edge keeps its alpha.
    doc.SetMarginsAndColor({3, 4, 5, 6}, 0x80204060u);
    const std::optional<CopiedOutput> transparent = doc.PrepareCopy(tempPng);
    ASSERT_TRUE(transparent);
    EXPECT_EQ(PngColorType(transparent->png), 6);
}

TEST_F(CopyFixture, ASecondCopyOfTheSameOutputEncodesNothing) {
    ScriptedPrompts prompts;
    Document doc;
    doc.SetPrompts(&prompts);
    doc.SetSourcePicture(testsupport::MakePatternHolder(40, 30));
    const std::string tempPng = (dir.Path() / kTempPngName).string();
    const std::optional<CopiedOutput> first = doc.PrepareCopy(tempPng);
    ASSERT_TRUE(first);
    // Write time and wait count are taken before the second copy, as both would change if it wrote
    // or encoded again.
    const auto written = fs::last_write_time(tempPng);
    const int waits = prompts.waitShown;

    // The same bytes object, no wait cursor, and the file left as it was.
    const std::optional<CopiedOutput> second = doc.PrepareCopy(tempPng);
    ASSERT_TRUE(second);
    // constData does not detach a shared QByteArray, so equal pointers mean one buffer and no
    // second encoding.
    EXPECT_EQ(second->png.constData(), first->png.constData());
    EXPECT_EQ(prompts.waitShown, waits);
    EXPECT_EQ(fs::last_write_time(tempPng), written);
    EXPECT_EQ(second->tempPngPath, tempPng);

    // A file that went (or was replaced) is written again from the same bytes.
    fs::remove(tempPng);
    const std::optional<CopiedOutput> third = doc.PrepareCopy(tempPng);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->png.constData(), first->png.constData());
    EXPECT_EQ(third->tempPngPath, tempPng);
    EXPECT_EQ(testsupport::ReadFileBytes(tempPng),
              std::vector<std::uint8_t>(first->png.begin(), first->png.end()));
    // The temporary stream closes at the end of the statement, so the wrong content is on disk
    // before the next copy looks.
    std::ofstream(tempPng, std::ios::binary | std::ios::trunc) << "not ours";
    ASSERT_TRUE(doc.PrepareCopy(tempPng));
    EXPECT_EQ(testsupport::ReadFileBytes(tempPng),
              std::vector<std::uint8_t>(first->png.begin(), first->png.end()));

    // Any change makes a new copy, also one undone.
    doc.SetEdgeWidth(3);
    doc.Undo();
    const std::optional<CopiedOutput> changed = doc.PrepareCopy(tempPng);
    ASSERT_TRUE(changed);
    // The first copy still holds its buffer, so the new one cannot have the same address by reuse;
    // the differing pointers prove a fresh encoding although the undone change gives equal bytes.
    EXPECT_NE(changed->png.constData(), first->png.constData());
    EXPECT_EQ(changed->png, first->png);
}

TEST(TakeAcquiredPicture, AsksFirstThenInstallsAModifiedUntitledPicture) {
    ScriptedPrompts prompts;
    Document doc;
    doc.SetPrompts(&prompts);
    doc.SetSourcePicture(testsupport::MakePatternHolder(20, 10));
    doc.SetPathName("/pictures/old.png");
    doc.SetEdgeWidth(3); // unsaved changes
    doc.SetModifiedFlag(true);
    const SourcePicture* old = doc.Source();
    const auto pasted = testsupport::MakePatternHolder(8, 6);
    // Cancel must leave the old picture in place; No, further down, installs the new one without
    // saving.
    prompts.answers = {MessageAnswer::Cancel};
    EXPECT_FALSE(doc.TakeAcquiredPicture(pasted));
    EXPECT_EQ(doc.Source(), old);
    EXPECT_EQ(prompts.messages.back().text, "変更を保存しますか？");

    prompts.answers = {MessageAnswer::No};
    EXPECT_TRUE(doc.TakeAcquiredPicture(pasted));
    EXPECT_EQ(doc.Source(), pasted.get()); // the holder itself, no copy
    EXPECT_EQ(doc.GetPathName(), "");
    EXPECT_EQ(doc.GetTitle(), "old.png"); // the title stays what it was
    EXPECT_TRUE(doc.IsModified());
    prompts.paths.push_back(std::nullopt); // cancel the dialog, but look at its proposal
    doc.SaveOutputAs();
    ASSERT_FALSE(prompts.saveRequests.empty());
    // With the path name cleared, the proposal is the untitled name and not old.png, although the
    // title still says so.
    EXPECT_EQ(prompts.saveRequests.back().proposedName, "無題.png");
}

} // namespace
