#include "document/CMistrandDoc.h"
#include "imaging/Codec.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"

#include <QMimeData>
#include <QUrl>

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
    CMistrandDoc doc;
    doc.SetPrompts(&prompts);
    doc.SetSourcePicture(testsupport::MakePatternHolder(40, 30));
    doc.SetMarginsAndColor({5, 5, 5, 5}, 0x40FF0000u);
    const std::string tempPng = (dir.Path() / kTempPngName).string();
    const std::optional<CCopiedOutput> copy = doc.PrepareCopy(tempPng);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->tempPngPath, tempPng);
    // The same bytes in the file and on the clipboard.
    EXPECT_EQ(testsupport::ReadFileBytes(tempPng),
              std::vector<std::uint8_t>(copy->png.begin(), copy->png.end()));
    EXPECT_EQ(prompts.waitDepth, 0);
    const std::unique_ptr<QMimeData> data = MakeCopyMimeData(*copy);
    EXPECT_EQ(data->data(QStringLiteral("image/png")), copy->png);
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(tempPng))});
    EXPECT_EQ(data->data(QString::fromLatin1(transfermime::kGnomeCopiedFiles)),
              QByteArray("copy\n") +
                  QUrl::fromLocalFile(QString::fromStdString(tempPng)).toEncoded());

    std::string reason;
    const auto pasted = doc.ReadPicture(*data, {}, reason);
    ASSERT_NE(pasted, nullptr) << reason;
    EXPECT_EQ(testsupport::Pixels(*pasted->m_bitmap), testsupport::Pixels(*copy->output));
    EXPECT_EQ(*copy->output->GetPixel(0, 0), 0x40FF0000u);

    // Without a place for the file the picture bytes still go.
    const std::optional<CCopiedOutput> unwritable = doc.PrepareCopy("/nonexistent/dir/x.png");
    ASSERT_TRUE(unwritable);
    EXPECT_TRUE(unwritable->tempPngPath.empty());
    EXPECT_FALSE(MakeCopyMimeData(*unwritable)->hasUrls());

    doc.SetMarginsAndColor({-5000, 5, 5, 5}, 0x40FF0000u);
    EXPECT_FALSE(doc.PrepareCopy(tempPng));
}

TEST_F(CopyFixture, CopyCarriesTheProfileAndPasteKeepsIt) {
    ScriptedPrompts prompts;
    CMistrandDoc doc;
    doc.SetPrompts(&prompts);
    const std::vector<std::uint8_t> adobe = testsupport::SystemProfile("colord/AdobeRGB1998.icc");
    auto picture = testsupport::MakeArgb(30, 20, testsupport::PatternPixel);
    picture->SetProfile(imaging::ColorProfile::FromIcc(adobe, imaging::ColorModel::Rgb));
    auto source = std::make_shared<CBitmapHolder>();
    ASSERT_TRUE(source->TakeArgb(std::move(picture)));
    doc.SetSourcePicture(source);
    const std::string tempPng = (dir.Path() / kTempPngName).string();
    const std::optional<CCopiedOutput> copy = doc.PrepareCopy(tempPng);
    ASSERT_TRUE(copy);
    const auto fromFile = imaging::DecodeFile(tempPng);
    ASSERT_NE(fromFile, nullptr);
    ASSERT_NE(fromFile->Profile(), nullptr);
    EXPECT_EQ(fromFile->Profile()->Icc(), adobe);
    std::string reason;
    const auto pasted = doc.ReadPicture(*MakeCopyMimeData(*copy), {}, reason);
    ASSERT_NE(pasted, nullptr) << reason;
    ASSERT_NE(pasted->Profile(), nullptr);
    EXPECT_EQ(pasted->Profile()->Icc(), adobe);
}

TEST(TakeAcquiredPicture, AsksFirstThenInstallsAModifiedUntitledPicture) {
    ScriptedPrompts prompts;
    CMistrandDoc doc;
    doc.SetPrompts(&prompts);
    doc.SetSourcePicture(testsupport::MakePatternHolder(20, 10));
    doc.SetPathName("/pictures/old.png");
    doc.SetEdgeWidth(3); // unsaved changes
    doc.SetModifiedFlag(true);
    const CBitmapHolder* old = doc.Source();
    const auto pasted = testsupport::MakePatternHolder(8, 6);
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
    EXPECT_EQ(prompts.saveRequests.back().proposedName, ".png");
}

} // namespace
