/*
 * Checks how a picture is taken from clipboard or drag data and how the temporary PNG behind a
 * copy is kept private and cleaned up. The acquisition tests fill a QMimeData with one or more
 * forms and pass it to AcquirePicture, either with a taker that stores the bitmap or with an empty
 * one that merely asks whether the data would be accepted. Pictures get telling sizes, so the
 * decoded width and height reveal which form was read. The folder tests work inside the fixture's
 * temporary directory and compare returned paths, modes and leftovers. There the order of steps
 * matters, since each call sees the folders, links and modes left by the one before.
 */
#include "io/PictureTransfer.h"
#include "imaging/Codec.h"
#include "io/PictureFiles.h"
#include "support/TestSupport.h"

#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace mistrand;

namespace {

namespace fs = std::filesystem;

// Keeps the picture AcquirePicture hands over.
PictureTaker Into(std::unique_ptr<imaging::Bitmap>& picture) {
    // The taker holds a reference to the caller's pointer, so that pointer must outlive the call
    // the taker is passed to.
    return [&picture](std::unique_ptr<imaging::Bitmap> taken) {
        picture = std::move(taken);
        return true;
    };
}

// This QByteArray constructor copies the bytes, so a temporary vector such as the result of Png()
// may be passed directly.
QByteArray AsQBytes(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

// A one-colour picture of w x h, as PNG bytes.
std::vector<std::uint8_t> Png(int w, int h, std::uint32_t argb) {
    return *imaging::EncodeToMemory(*testsupport::MakeArgb(w, h, [argb](int, int) { return argb; }),
                                    "image/png");
}

// A virtual-file descriptor naming `names`, as other desktops' file managers offer it.
QByteArray Descriptor(const std::vector<std::u16string>& names) {
    // The layout is a 4-byte count, then one 592-byte record per name, with the name 72 bytes into
    // its record. Two names take 4 + 2 * 592 = 1188 bytes, and the second name starts at 4 + 592 +
    // 72 = 668.
    QByteArray bytes(4 + 592 * static_cast<qsizetype>(names.size()), '\0');
    const auto count = static_cast<std::uint32_t>(names.size());
    std::memcpy(bytes.data(), &count, 4);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The size counts UTF-16 units of two bytes each. No terminator is copied: the zero fill
        // supplies it, which holds for names below 260 units, as (592 - 72) / 2 = 260 is the room
        // left in a record.
        std::memcpy(bytes.data() + 4 + 592 * i + 72, names[i].data(), 2 * names[i].size());
    }
    return bytes;
}

// A packed DIB of w x h in one colour: 24 bits, bottom-up, a 40-byte header.
QByteArray Dib(int w, int h, std::uint32_t rgb) {
    std::vector<std::uint8_t> dib;
    testsupport::DibHeader header;
    header.width = w;
    header.height = h;
    header.bitCount = 24;
    testsupport::AppendDibHeader(dib, header);
    // DIB rows are padded to a multiple of four bytes. A width of 14 gives 42 bytes of pixels and
    // (42 + 3) / 4 * 4 = 44, so two padding bytes; a width of 8 gives exactly 24 and none.
    const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) / 4 * 4;
    for (int y = 0; y < h; ++y) {
        const std::size_t row = dib.size();
        for (int x = 0; x < w; ++x) {
            // The lowest byte goes first, which is the blue, green, red order of a 24-bit DIB:
            // 0x123456 is stored as 56 34 12.
            dib.insert(dib.end(),
                       {static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8),
                        static_cast<std::uint8_t>(rgb >> 16)});
        }
        // Padding is counted from the start of this row, so the header's length has no influence
        // on it.
        dib.resize(row + stride, 0);
    }
    return AsQBytes(dib);
}

// GoogleTest builds a new fixture object for each test, so files and folders made under dir are
// not shared between tests.
struct TransferFixture : testing::Test {
    fs::path File(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path path = dir.Path() / name;
        testsupport::WriteFile(path, bytes);
        return path;
    }

