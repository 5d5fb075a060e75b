#include "app/Application.h"
#include "app/CommandSpec.h"
#include "app/MainWindow.h"
#include "document/Document.h"
#include "imaging/Codec.h"
#include "io/PictureTransfer.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "view/PreviewView.h"

#include <QAction>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace mistrand;

namespace {

namespace fs = std::filesystem;

// The program with a picture of 120 x 80 open from photo.png.
struct TransferAppFixture : testing::Test {
    void SetUp() override {
        QGuiApplication::clipboard()->clear();
        ASSERT_TRUE(
            app.InitInstance({QString::fromStdString(Picture("photo.png", 120, 80))}, &prompts));
        frame = app.Window();
        doc = app.GetDocument();
        view = frame->View();
    }

    std::string Picture(const std::string& name, int w, int h) {
        const fs::path path = dir.Path() / name;
        EXPECT_TRUE(imaging::EncodeToFile(*testsupport::MakeArgb(w, h, testsupport::PatternPixel),
                                          "image/png", path));
        return path.string();
    }

    static QMimeData* FileList(const std::string& path) {
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
        return data;
    }

    // A drag entering the preview with `data`, and the drop when `drop` is set; whether the
    // preview accepted each.
    std::pair<bool, bool> DragOnto(const QMimeData& data, bool drop) {
        QWidget* target = view->viewport();
        const QPoint at(target->width() / 2, target->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                              Qt::ControlModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at + QPoint(30, 5), Qt::CopyAction | Qt::MoveAction, &data,
                            Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(target, &move);
        EXPECT_EQ(move.isAccepted(), enter.isAccepted());
        if (enter.isAccepted()) {
            EXPECT_EQ(move.dropAction(), Qt::CopyAction);
        }
        if (!drop) {
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(target, &leave);
            return {enter.isAccepted(), false};
        }
        QDropEvent dropped(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                           Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropped);
        QCoreApplication::processEvents(); // the document takes the picture after the drop
        return {enter.isAccepted(), dropped.isAccepted()};
    }

    Application& app = *Application::Instance();
    testsupport::ScriptedPrompts prompts;
    testsupport::TempDir dir;
    MainWindow* frame = nullptr;
    Document* doc = nullptr;
    PreviewView* view = nullptr;
};

TEST_F(TransferAppFixture, CopyOffersThePngTheFileAndQtsImage) {
    EffectSettings edge = doc->CurrentSettings();
    edge.color = 0x00000000u; // a fully transparent edge
    doc->SetMarginsAndColor(edge.margins, edge.color);
    frame->Action(Command::EditCopy)->trigger();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat(QStringLiteral("image/png")));
    EXPECT_TRUE(data->hasFormat(QStringLiteral("x-special/gnome-copied-files")));
    ASSERT_EQ(data->urls().size(), 1);
    const std::string file = data->urls().front().toLocalFile().toStdString();
    EXPECT_EQ(file, GetTempPngPath());
    const QByteArray png = data->data(QStringLiteral("image/png"));
    EXPECT_EQ(testsupport::ReadFileBytes(file), std::vector<std::uint8_t>(png.begin(), png.end()));
    const QImage image = qvariant_cast<QImage>(data->imageData());
    ASSERT_EQ(image.size(), QSize(120, 80));
    EXPECT_EQ(image.pixel(0, 0), *doc->GetOutput()->GetPixel(0, 0)); // transparency kept
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);

    // Pasted back, the file is read: the picture keeps its alpha.
    const auto output = doc->GetOutput();
    EXPECT_TRUE(frame->Action(Command::EditPaste)->isEnabled());
    prompts.answers = {MessageAnswer::No}; // do not save the changes
    frame->Action(Command::EditPaste)->trigger();
    EXPECT_EQ(testsupport::Pixels(*doc->Source()->GetBitmap()), testsupport::Pixels(*output));
    EXPECT_EQ(frame->windowTitle(), QString::fromUtf8("photo.png * - ミストランド"));
    EXPECT_EQ(doc->GetPathName(), "");
    prompts.paths.push_back(std::nullopt);
    frame->Action(Command::FileSaveAs)->trigger();
    EXPECT_EQ(prompts.saveRequests.back().proposedName, "無題.png");
}

