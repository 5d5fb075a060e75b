// The program as a native Wayland client: tests/wayland/under-weston runs these inside a
// Weston compositor of their own, with no X server the program could fall back to, and
// other Wayland clients (wl-copy, wl-paste) on the other end of the clipboard.

#include "../app/UiSteps.h"
#include "app/Application.h"
#include "app/CommandSpec.h"
#include "app/MainWindow.h"
#include "colordlg/EdgeColorDialog.h"
#include "document/Document.h"
#include "imaging/Codec.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "view/PreviewView.h"
#include "view/WidthTip.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

using namespace mistrand;

namespace {

namespace fs = std::filesystem;

constexpr int kClientMilliseconds = 10000;

QRect ThumbRect(const QSlider& slider, int value) {
    return testsupport::SliderThumbRect(slider, value);
}

// Runs a Wayland client to its end while the program keeps serving the compositor (a
// clipboard transfer needs both at once); its standard output, or nothing if it failed.
std::optional<QByteArray> RunClient(const QString& program, const QStringList& arguments,
                                    const QString& input = {}) {
    QProcess process;
    if (!input.isEmpty()) {
        process.setStandardInputFile(input);
    }
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        return std::nullopt;
    }
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; },
                         kClientMilliseconds)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// The program started on a 400 x 300 picture, as `mistrand photo.png` starts it.
struct WaylandFixture : testing::Test {
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("wayland")) {
            GTEST_SKIP() << "not on a Wayland compositor (tests/wayland/under-weston runs these)";
        }
        path = dir.Path() / "photo.png";
        ASSERT_TRUE(imaging::EncodeToFile(
            *testsupport::MakeArgb(400, 300, testsupport::PatternPixel), "image/png", path));
        ASSERT_TRUE(app.InitInstance({QString::fromStdString(path)}, &prompts));
        frame = app.Window();
        doc = app.GetDocument();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
        // The compositor gives a new window the keyboard (Qt cannot ask for it on Wayland);
        // the clipboard's offers follow the keyboard.
        ASSERT_TRUE(QTest::qWaitFor([this] { return frame->isActiveWindow(); }));
    }

    Application& app = *Application::Instance();
    testsupport::ScriptedPrompts prompts;
    testsupport::TempDir dir;
    fs::path path;
    MainWindow* frame = nullptr;
    Document* doc = nullptr;
};

TEST_F(WaylandFixture, TheWindowStartsWithThePicture) {
    EXPECT_EQ(frame->windowHandle()->type(), Qt::Window);
    EXPECT_TRUE(doc->HasSource());
    EXPECT_EQ(doc->GetOutputSize(), std::make_pair(400, 300));
    EXPECT_TRUE(frame->windowTitle().startsWith(QStringLiteral("photo.png")));
    EXPECT_TRUE(frame->WidthSlider()->isEnabled());
    EXPECT_FALSE(frame->View()->Offscreen().isNull());
}

// The compositor places the tip, a popup of the window, where the program asks: centred
// above the thumb, all along the drag, and it takes it away half a second after.
TEST_F(WaylandFixture, TheTipFollowsTheThumbAsItMoves) {
    QSlider* slider = frame->WidthSlider();
    WidthTip* tip = frame->Tip();
    QTest::mousePress(slider, Qt::LeftButton, {}, ThumbRect(*slider, slider->value()).center());
    for (const int p : {10, 40, 80}) {
        const QRect thumb = ThumbRect(*slider, p);
        QTest::mouseMove(slider, thumb.center());
        ASSERT_EQ(slider->sliderPosition(), p);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tip));
        ASSERT_EQ(tip->windowHandle()->transientParent(), frame->windowHandle());
        EXPECT_EQ(tip->Text(), QString::number(p));
        // Let the compositor answer the move: its configure would correct the place.
        QTest::qWait(50);
        const QRect globalThumb(slider->mapToGlobal(thumb.topLeft()), thumb.size());
        EXPECT_EQ(tip->geometry(), WidthTip::Placed(globalThumb, WidthTip::kAbove, tip->TextSize()))
            << p;
    }
    QTest::mouseRelease(slider, Qt::LeftButton, {}, ThumbRect(*slider, 80).center());
    EXPECT_EQ(doc->CurrentSettings().width, 80);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tip->isVisible(); }));
}