    // What a decode gives: the picture's size, or (0, 0) when nothing was acquired.
    std::pair<int, int> Decode(const QMimeData& data) {
        std::unique_ptr<imaging::Bitmap> picture;
        std::string reason;
        // A refused acquisition must also leave the taker uncalled, hence the check that the
        // pointer is still null. No picture made here is 0 x 0, so that pair can stand for
        // failure.
        if (!AcquirePicture(data, Into(picture), reason)) {
            EXPECT_EQ(picture, nullptr);
            return {0, 0};
        }
        return {picture->Width(), picture->Height()};
    }

    testsupport::TempDir dir;
};

// "png" and "xpng" fail for want of a dot, while ".png" passes with nothing before it. "x.png.txt"
// shows that the ending of the whole name decides, and "photo.jp" that a part of an extension is
// not enough.
TEST(HasPictureExtension, DotAndOneOfTheExtensionsInAnyCase) {
    struct Case {
        const char* name;
        bool picture;
    };
    // The first entry spells out its type so that the element type of the braced list can be
    // deduced; the others then need only braces.
    for (const Case c : {Case{"photo.JPG", true},
                         {"photo.jpeg", true},
                         {"a.Tiff", true},
                         {"x.exif", true},
                         {".png", true},
                         {"/tmp/dir.d/p.gif", true},
                         {"photo.webp", true},
                         {"IMG_0001.HEIC", true},
                         {"a.heif", true},
                         {"a.avif", true},
                         {"clip.mp4", false},
                         {"png", false},
                         {"x.png.txt", false},
                         {"xpng", false},
                         {"", false},
                         {"photo.jp", false}}) {
        EXPECT_EQ(HasPictureExtension(c.name), c.picture) << c.name;
    }
}

// All forms are present at first, and the preferred one is removed after each decode. The width
// therefore climbs from 11 to 14 as the virtual file, the local file, the PNG bytes and the DIB
// each get their turn.
TEST_F(TransferFixture, FormsAreTakenInTheirOrderOfPreference) {
    // Each form carries a picture of its own size, so the decode tells which one was read.
    QMimeData data;
    data.setData(QString::fromLatin1(transfermime::kFileGroupDescriptor), Descriptor({u"a.png"}));
    data.setData(QString::fromLatin1(transfermime::kFileContents),
                 AsQBytes(Png(11, 1, 0xFF0000FFu)));
    data.setUrls(
        {QUrl::fromLocalFile(QString::fromStdString(File("b.png", Png(12, 1, ~0u)).string()))});
    data.setData(QStringLiteral("image/png"), AsQBytes(Png(13, 1, 0xFF00FF00u)));
    data.setData(QStringLiteral("image/bmp"), Dib(14, 1, 0x123456));
    EXPECT_EQ(Decode(data), std::make_pair(11, 1));
    // The 11 x 1 contents stay in the data from here on. That the next decode gives 12 shows that
    // contents without a descriptor naming them are passed over.
    data.removeFormat(QString::fromLatin1(transfermime::kFileGroupDescriptor));
    EXPECT_EQ(Decode(data), std::make_pair(12, 1));
    // QMimeData keeps what setUrls was given under this format, so removing it takes the file
    // away.
    data.removeFormat(QStringLiteral("text/uri-list"));
    EXPECT_EQ(Decode(data), std::make_pair(13, 1));
    data.removeFormat(QStringLiteral("image/png"));
    EXPECT_EQ(Decode(data), std::make_pair(14, 1));
    data.removeFormat(QStringLiteral("image/bmp"));
    EXPECT_EQ(Decode(data), std::make_pair(0, 0));
    std::string reason;
    // With an empty taker nothing is decoded into a bitmap for the caller; the result alone is of
    // interest.
    EXPECT_FALSE(AcquirePicture(data, {}, reason));
}