TEST_F(TransferAppFixture, PasteFollowsTheClipboard) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("words"));
    EXPECT_FALSE(frame->Action(Command::EditPaste)->isEnabled());
    // A picture offered as bytes enables Paste at once, without a menu opening.
    auto* bytes = new QMimeData;
    const auto png = *imaging::EncodeToMemory(
        *testsupport::MakeArgb(30, 20, testsupport::PatternPixel), "image/png");
    bytes->setData(
        QStringLiteral("image/png"),
        QByteArray(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size())));
    clipboard->setMimeData(bytes);
    EXPECT_TRUE(frame->Action(Command::EditPaste)->isEnabled());
    doc->SetModifiedFlag(false);
    frame->Action(Command::EditPaste)->trigger();
    EXPECT_EQ(doc->Source()->Width(), 30);
    EXPECT_EQ(view->Zoom(), view->GetFitZoom());

    // A file list naming a text file: Paste is offered and then does nothing.
    const fs::path text = dir.Path() / "notes.txt";
    testsupport::WriteFile(text, {'h', 'i'});
    clipboard->setMimeData(FileList(text.string()));
    EXPECT_TRUE(frame->Action(Command::EditPaste)->isEnabled());
    const auto before = doc->Source();
    frame->Action(Command::EditPaste)->trigger();
    EXPECT_EQ(doc->Source(), before);
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(TransferAppFixture, DropsOnThePreview) {
    QMimeData text;
    text.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir.Path() / "clip.mp4").string()))});
    EXPECT_EQ(DragOnto(text, false), std::make_pair(false, false));
    EXPECT_FALSE(view->DropAccepted());

    const fs::path broken = dir.Path() / "broken.jpg";
    testsupport::WriteFile(broken, {'n', 'o'});
    const auto before = doc->Source();
    const std::unique_ptr<QMimeData> brokenData(FileList(broken.string()));
    EXPECT_EQ(DragOnto(*brokenData, true), std::make_pair(true, false));
    EXPECT_EQ(doc->Source(), before); // nothing decoded, nothing changed

    // Unsaved changes: the question comes first; Cancel keeps the picture, yet the drop
    // itself went through.
    doc->SetEdgeWidth(5);
    const std::unique_ptr<QMimeData> good(FileList(Picture("big.png", 2400, 1600)));
    prompts.answers = {MessageAnswer::Cancel};
    EXPECT_EQ(DragOnto(*good, true), std::make_pair(true, true));
    EXPECT_EQ(doc->Source(), before);
    EXPECT_EQ(prompts.messages.back().text, "変更を保存しますか？");

    prompts.answers = {MessageAnswer::No};
    EXPECT_EQ(DragOnto(*good, true), std::make_pair(true, true));
    EXPECT_EQ(doc->Source()->Width(), 2400);
    // The new picture starts at its fit zoom, the canvas centred.
    const ZoomScrollModel& model = view->Model();
    EXPECT_EQ(view->Zoom(), view->GetFitZoom());
    EXPECT_EQ(model.scrollX, (model.canvasWidth - model.clientWidth) / 2);
    EXPECT_EQ(model.scrollY, (model.canvasHeight - model.clientHeight) / 2);
}

TEST_F(TransferAppFixture, APasteOrDropThatBringsNothingIsSaidInTheStatusBar) {
    const QString idle = QString::fromUtf8("準備完了");
    std::vector<std::uint8_t> png = *imaging::EncodeToMemory(
        *testsupport::MakeArgb(30, 20, testsupport::PatternPixel), "image/png");
    png.resize(png.size() / 2);
    auto* cut = new QMimeData;
    cut->setData(QStringLiteral("image/png"), QByteArray(reinterpret_cast<const char*>(png.data()),
                                                         static_cast<qsizetype>(png.size())));
    QGuiApplication::clipboard()->setMimeData(cut);
    const auto before = doc->Source();
    // Ctrl+V on the window, as the user pastes.
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    QTest::keyClick(frame->View(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(doc->Source(), before);
    EXPECT_TRUE(prompts.messages.empty()); // no message box on this path
    const QString said = frame->IdleLabel()->text();
    EXPECT_TRUE(said.startsWith(
        QString::fromUtf8("クリップボードの画像を読み込めませんでした。（damaged PNG")))
        << said.toStdString();
    EXPECT_TRUE(said.endsWith(QString::fromUtf8("）")));
    // The next command puts the idle text back.
    doc->SetEdgeWidth(5); // something to undo
    QTest::keyClick(frame->View(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(frame->IdleLabel()->text(), idle);

    const fs::path broken = dir.Path() / "broken.jpg";
    testsupport::WriteFile(broken, {0xFF, 0xD8, 0xFF, 0xE0, 0, 16});
    const std::unique_ptr<QMimeData> brokenData(FileList(broken.string()));
    EXPECT_EQ(DragOnto(*brokenData, true), std::make_pair(true, false));
    EXPECT_EQ(frame->IdleLabel()->text(),
              QString::fromUtf8("ドロップされた画像を読み込めませんでした。（") +
                  QString::fromStdString(broken.string()) +
                  QString::fromUtf8(": damaged JPEG: it ends early）"));
}

// What a program that owns the clipboard and no longer answers looks like from here:
// every question about its forms takes seconds.
class HungOwnerData : public QMimeData {
public:
    QStringList formats() const override {
        if (hung) {
            ++questions;
            QTest::qSleep(3000);
        }
        return {QStringLiteral("image/png")};
    }
    bool hung = false;
    mutable int questions = 0;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        formats();
        return QMimeData::retrieveData(mimeType, type);
    }
};

TEST_F(TransferAppFixture, StartUpDoesNotWaitOnTheClipboardsOwner) {
    auto* owner = new HungOwnerData;
    QGuiApplication::clipboard()->setMimeData(owner); // answered while the owner was alive
    owner->hung = true;
    if (const std::string png = ExistingTempPngPath(); !png.empty()) {
        fs::remove(png); // with a file of ours the clean-up would rightly ask
    }
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(app.InitInstance({}, &prompts));
    frame = app.Window();
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame->isVisible());
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(owner->questions, 0);
    // Unknown until asked: Paste stays on offer, and the question comes when it is chosen.
    EXPECT_TRUE(frame->Action(Command::EditPaste)->isEnabled());
    owner->hung = false;
    QGuiApplication::clipboard()->clear();
}

TEST_F(TransferAppFixture, TempPngGoesWhenTheClipboardNoLongerNamesIt) {
    frame->Action(Command::EditCopy)->trigger();
    const fs::path png = GetTempPngPath();
    ASSERT_TRUE(fs::exists(png));
    // A new window (the next start) keeps it while the clipboard names it ...
    ASSERT_TRUE(app.InitInstance({}, &prompts));
    EXPECT_TRUE(fs::exists(png));
    // ... and once something else was copied, closing the window removes it.
    QGuiApplication::clipboard()->setText(QStringLiteral("other"));
    EXPECT_TRUE(fs::exists(png));
    ASSERT_TRUE(app.InitInstance({}, &prompts));
    EXPECT_FALSE(fs::exists(png));
}

} // namespace
