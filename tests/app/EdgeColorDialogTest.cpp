/*
 * Drives the edge-colour dialog through the running program with simulated keys and mouse, then
 * checks what reached the document and the preview. The fixture opens a picture in the main
 * window. RunDialog triggers the menu command and, from a timer ticking inside the dialog's own
 * event loop, hands the open dialog to a test's steps. Once the dialog is closed, the tests read
 * the document's history, settings and output. The main window has to be made active again before
 * keys are sent to its view.
 */
#include "colordlg/EdgeColorDialog.h"
#include "app/Application.h"
#include "app/CommandSpec.h"
#include "app/MainWindow.h"
#include "colordlg/ColorSample.h"
#include "colordlg/HueSaturationPicker.h"
#include "colordlg/LightnessPicker.h"
#include "document/Document.h"
#include "imaging/Codec.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "view/CheckerPattern.h"
#include "view/PreviewView.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

using namespace mistrand;

namespace {

namespace fs = std::filesystem;

// The program with a 200 x 150 picture open, its window active.
struct EdgeColorFixture : testing::Test {
    void SetUp() override {
        const fs::path path = dir.Path() / "photo.png";
        ASSERT_TRUE(imaging::EncodeToFile(
            *testsupport::MakeArgb(200, 150, testsupport::PatternPixel), "image/png", path));
        ASSERT_TRUE(app.InitInstance({QString::fromStdString(path.string())}, &prompts));
        // Both pointers are borrowed from the application and are fetched only after InitInstance
        // has succeeded.
        frame = app.Window();
        doc = app.GetDocument();
        ActivateWindow();
    }

    // Back in the window, as a user clicks it after a dialog.
    void ActivateWindow() {
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    }

    // Opens the dialog from the menu and lets `steps` work in it as a user would, once it
    // is on screen; the steps end it with OK or Cancel.
    void RunDialog(const std::function<void(EdgeColorDialog&)>& steps) {
        bool ran = false;
        QTimer poll;
        // trigger() below does not return while the modal dialog is open, so the steps have to run
        // from a timer that the dialog's event loop serves.
        poll.callOnTimeout([&] {
            auto* dialog = qobject_cast<EdgeColorDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || ran || !dialog->isVisible()) {
                return;
            }
            if (QApplication::activeWindow() != dialog) {
                // Keys go where the user sees them only once the dialog is the active window.
                dialog->activateWindow();
                // ran is still false here, so a later tick looks again once the window system has
                // had time to activate the dialog.
                return;
            }
            // Set before the steps run: they may process events, and a tick arriving meanwhile
            // would otherwise start them a second time.
            ran = true;
            steps(*dialog);
            if (dialog->isVisible()) {
                dialog->reject(); // a failed step must not leave the test waiting
            }
        });
        poll.start(10);
        frame->Action(Command::EdgeColor)->trigger();
        // Catches a dialog that never came up, in which case the expectations inside the steps
        // would have been skipped silently.
        EXPECT_TRUE(ran);
    }

    // Types into whichever widget has the focus, so the caller must put the focus on a field
    // first. Ctrl+A selects the old content, which the first typed character then replaces;
    // otherwise the new text would be added to it.
    static void Type(const QString& text) {
        QWidget* field = QApplication::focusWidget();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
    }

    Application& app = *Application::Instance();
    testsupport::ScriptedPrompts prompts;
    testsupport::TempDir dir;
    MainWindow* frame = nullptr;
    Document* doc = nullptr;
};