TEST_F(TransferFixture, FormsThatDoNotQualifyFallThrough) {
    const QUrl good =
        QUrl::fromLocalFile(QString::fromStdString(File("g.png", Png(5, 5, ~0u)).string()));
    const QUrl text =
        QUrl::fromLocalFile(QString::fromStdString(File("t.txt", {'h', 'i'}).string()));
    const QUrl broken = QUrl::fromLocalFile(
        QString::fromStdString(File("broken.png", {'n', 'o', 'p', 'e'}).string()));
    // The three answers are independent of each other. A broken picture file is accepted in test
    // mode yet decodes to nothing, and two picture files are refused in both modes although Paste
    // is still offered.
    struct Case {
        const char* what;
        QList<QUrl> urls;
        QByteArray descriptor;
        bool withBytes;
        bool accepted;            // test mode: what a drag enter decides
        std::pair<int, int> size; // decode mode
        bool offered;             // what enables Paste
    };
    // Each source has its own size: 5 x 5 is the local file and 7 x 3 the plain PNG bytes. A row
    // expecting 7 x 3 thus proves that the earlier form was passed over and the bytes were used.
    const Case cases[] = {
        {"one picture file", {good}, {}, false, true, {5, 5}, true},
        {"two picture files", {good, good}, {}, false, false, {0, 0}, true},
        {"two files and picture bytes", {good, good}, {}, true, true, {7, 3}, true},
        {"a text file", {text}, {}, false, false, {0, 0}, true},
        {"a broken picture file", {broken}, {}, false, true, {0, 0}, true},
        {"a remote address",
         {QUrl(QStringLiteral("https://example.com/x.png"))},
         {},
         false,
         false,
         {0, 0},
         false},
        {"a remote address and a local file",
         {QUrl(QStringLiteral("https://example.com/x.png")), good},
         {},
         false,
         false,
         {0, 0},
         true},
        {"two virtual files", {}, Descriptor({u"a.png", u"b.png"}), true, true, {7, 3}, true},
        {"a virtual file that is no picture",
         {},
         Descriptor({u"a.txt"}),
         false,
         false,
         {0, 0},
         true},
    };
    for (const Case& c : cases) {
        QMimeData data;
        if (!c.urls.isEmpty()) {
            data.setUrls(c.urls);
        }
        if (!c.descriptor.isEmpty()) {
            data.setData(QString::fromLatin1(transfermime::kFileGroupDescriptor), c.descriptor);
            // No row expects 9 x 9, so reading these contents for a descriptor with two names, or
            // with a name that is no picture, would fail the test.
            data.setData(QString::fromLatin1(transfermime::kFileContents),
                         AsQBytes(Png(9, 9, ~0u)));
        }
        if (c.withBytes) {
            data.setData(QStringLiteral("image/png"), AsQBytes(Png(7, 3, ~0u)));
        }
        std::string reason;
        EXPECT_EQ(AcquirePicture(data, {}, reason), c.accepted) << c.what;
        EXPECT_EQ(Decode(data), c.size) << c.what;
        EXPECT_EQ(OffersPictureForm(data), c.offered) << c.what;
    }
    QMimeData empty;
    empty.setText(QStringLiteral("words"));
    EXPECT_FALSE(OffersPictureForm(empty));
}