TEST_F(WaylandFixture, TheEdgeColourDialogOpensAndGivesItsColour) {
    bool ran = false;
    QTimer poll;
    poll.callOnTimeout([&] {
        auto* dialog = qobject_cast<EdgeColorDialog*>(QApplication::activeModalWidget());
        // The compositor activates the dialog when it maps it; only then do keys reach it.
        if (dialog == nullptr || ran || QApplication::activeWindow() != dialog) {
            return;
        }
        ran = true;
        EXPECT_EQ(dialog->windowHandle()->transientParent(), frame->windowHandle());
        QLineEdit* hex = dialog->Field(EdgeColorField::Hex);
        hex->setFocus(Qt::TabFocusReason);
        QTest::keyClick(hex, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(hex, QStringLiteral("#80336699"));
        QTest::keyClick(hex, Qt::Key_Tab);
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
        if (dialog->isVisible()) {
            dialog->reject(); // a failed step must not leave the test waiting
        }
    });
    poll.start(10);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    giveUp.callOnTimeout([] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            dialog->close();
        }
    });
    giveUp.start(kClientMilliseconds);
    frame->Action(Command::EdgeColor)->trigger();
    ASSERT_TRUE(ran) << "the dialog never became the active window";
    EXPECT_EQ(doc->CurrentSettings().color, 0x80336699u);
}

// What the program copies, another client pastes; what another client copies, the program
// pastes.
TEST_F(WaylandFixture, CopyAndPasteWithOtherClients) {
    frame->Action(Command::EditCopy)->trigger();
    const auto types = RunClient(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")});
    ASSERT_TRUE(types.has_value());
    EXPECT_TRUE(types->split('\n').contains("image/png")) << types->toStdString();
    const auto png = RunClient(QStringLiteral("wl-paste"),
                               {QStringLiteral("--type"), QStringLiteral("image/png")});
    ASSERT_TRUE(png.has_value());
    const QImage pasted = QImage::fromData(*png, "PNG");
    ASSERT_EQ(pasted.size(), QSize(400, 300));
    EXPECT_EQ(pasted.pixel(200, 150), *doc->GetOutput()->GetPixel(200, 150));

    const fs::path other = dir.Path() / "other.png";
    ASSERT_TRUE(imaging::EncodeToFile(*testsupport::MakeArgb(64, 48, testsupport::PatternPixel),
                                      "image/png", other));
    ASSERT_TRUE(RunClient(QStringLiteral("wl-copy"),
                          {QStringLiteral("--type"), QStringLiteral("image/png")},
                          QString::fromStdString(other))
                    .has_value());
    // The offer reaches the program when the compositor gives it the keyboard back.
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            return data != nullptr && data->hasFormat(QStringLiteral("image/png")) &&
                   !data->hasFormat(QStringLiteral("x-special/gnome-copied-files"));
        },
        kClientMilliseconds));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->Action(Command::EditPaste)->isEnabled(); },
                                kClientMilliseconds));
    prompts.answers = {MessageAnswer::No}; // the opened picture's effect is not saved
    frame->Action(Command::EditPaste)->trigger();
    ASSERT_EQ(doc->GetOutputSize(), std::make_pair(64, 48));
    // The source's alpha holds the mask of the effect: its colours are the picture's.
    EXPECT_EQ(*doc->Source()->GetBitmap()->GetPixel(10, 10) & 0x00FFFFFFu,
              testsupport::PatternPixel(10, 10) & 0x00FFFFFFu);
}

} // namespace