TEST_F(EdgeColorFixture, MarginsAndColourChosenInTheDialogBecomeOneStep) {
    ASSERT_TRUE(frame->Action(Command::EdgeColor)->isEnabled());
    const int steps = doc->History().Size();
    // A deep copy, so that painting the preview again cannot change the picture it is compared
    // with.
    const QImage before = frame->View()->Offscreen().copy();
    RunDialog([](EdgeColorDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("ふちの色"));
        EXPECT_EQ(dialog.ColorPlane()->size(), QSize(240, 241));
        EXPECT_EQ(dialog.LightnessBar()->height(), 241);
        ASSERT_EQ(QApplication::focusWidget(), dialog.Field(EdgeColorField::Left));
        EXPECT_EQ(dialog.Field(EdgeColorField::AllMargins)->text(), QStringLiteral("0"));
        EXPECT_EQ(dialog.Field(EdgeColorField::Hex)->text(), QStringLiteral("#FFFFFF"));
        // Tab through top, bottom and right to the all-margins field.
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        ASSERT_EQ(QApplication::focusWidget(), dialog.Field(EdgeColorField::AllMargins));
        Type(QStringLiteral("20"));
        // The sides follow while the text is being typed, before OK is pressed.
        EXPECT_EQ(dialog.Field(EdgeColorField::Top)->text(), QStringLiteral("20"));
        dialog.Field(EdgeColorField::Hex)->setFocus(Qt::MouseFocusReason);
        // The opacity comes first in the eight digits: 80 goes to the slider as 128, and ff0000 is
        // pure red.
        Type(QStringLiteral("#80ff0000"));
        EXPECT_EQ(dialog.OpacitySlider()->value(), 0x80);
        // A drag along the top of the plane to green.
        HueSaturationPicker* plane = dialog.ColorPlane();
        // The plane is 240 pixels wide, one per hue step, so x = 80 is a third of the way round
        // the colour circle, which is green. The top row is full saturation. Lightness and opacity
        // stay as the hex text set them, giving 0x8000FF00.
        QTest::mousePress(plane, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(plane, QPoint(40, 0));
        QTest::mouseMove(plane, QPoint(80, -30)); // above the field: held at the top row
        QTest::mouseRelease(plane, Qt::LeftButton, {}, QPoint(80, -30));
        EXPECT_EQ(dialog.Field(EdgeColorField::Hue)->text(), QStringLiteral("80"));
        EXPECT_EQ(dialog.Field(EdgeColorField::Green)->text(), QStringLiteral("255"));
        EXPECT_EQ(dialog.Sample()->Color(), 0x8000FF00u);
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    // Several fields were edited, yet the history grows by a single step.
    ASSERT_EQ(doc->History().Size(), steps + 1);
    const EffectSettings current = doc->CurrentSettings();
    EXPECT_EQ(current.color, 0x8000FF00u);
    EXPECT_EQ(current.margins, (Margins{20, 20, 20, 20}));
    // 200 + 20 + 20 = 240 wide and 150 + 20 + 20 = 190 high. The corner pixel checked next lies in
    // the margin and so has the plain edge colour.
    EXPECT_EQ(doc->GetOutputSize(), std::make_pair(240, 190));
    EXPECT_EQ(*doc->GetOutput()->GetPixel(0, 0), 0x8000FF00u);
    EXPECT_TRUE(frame->windowTitle().startsWith(QStringLiteral("photo.png *")));
    EXPECT_NE(frame->View()->Offscreen(), before); // the preview was painted again

    ActivateWindow();
    // One undo takes back the colour and the margins together, as they were stored in one step.
    QTest::keyClick(frame->View(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(doc->CurrentSettings().color, 0xFFFFFFFFu);
    EXPECT_EQ(doc->GetOutputSize(), std::make_pair(200, 150));
}

TEST_F(EdgeColorFixture, OkWithoutChangeAddsAStepCancelNever) {
    const int steps = doc->History().Size();
    RunDialog([](EdgeColorDialog& dialog) {
        Type(QStringLiteral("33"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // Checked inside the steps, because RunDialog would afterwards close a dialog that Escape
        // had left open.
        EXPECT_FALSE(dialog.isVisible());
    });
    EXPECT_EQ(doc->History().Size(), steps);
    RunDialog([](EdgeColorDialog&) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); // the default button
    });
    EXPECT_EQ(doc->History().Size(), steps + 1);
    EXPECT_TRUE(frame->Action(Command::EditUndo)->isEnabled());
    EXPECT_TRUE(doc->IsModified());
}

TEST_F(EdgeColorFixture, SampleShowsThePreviewsBackgroundThroughAClearColour) {
    // The red board: its two shades differ in every channel, so swapped channels show.
    const auto backgrounds = app.Backgrounds();
    const auto red = std::find_if(backgrounds.begin(), backgrounds.end(),
                                  [](const auto& b) { return b->name == QString::fromUtf8("赤"); });
    ASSERT_NE(red, backgrounds.end());
    // Chosen before the dialog is opened, so that its sample is drawn on the red board from the
    // start.
    app.SetBackgroundIndex(static_cast<int>(red - backgrounds.begin()));
    RunDialog([](EdgeColorDialog& dialog) {
        dialog.Field(EdgeColorField::Hex)->setFocus(Qt::MouseFocusReason);
        Type(QStringLiteral("#00ffffff"));
        ASSERT_EQ(dialog.Sample()->Color(), 0x00FFFFFFu);
        const QImage shown = dialog.Sample()->grab().toImage();
        // Moving 16 pixels along one axis changes the shade, and moving 16 along both brings the
        // first one back. With opacity 00 nothing of the white may tint either shade.
        EXPECT_EQ(shown.pixel(0, 0), 0xFFB7625Eu);
        EXPECT_EQ(shown.pixel(16, 0), 0xFFB25D59u);
        EXPECT_EQ(shown.pixel(16, 16), 0xFFB7625Eu);
        dialog.reject();
    });
}

TEST_F(EdgeColorFixture, ImpossibleMarginsLeaveTheProgramWorking) {
    // Two ways to have no usable size: 2000000000 on both sides adds up to 4000000000, more than a
    // 32-bit int holds, while -5000 on both sides turns a width of 200 into -9800.
    for (const char* margins : {"2000000000", "-5000"}) {
        RunDialog([margins](EdgeColorDialog& dialog) {
            dialog.Field(EdgeColorField::AllMargins)->setFocus(Qt::MouseFocusReason);
            Type(QString::fromLatin1(margins));
            QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        });
        // The settings keep the margins as typed even though no output can be made from them.
        EXPECT_EQ(doc->CurrentSettings().margins.left, std::atoi(margins));
        EXPECT_EQ(doc->GetOutput(), nullptr) << margins;
        EXPECT_EQ(doc->GetOutputState(), OutputState::Unusable);
        // The preview shows the background alone.
        PreviewView* view = frame->View();
        view->PaintOffscreen();
        const QImage& shown = view->Offscreen();
        const int cx = view->Model().clientWidth;
        // With 16-pixel squares the board repeats every 32 pixels, so two points that far apart
        // match if only the board is there.
        EXPECT_EQ(shown.pixel(cx / 2, 40), shown.pixel(cx / 2 - 32, 40));
        frame->Action(Command::FileSaveAs)->trigger();
        ASSERT_FALSE(prompts.messages.empty());
        EXPECT_EQ(prompts.messages.back().text, "画像をファイルに保存できません。");
        EXPECT_TRUE(prompts.saveRequests.empty()); // refused before the dialog
        ActivateWindow();
        // Undo brings the output back, and it also gives the second value a usable picture to
        // start from.
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_NE(doc->GetOutput(), nullptr);
    }
}

} // namespace