// Each case must fail and explain itself. The cut DIB would be 40 + 8 * 24 = 232 bytes long; only
// 50 are left, which is the header and ten bytes of pixels.
TEST_F(TransferFixture, WhatBroughtNoPictureSaysWhy) {
    std::vector<std::uint8_t> png = Png(6, 6, ~0u);
    // The closing IEND chunk takes the last 12 bytes, so the twentieth from the end lies in the
    // chunk before it. XOR with a nonzero value is sure to change the byte.
    png[png.size() - 20] ^= 0x55; // inside the last chunks: a CRC no longer matches
    const fs::path brokenFile = File("broken.png", png);
    const fs::path textFile = File("notes.txt", {'h', 'i'});
    struct Case {
        const char* what;
        std::function<void(QMimeData&)> fill;
        std::string reason; // the reason begins with this
    };
    const Case cases[] = {
        {"damaged PNG bytes",
         [&](QMimeData& d) { d.setData(QStringLiteral("image/png"), AsQBytes(png)); },
         "damaged PNG"},
        {"damaged PNG bytes beside Qt's image form",
         [&](QMimeData& d) {
             d.setData(QStringLiteral("image/png"), AsQBytes(png));
             // The second form yields nothing either, and the reason found for the PNG bytes must
             // survive that later attempt.
             d.setData(QStringLiteral("application/x-qt-image"), QByteArray("x"));
         },
         "damaged PNG"},
        {"a damaged file",
         [&](QMimeData& d) {
             d.setUrls({QUrl::fromLocalFile(QString::fromStdString(brokenFile.string()))});
         },
         brokenFile.string() + ": damaged PNG"},
        {"a text file",
         [&](QMimeData& d) {
             d.setUrls({QUrl::fromLocalFile(QString::fromStdString(textFile.string()))});
         },
         textFile.string() + " is not a picture file"},
        {"a remote address",
         [](QMimeData& d) { d.setUrls({QUrl(QStringLiteral("https://example.com/x.png"))}); },
         "not a file on this computer"},
        {"a cut DIB",
         [](QMimeData& d) { d.setData(QStringLiteral("image/bmp"), Dib(8, 8, 0x1).left(50)); },
         "damaged or unknown bitmap"},
        {"only text", [](QMimeData& d) { d.setText(QStringLiteral("words")); },
         "no picture in a form this program reads"},
    };
    // Qt's image form is tried after the bytes and says nothing of its own.
    const ImageFormReader qtForm = [](const QMimeData&) { return nullptr; };
    for (const Case& c : cases) {
        QMimeData data;
        c.fill(data);
        std::string reason;
        std::unique_ptr<imaging::Bitmap> picture;
        EXPECT_FALSE(AcquirePicture(data, Into(picture), reason, qtForm)) << c.what;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test and the reason may go on with more detail.
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.what << ": " << reason;
    }
}

// The same JPEG is offered three ways. As a local file and as a virtual file it comes out with
// width and height swapped; as plain image/jpeg bytes it keeps the stored size.
TEST_F(TransferFixture, OnlyFilesAreTurnedUpright) {
    const auto corpus = testsupport::TestDataDir();
    if (!corpus || !fs::exists(*corpus / "exif-orientation" / "Landscape_8.jpg")) {
        GTEST_SKIP() << "exif-orientation corpus not found";
    }
    const fs::path file = *corpus / "exif-orientation" / "Landscape_8.jpg";
    const auto stored = testsupport::DecodeFile(file);
    // The sizes expected below are read through this pointer, so the test has to stop here if the
    // decode failed.
    ASSERT_NE(stored, nullptr);
    QMimeData list;
    list.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    EXPECT_EQ(Decode(list), std::make_pair(stored->Height(), stored->Width())); // a quarter turn
    QMimeData bytes;
    bytes.setData(QStringLiteral("image/jpeg"), AsQBytes(testsupport::ReadFileBytes(file)));
    EXPECT_EQ(Decode(bytes), std::make_pair(stored->Width(), stored->Height()));
    QMimeData virtualFile;
    virtualFile.setData(QString::fromLatin1(transfermime::kFileGroupDescriptor),
                        Descriptor({u"Landscape_8.jpg"}));
    virtualFile.setData(QString::fromLatin1(transfermime::kFileContents),
                        AsQBytes(testsupport::ReadFileBytes(file)));
    EXPECT_EQ(Decode(virtualFile), std::make_pair(stored->Height(), stored->Width()));
}

// The whole 232-byte DIB is decoded first, which proves that this format name is read. The failure
// after ten bytes are cut off is then due to the cut alone.
TEST_F(TransferFixture, ATruncatedDibIsRefused) {
    QMimeData data;
    QByteArray dib = Dib(8, 8, 0xABCDEF);
    data.setData(QStringLiteral("image/x-MS-bmp"), dib);
    EXPECT_EQ(Decode(data), std::make_pair(8, 8));
    dib.chop(10);
    data.setData(QStringLiteral("image/x-MS-bmp"), dib);
    std::string reason;
    EXPECT_TRUE(AcquirePicture(data, {}, reason)); // offered: the drag is taken
    EXPECT_EQ(Decode(data), std::make_pair(0, 0));
}

TEST_F(TransferFixture, PrivateFolderOfTheTemporaryPng) {
    const fs::path runtime = dir.Path() / "runtime";
    fs::create_directory(runtime);
    // The second folder does not exist, so a good result shows that a usable runtime folder is
    // enough.
    const std::string path = TempPngPathIn(runtime, "/nonexistent");
    EXPECT_EQ(path, (runtime / "mistrand" / kTempPngName).string());
    struct stat info {};
    // lstat does not follow links, so a link to a folder could not pass for the folder itself.
    ASSERT_EQ(::lstat((runtime / "mistrand").c_str(), &info), 0);
    // The mask 07777 also covers the set-user-ID, set-group-ID and sticky bits, so none of those
    // may be set either.
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // Without a runtime folder: a folder of this user's under the temporary folder; one of
    // ours left with wider access is closed again.
    const fs::path temp = dir.Path() / "tmp";
    fs::create_directory(temp);
    // The effective user id in the name keeps users who share a temporary folder apart.
    const fs::path own = temp / ("mistrand-" + std::to_string(::geteuid()));
    fs::create_directory(own);
    ::chmod(own.c_str(), 0755);
    EXPECT_EQ(TempPngPathIn(std::nullopt, temp), (own / kTempPngName).string());
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // A link in its place (planted by someone else to lead the picture elsewhere) is refused,
    // and so is a file.
    const fs::path elsewhere = dir.Path() / "elsewhere";
    fs::create_directory(elsewhere);
    const fs::path linked = dir.Path() / "linked";
    fs::create_directory(linked);
    fs::create_directory_symlink(elsewhere, linked / "mistrand");
    // The folder under temp was usable just above, so the empty result shows that a refused
    // runtime folder does not lead to a fallback there.
    EXPECT_EQ(TempPngPathIn(linked, temp), "");
    const fs::path plain = dir.Path() / "plain";
    fs::create_directory(plain);
    testsupport::WriteFile(plain / "mistrand", {'x'});
    EXPECT_EQ(TempPngPathIn(plain, temp), "");
    EXPECT_EQ(TempPngPathIn(std::nullopt, ""), "");

    if (::geteuid() == 0) { // only root can give a folder away
        const fs::path foreign = dir.Path() / "foreign";
        fs::create_directories(foreign / "mistrand");
        // The folder gets mode 0700 next, which leaves the foreign owner as the one thing wrong
        // with it.
        ASSERT_EQ(::chown((foreign / "mistrand").c_str(), 65534, 65534), 0);
        ::chmod((foreign / "mistrand").c_str(), 0700);
        EXPECT_EQ(TempPngPathIn(foreign, temp), "");
    }
}

// TempPngPathIn makes the folder, whereas ExistingTempPngPathIn merely looks. It answers with a
// path when the file is there in a private folder, and with an empty string otherwise.
TEST_F(TransferFixture, LookingForTheTemporaryPngCreatesNothing) {
    const fs::path runtime = dir.Path() / "runtime";
    fs::create_directory(runtime);
    const fs::path temp = dir.Path() / "tmp";
    fs::create_directory(temp);
    EXPECT_EQ(ExistingTempPngPathIn(runtime, temp), "");
    EXPECT_EQ(ExistingTempPngPathIn(std::nullopt, temp), "");
    EXPECT_TRUE(fs::is_empty(runtime));
    EXPECT_TRUE(fs::is_empty(temp));

    // The folder alone is no file to clean up; with the file, its path.
    const std::string path = TempPngPathIn(runtime, temp);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(ExistingTempPngPathIn(runtime, temp), "");
    testsupport::WriteFile(path, {'x'});
    EXPECT_EQ(ExistingTempPngPathIn(runtime, temp), path);
    // A folder that others can reach, or a link in its place, is not ours to clean.
    ::chmod((runtime / "mistrand").c_str(), 0755);
    // The file written above is still there, so the wider mode alone causes the empty answer.
    EXPECT_EQ(ExistingTempPngPathIn(runtime, temp), "");
    const fs::path linked = dir.Path() / "linked";
    fs::create_directory(linked);
    fs::create_directory_symlink(runtime / "mistrand", linked / "mistrand");
    ::chmod((runtime / "mistrand").c_str(), 0700);
    // The target is back at mode 0700 and holds the file, so the link is the sole reason for
    // refusal.
    EXPECT_EQ(ExistingTempPngPathIn(linked, temp), "");
}

// The program leaves no empty folder behind; a folder with a file in it (another running
// copy's) stays, and a copy made after another copy removed the folder makes it again.
TEST_F(TransferFixture, TheEmptyTemporaryFolderIsRemovedAndMadeAgainWhenNeeded) {
    const fs::path runtime = dir.Path() / "runtime";
    fs::create_directory(runtime);
    const fs::path temp = dir.Path() / "tmp";
    fs::create_directory(temp);
    // The round without a session folder goes through the same steps on the folder under temp.
    for (const std::optional<fs::path>& session :
         {std::optional<fs::path>(runtime), std::optional<fs::path>()}) {
        const std::string path = TempPngPathIn(session, temp);
        ASSERT_FALSE(path.empty());
        const fs::path folder = fs::path(path).parent_path();
        testsupport::WriteFile(path, {'x'});
        RemoveEmptyTempPngFolderIn(session, temp);
        EXPECT_TRUE(fs::exists(path)); // in use: stays
        fs::remove(path);
        RemoveEmptyTempPngFolderIn(session, temp);
        EXPECT_FALSE(fs::exists(folder));
        RemoveEmptyTempPngFolderIn(session, temp); // nothing there: nothing to do

        // The folder went between finding the path and writing the file.
        const std::optional<CopiedOutput> copy =
            EncodeCopy(testsupport::MakeArgb(3, 2, testsupport::PatternPixel), path, false);
        ASSERT_TRUE(copy.has_value());
        EXPECT_EQ(copy->tempPngPath, path);
        EXPECT_TRUE(fs::exists(path));
        // EncodeCopy had to make the folder again, and it must come back as private as
        // TempPngPathIn made it: 0700.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        fs::remove(path);
        RemoveEmptyTempPngFolderIn(session, temp);
    }
    // A folder of the same name that is not ours is left alone.
    const fs::path linked = dir.Path() / "linked";
    fs::create_directory(linked);
    fs::create_directory(dir.Path() / "elsewhere");
    fs::create_directory_symlink(dir.Path() / "elsewhere", linked / "mistrand");
    // The link leads to an empty folder, so emptiness alone would allow a removal; being a link is
    // what protects it.
    RemoveEmptyTempPngFolderIn(linked, temp);
    // symlink_status looks at the link itself. Following it would test the target instead, which
    // the next line does.
    EXPECT_TRUE(fs::exists(fs::symlink_status(linked / "mistrand")));
    EXPECT_TRUE(fs::exists(dir.Path() / "elsewhere"));
}

TEST_F(TransferFixture, TempPngStaysOnlyWhileTheClipboardNamesIt) {
    const fs::path png = File(kTempPngName, Png(2, 2, ~0u));
    QMimeData ours;
    ours.setUrls({QUrl::fromLocalFile(QString::fromStdString(png.string()))});
    CleanUpTempPng(&ours, png.string());
    EXPECT_TRUE(fs::exists(png));
    QMimeData other;
    // This path begins with the whole path of the PNG, so the file goes only if complete paths are
    // compared and not beginnings.
    other.setUrls({QUrl::fromLocalFile(QString::fromStdString((png.string() + "x")))});
    CleanUpTempPng(&other, png.string());
    EXPECT_FALSE(fs::exists(png));
    CleanUpTempPng(nullptr, png.string()); // already gone: nothing to do
    // The file was removed above and is made again, so that the call with no clipboard data has
    // something to delete. Null counts as a clipboard that does not name the file.
    File(kTempPngName, Png(2, 2, ~0u));
    CleanUpTempPng(nullptr, png.string());
    EXPECT_FALSE(fs::exists(png));
}

} // namespace
