#include "UiSteps.h"
#include "app/Application.h"
#include "app/MainWindow.h"
#include "document/Document.h"
#include "imaging/Codec.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "view/PreviewBar.h"
#include "view/PreviewBarController.h"
#include "view/PreviewRenderer.h"
#include "view/PreviewView.h"
#include "view/WidthTip.h"

#include <QAction>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

using namespace mistrand;

namespace {

namespace fs = std::filesystem;

// Where the centre of the slider's thumb is drawn when it stands at `value`.
QPoint ThumbAt(const QSlider& slider, int value) {
    return testsupport::SliderThumbRect(slider, value).center();
}

// Drags the thumb with the mouse from where it stands through `positions`, then lets go.
void DragThumb(QSlider& slider, std::initializer_list<int> positions) {
    // The press lands on the thumb's centre and each move on the centre for the next value, so the
    // offset between mouse and thumb stays the same and the thumb lands on the values asked for.
    // With an empty list the release falls where the press was.
    const QPoint start = ThumbAt(slider, slider.sliderPosition());
    QTest::mousePress(&slider, Qt::LeftButton, {}, start);
    QPoint at = start;
    for (const int p : positions) {
        at = ThumbAt(slider, p);
        QTest::mouseMove(&slider, at);
    }
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, at);
}

// The running program with a picture of w x h, its preview client sized cx x cy.
struct ControlsFixture : testing::Test {
    void Start(int w, int h, int cx = 1000, int cy = 700) {
        ASSERT_TRUE(app.InitInstance({}, &prompts));
        frame = app.Window();
        view = frame->View();
        testsupport::SizePreviewClient(*frame, cx, cy);
        if (HasFatalFailure()) {
            return;
        }
        const fs::path path = dir.Path() / "picture.png";
        ASSERT_TRUE(imaging::EncodeToFile(*testsupport::MakeArgb(w, h, testsupport::PatternPixel),
                                          "image/png", path));
        prompts.paths.push_back(path.string());
        app.OnFileOpen();
        doc = app.GetDocument();
        zoom = frame->ZoomBox();
        slider = frame->WidthSlider();
        tip = frame->Tip();
    }

    // The window active, so focus and keys work as on a desktop.
    void Activate() {
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    }

    Application& app = *Application::Instance();
    testsupport::ScriptedPrompts prompts;
    testsupport::TempDir dir;
    MainWindow* frame = nullptr;
    PreviewView* view = nullptr;
    Document* doc = nullptr;
    QComboBox* zoom = nullptr;
    QSlider* slider = nullptr;
    WidthTip* tip = nullptr;
};

TEST_F(ControlsFixture, ZoomTextFollowsTheZoomAndTheItems) {
    Start(1920, 1080);
    // 51.041668 is 980/1920 in percent, held as a float and written with six decimals. The width
    // decides the fit: at this zoom the 1080 rows take about 551 of the 700 available.
    EXPECT_EQ(zoom->currentText(), QStringLiteral("51.041668"));
    ASSERT_EQ(zoom->count(), 2);
    EXPECT_EQ(zoom->itemText(0), QString::fromUtf8("等倍"));
    EXPECT_EQ(zoom->itemText(1), QString::fromUtf8("自動"));
    Activate();
    // Keys go to whichever widget has the focus, as real ones do, so the window must be active and
    // the box focused first.
    zoom->setFocus(Qt::TabFocusReason);
    // The arrow keys choose the items in turn, as the box's list does.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCoreApplication::processEvents(); // the text is refreshed once the choice has settled
    EXPECT_EQ(zoom->currentIndex(), 1);
    EXPECT_EQ(zoom->currentText(), QStringLiteral("51.041668"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->Zoom(), 100.0f);
    EXPECT_EQ(zoom->currentText(), QStringLiteral("100.000000"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->Zoom(), 51.041668f);
    EXPECT_EQ(zoom->currentText(), QStringLiteral("51.041668"));
}

TEST_F(ControlsFixture, TypedZoomActsLiveAndTheTextStaysUntilFocusLeaves) {
    Start(1920, 1080);
    zoom->setEditText(QStringLiteral("150"));
    EXPECT_EQ(view->Zoom(), 150.0f);
    EXPECT_EQ(zoom->currentText(), QStringLiteral("150"));
    zoom->setEditText(QStringLiteral(" 75.5%"));
    EXPECT_EQ(view->Zoom(), 75.5f);
    for (const char* nothing : {"abc", "0", "-5", "", "nan", "%50"}) {
        zoom->setEditText(QString::fromLatin1(nothing));
        EXPECT_EQ(view->Zoom(), 75.5f) << nothing;
    }
    zoom->setEditText(QStringLiteral("2500"));
    EXPECT_EQ(view->Zoom(), 2500.0f); // typed values are not held to the step limits
    zoom->setEditText(QStringLiteral("inf"));
    EXPECT_EQ(view->Zoom(), 100000.0f); // but to a bound that keeps the canvas in range
    EXPECT_LE(view->Model().scrollX, view->Model().scrollMaxX);
}

TEST_F(ControlsFixture, ZoomTextIsRewrittenWhenTheFocusLeavesTheBox) {
    Start(1920, 1080);
    Activate();
    enum Leave { kTab, kClickPreview };
    struct Case {
        const char* typed;
        Leave leave;
        const char* shown;
    };
    for (const Case c :
         {Case{"150", kTab, "150.000000"},
          Case{"abc", kClickPreview, "150.000000"}, // no number: zoom unchanged
          Case{"100000", kTab, "100000.000000"}, Case{"1e3", kClickPreview, "1000.000000"}}) {
        zoom->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), zoom);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(c.typed));
        EXPECT_EQ(zoom->currentText(), QString::fromLatin1(c.typed)); // stays while typing
        if (c.leave == kTab) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), frame->Bar()->BackgroundBox());
        } else {
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(100, 100));
            EXPECT_EQ(QApplication::focusWidget(), view);
        }
        EXPECT_EQ(zoom->currentText(), QString::fromLatin1(c.shown)) << c.typed;
    }
}

TEST_F(ControlsFixture, AcceleratorsReachTheDocumentFromTheZoomBox) {
    Start(400, 400);
    Activate();
    zoom->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("150"));
    // Nothing to undo yet: the key still belongs to the window, the typed text stays.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(zoom->currentText(), QStringLiteral("150"));

    const int first = doc->CurrentSettings().width;
    doc->SetEdgeWidth(first + 7);
    const int size = doc->History().Size();
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int width;
    };
    for (const Step step : {Step{Qt::Key_Z, Qt::ControlModifier, first},
                            Step{Qt::Key_Y, Qt::ControlModifier, first + 7},
                            Step{Qt::Key_Backspace, Qt::AltModifier, first}}) {
        QTest::keyClick(QApplication::focusWidget(), step.key, step.modifiers);
        EXPECT_EQ(doc->CurrentSettings().width, step.width) << step.key;
        EXPECT_EQ(slider->value(), step.width);
        EXPECT_EQ(zoom->currentText(), QStringLiteral("150")); // the field kept its text
        EXPECT_EQ(QApplication::focusWidget(), zoom);
    }
    EXPECT_EQ(doc->History().Size(), size);
    // Ordinary editing keys still edit the field.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("25"));
    EXPECT_EQ(zoom->currentText(), QStringLiteral("1525"));
    EXPECT_EQ(view->Zoom(), 1525.0f);
}

TEST_F(ControlsFixture, ZoomBoxShowsTheLongestZoomWhole) {
    Start(400, 300);
    for (const int points : {0, 9, 24}) {
        if (points > 0) {
            QFont font = zoom->font();
            font.setPointSize(points);
            zoom->setFont(font);
            QCoreApplication::processEvents(); // the bar lays itself out again
        }
        const QString longest = QString::fromLatin1(PreviewBar::kLongestZoomText);
        zoom->setEditText(longest); // the cursor goes to the end of the text
        QLineEdit* edit = zoom->lineEdit();
        ASSERT_EQ(edit->cursorPosition(), longest.size());
        // With the cursor at the end the first character is still in view: nothing scrolled.
        const QRect field = edit->contentsRect();
        EXPECT_EQ(edit->cursorPositionAt(QPoint(field.left() + 3, field.center().y())), 0)
            << points;
        EXPECT_GE(field.width(), QFontMetrics(edit->font()).horizontalAdvance(longest)) << points;
    }
}

TEST_F(ControlsFixture, SpinStepsMultiplyAndDivideWithinLimits) {
    Start(400, 300);
    // Each click multiplies by 1.05: 100, 105, 110.25, 115.7625. The zoom is a float, so six
    // decimals show the last one as 115.762497.
    view->SetZoom(100.0f, -1, -1);
    for (float expected : {105.0f, 110.25f, 115.7625f}) {
        frame->Bar()->ZoomUp()->click();
        EXPECT_EQ(view->Zoom(), expected);
    }
    EXPECT_EQ(zoom->currentText(), QStringLiteral("115.762497"));
    view->SetZoom(6.0f, -1, -1);
    // Dividing 6 by 1.05 gives about 5.71, 5.44 and 5.18, and the fourth click would pass 5. The
    // remaining clicks check that the zoom stays on the limit.
    for (int i = 0; i < 10; ++i) {
        frame->Bar()->ZoomDown()->click();
    }
    EXPECT_EQ(view->Zoom(), 5.0f);
    // From 5 it takes about 109 steps of 5 % to reach 1000, so 200 clicks are enough to run into
    // the upper limit and press on it.
    for (int i = 0; i < 200; ++i) {
        frame->Bar()->ZoomUp()->click();
    }
    EXPECT_EQ(view->Zoom(), 1000.0f);
}

TEST_F(ControlsFixture, BackgroundListChoosesAndRepaints) {
    Start(400, 300);
    QComboBox* backgrounds = frame->Bar()->BackgroundBox();
    ASSERT_EQ(backgrounds->count(), 6);
    EXPECT_EQ(backgrounds->currentText(), QString::fromUtf8("中"));
    EXPECT_EQ(backgrounds->itemText(2), QString::fromUtf8("暗"));
    Activate();
    backgrounds->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(backgrounds->currentIndex(), 2);
    EXPECT_EQ(app.BackgroundIndex(), 2);
    view->PaintOffscreen();
    EXPECT_EQ(view->Offscreen().pixel(0, 0), 0xFF404040u);
}

TEST_F(ControlsFixture, SliderRangeFollowsThePicture) {
    for (auto [w, h, top] : {std::tuple{640, 480, 240}, {641, 481, 240}, {1, 1000, 0}}) {
        Start(w, h);
        EXPECT_TRUE(slider->isEnabled());
        EXPECT_EQ(slider->minimum(), 0);
        EXPECT_EQ(slider->maximum(), top) << w << "x" << h;
        EXPECT_EQ(slider->value(), doc->CurrentSettings().width);
    }
}

TEST_F(ControlsFixture, DragCommitsOneSnapshotAndTheTipFollows) {
    Start(400, 400);
    doc->SetEdgeWidth(20);
    EXPECT_EQ(slider->value(), 20);
    const int before = doc->History().Size();
    QTest::mousePress(slider, Qt::LeftButton, {}, ThumbAt(*slider, 20));
    for (int p = 21; p <= 35; ++p) {
        QTest::mouseMove(slider, ThumbAt(*slider, p));
        EXPECT_EQ(slider->sliderPosition(), p);
        EXPECT_TRUE(tip->isVisible());
        EXPECT_TRUE(tip->IsActive()); // black while moving
        EXPECT_EQ(tip->Text(), QString::number(p));
        EXPECT_EQ(tip->GetPlacement(), WidthTip::kAbove);
    }
    EXPECT_EQ(doc->History().Size(), before); // nothing committed while moving
    QTest::mouseRelease(slider, Qt::LeftButton, {}, ThumbAt(*slider, 35));
    EXPECT_EQ(doc->History().Size(), before + 1);
    EXPECT_EQ(doc->CurrentSettings().width, 35);
    EXPECT_FALSE(tip->IsActive()); // grey after the release
    EXPECT_TRUE(tip->isVisible());
    // It goes half a second after the release, by itself.
    EXPECT_TRUE(tip->IsHidePending());
    EXPECT_EQ(tip->HideDelay(), PreviewBarController::kTipHideMilliseconds);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tip->isVisible(); }));

    DragThumb(*slider, {36, 40, 35}); // back where it started
    EXPECT_EQ(doc->History().Size(), before + 1);
    EXPECT_FALSE(tip->IsActive());
    EXPECT_TRUE(tip->IsHidePending());
    // A movement before the tip has gone keeps it.
    QTest::mousePress(slider, Qt::LeftButton, {}, ThumbAt(*slider, 35));
    QTest::mouseMove(slider, ThumbAt(*slider, 36));
    EXPECT_FALSE(tip->IsHidePending());
    EXPECT_TRUE(tip->isVisible());
    QTest::mouseMove(slider, ThumbAt(*slider, 35));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, ThumbAt(*slider, 35));
    EXPECT_EQ(doc->History().Size(), before + 1);

    // A click on the groove pages the thumb; the step ends with the button.
    const QPoint right = ThumbAt(*slider, 35) + QPoint(slider->width() / 4, 0);
    QTest::mousePress(slider, Qt::LeftButton, {}, right);
    EXPECT_EQ(slider->sliderPosition(), 35 + slider->pageStep());
    EXPECT_EQ(doc->History().Size(), before + 1);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, right);
    EXPECT_EQ(doc->History().Size(), before + 2);
    EXPECT_EQ(doc->CurrentSettings().width, 35 + slider->pageStep());
    doc->Undo();

    doc->Undo();
    EXPECT_EQ(slider->value(), 20); // undo moves the thumb
}

QImage Shown(const PreviewView& view) {
    return view.Offscreen().copy(0, 0, view.viewport()->width(), view.viewport()->height());
}

// Mean absolute difference of the colour bytes of two pictures of the same size.
double MeanDifference(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int i = 0; i < a.width() * 4; ++i) {
            sum += std::abs(p[i] - q[i]);
        }
    }
    return sum / (static_cast<double>(a.width()) * a.height() * 4);
}

TEST_F(ControlsFixture, ThePreviewFollowsTheThumbWhileTheHistoryWaitsForTheRelease) {
    // Shown at 100 %: the stand-in is composed at full size, so it must be the output itself.
    Start(400, 300);
    doc->SetEdgeWidth(20);
    const QImage before = Shown(*view);
    const int snapshots = doc->History().Size();
    QTest::mousePress(slider, Qt::LeftButton, {}, ThumbAt(*slider, 20));
    for (int p = 21; p <= 30; ++p) {
        QTest::mouseMove(slider, ThumbAt(*slider, p));
    }
    QCoreApplication::processEvents();
    const QImage during = Shown(*view);
    EXPECT_NE(during, before);
    EXPECT_EQ(doc->History().Size(), snapshots);
    EXPECT_EQ(doc->CurrentSettings().width, 20);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, ThumbAt(*slider, 30));
    EXPECT_EQ(doc->History().Size(), snapshots + 1);
    EXPECT_EQ(Shown(*view), during); // the exact output at 30 is what the drag showed

    // Away and back: no snapshot, and the preview as it was.
    DragThumb(*slider, {34, 38, 30});
    QCoreApplication::processEvents();
    EXPECT_EQ(doc->History().Size(), snapshots + 1);
    EXPECT_EQ(Shown(*view), during);
}

TEST_F(ControlsFixture, AtSmallZoomsTheDragShowsAReducedStandInThenTheExactPreview) {
    Start(4000, 3000); // about 24 %: drawn from the picture reduced twice
    doc->SetEdgeWidth(100);
    const QImage at100 = Shown(*view);
    const int previews = view->WidthPreviewCount();
    QTest::mousePress(slider, Qt::LeftButton, {}, ThumbAt(*slider, 100));
    QTest::mouseMove(slider, ThumbAt(*slider, 700));
    QCoreApplication::processEvents();
    EXPECT_GT(view->WidthPreviewCount(), previews);
    const QImage during = Shown(*view);
    const int position = slider->sliderPosition();
    QTest::mouseRelease(slider, Qt::LeftButton, {}, ThumbAt(*slider, 700));
    ASSERT_EQ(doc->CurrentSettings().width, position);
    // The committed width keeps its stand-in until the exact output follows.
    EXPECT_EQ(Shown(*view), during);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !view->IsExactOutputDue(); }));
    const QImage exact = Shown(*view);
    // A wide fade is far from the narrow one, and the stand-in close to the exact preview.
    EXPECT_GT(MeanDifference(at100, exact), 10.0);
    EXPECT_LT(MeanDifference(during, exact), 1.0);
    EXPECT_FALSE(view->Renderer().HasStandIn());
}

// What the preview paints from the document's whole output, at the view's zoom and scroll.
QImage ExactPreview(const PreviewView& view, Document& doc, const Application& app) {
    PreviewRenderer renderer;
    renderer.SetPicture(doc.GetOutput());
    const ZoomScrollModel& model = view.Model();
    QImage target(view.Offscreen().size(), view.Offscreen().format());
    target.setDevicePixelRatio(view.Offscreen().devicePixelRatio());
    renderer.Paint(target, model.clientWidth, model.clientHeight, *app.CurrentBackground(),
                   model.zoom, model.canvasCenterX - static_cast<float>(model.scrollX),
                   model.canvasCenterY - static_cast<float>(model.scrollY));
    return target.copy(0, 0, view.viewport()->width(), view.viewport()->height());
}

// The source's alpha bytes on a grid: they hold the mask last composed at full size.
std::vector<std::uint8_t> MaskSamples(const Document& doc) {
    std::vector<std::uint8_t> samples;
    const imaging::Bitmap& source = *doc.Source()->GetBitmap();
    for (int y = 0; y < source.Height(); y += source.Height() / 60) {
        for (int x = 0; x < source.Width(); x += source.Width() / 60) {
            samples.push_back(static_cast<std::uint8_t>(source.GetPixel(x, y).value() >> 24));
        }
    }
    return samples;
}

TEST_F(ControlsFixture, AtSmallZoomsAChangeShowsAStandInFirstThenTheExactOutput) {
    Start(4000, 3000); // about 24 %: drawn from the picture reduced twice
    Activate();
    auto* toolBar = frame->findChild<QToolBar*>();
    ASSERT_NE(toolBar, nullptr);
    auto* ellipse = toolBar->widgetForAction(frame->Action(Command::ShapeEllipse));
    auto* rectangle = toolBar->widgetForAction(frame->Action(Command::ShapeRectangle));
    ASSERT_NE(ellipse, nullptr);
    ASSERT_NE(rectangle, nullptr);
    const auto key = [](Qt::Key k) {
        return [k] {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            QTest::keyClick(focused, k, Qt::ControlModifier);
        };
    };
    const struct {
        const char* name;
        std::function<void()> act;
    } steps[] = {
        {"ellipse button", [&] { QTest::mouseClick(ellipse, Qt::LeftButton); }},
        {"rectangle button", [&] { QTest::mouseClick(rectangle, Qt::LeftButton); }},
        {"Ctrl+Z", key(Qt::Key_Z)},
        {"Ctrl+Y", key(Qt::Key_Y)},
        {"Ctrl+Z again", key(Qt::Key_Z)},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const QImage before = Shown(*view);
        const std::vector<std::uint8_t> mask = MaskSamples(*doc);
        const int rebuilds = view->Renderer().RebuildCount();
        const std::int32_t snapshot = doc->History().CurrentIndex();
        step.act();
        ASSERT_NE(doc->History().CurrentIndex(), snapshot);
        // The paint the change made shows the new shape from the reduced picture: the
        // whole output has not been asked for, nor its mask made.
        const QImage first = Shown(*view);
        EXPECT_TRUE(view->IsExactOutputDue());
        EXPECT_TRUE(view->Renderer().HasStandIn());
        EXPECT_EQ(view->Renderer().RebuildCount(), rebuilds);
        EXPECT_EQ(MaskSamples(*doc), mask);
        EXPECT_GT(MeanDifference(before, first), 3.0);

        ASSERT_TRUE(QTest::qWaitFor([this] { return !view->IsExactOutputDue(); }));
        const QImage exact = Shown(*view);
        EXPECT_FALSE(view->Renderer().HasStandIn());
        EXPECT_EQ(view->Renderer().RebuildCount(), rebuilds + 1);
        EXPECT_NE(MaskSamples(*doc), mask);
        EXPECT_LT(MeanDifference(first, exact), 1.0);
        EXPECT_EQ(exact, ExactPreview(*view, *doc, app));
    }
}

TEST_F(ControlsFixture, AChangeThatComesBeforeTheExactOutputIsTheOneItShows) {
    Start(4000, 3000);
    doc->SetShape(Shape::Ellipse);
    doc->SetEdgeWidth(300);
    EXPECT_TRUE(view->IsExactOutputDue());
    const int rebuilds = view->Renderer().RebuildCount();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !view->IsExactOutputDue(); }));
    EXPECT_EQ(view->Renderer().RebuildCount(), rebuilds + 1); // one exact output, the last
    EXPECT_EQ(Shown(*view), ExactPreview(*view, *doc, app));
}

TEST_F(ControlsFixture, AtFullResolutionAChangeShowsItsExactOutputAtOnce) {
    Start(400, 300); // at 100 %: no reduced level to stand in
    doc->SetShape(Shape::Ellipse);
    EXPECT_FALSE(view->IsExactOutputDue());
    EXPECT_FALSE(view->Renderer().HasStandIn());
    EXPECT_EQ(Shown(*view), ExactPreview(*view, *doc, app));
}

TEST_F(ControlsFixture, PositionsFasterThanThePreviewReplaceOneAnother) {
    Start(400, 300);
    const int previews = view->WidthPreviewCount();
    // All forty requests arrive before the event loop runs. Each replaces the one still waiting,
    // so the counter rises by one and not by forty.
    for (int p = 1; p <= 40; ++p) {
        view->PreviewWidth(p);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(view->WidthPreviewCount(), previews + 1);
    doc->SetEdgeWidth(40);
    // Ends the previewed width, so that the picture taken next is drawn from the committed 40 and
    // can serve as the reference for the last part.
    view->EndWidthPreview();
    const QImage exact = Shown(*view);
    doc->Undo();
    view->PreviewWidth(40); // the last position is the one shown
    QCoreApplication::processEvents();
    EXPECT_EQ(Shown(*view), exact);
}

TEST_F(ControlsFixture, ALargeJpegShowsReducedAtOnceThenExactlyAsAWholeOpen) {
    Start(40, 30);
    const auto photo = testsupport::MakeArgb(4000, 3000, [](int x, int y) {
        return 0xFF000000u | static_cast<std::uint32_t>(x / 16 & 0xFF) << 16 |
               static_cast<std::uint32_t>(y / 12 & 0xFF) << 8 |
               static_cast<std::uint32_t>(testsupport::Noise(x, y) & 0x3F);
    });
    const fs::path jpeg = dir.Path() / "photo.jpg";
    ASSERT_TRUE(imaging::EncodeToFile(*photo, "image/jpeg", jpeg));
    prompts.answers = {MessageAnswer::No}; // the first picture's changes are not saved
    prompts.paths.push_back(jpeg.string());
    app.OnFileOpen();
    // A quarter of 4000 x 3000 covers the 1000 x 700 preview.
    ASSERT_FALSE(doc->IsPictureComplete());
    EXPECT_EQ(doc->ReducedHalvings(), 2);
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_EQ(slider->maximum(), 1500);
    const QImage reduced = Shown(*view);
    ASSERT_TRUE(QTest::qWaitFor([this] { return doc->IsPictureComplete(); }, 20000));
    const QImage exact = Shown(*view);
    EXPECT_LT(MeanDifference(reduced, exact), 2.0);

    // The same pixels opened whole (as a PNG of the decoded photo) paint the same preview.
    const auto decoded = testsupport::DecodeFile(jpeg);
    ASSERT_NE(decoded, nullptr);
    const fs::path png = dir.Path() / "photo.png";
    ASSERT_TRUE(imaging::EncodeToFile(*decoded, "image/png", png));
    const EffectSettings settings = doc->CurrentSettings();
    prompts.answers = {MessageAnswer::No};
    prompts.paths.push_back(png.string());
    app.OnFileOpen();
    ASSERT_TRUE(doc->IsPictureComplete());
    ASSERT_EQ(doc->CurrentSettings(), settings);
    EXPECT_EQ(Shown(*view), exact);
}

TEST_F(ControlsFixture, KeyStepsCommitWhenTheKeyComesUp) {
    Start(400, 400);
    doc->SetEdgeWidth(10);
    const int before = doc->History().Size();
    slider->setFocus();
    QTest::keyPress(slider, Qt::Key_Right);
    EXPECT_EQ(doc->History().Size(), before);
    QTest::keyRelease(slider, Qt::Key_Right);
    EXPECT_EQ(doc->History().Size(), before + 1);
    EXPECT_EQ(doc->CurrentSettings().width, 11);
    QTest::keyClick(slider, Qt::Key_PageUp);
    EXPECT_EQ(doc->CurrentSettings().width, 11 + slider->pageStep());
}

// The tip is a tooltip window of the program's window, which window systems that place
// top-level windows themselves still put where it is asked relative to that window: just
// above the thumb, centred on it, as the thumb moves.
TEST_F(ControlsFixture, TheTipIsATooltipOfTheWindowJustAboveTheThumb) {
    Start(400, 400);
    doc->SetEdgeWidth(20);
    QTest::mousePress(slider, Qt::LeftButton, {}, ThumbAt(*slider, 20));
    for (const int p : {30, 90}) {
        QTest::mouseMove(slider, ThumbAt(*slider, p));
        ASSERT_TRUE(tip->isVisible());
        EXPECT_EQ(tip->windowType(), Qt::ToolTip);
        EXPECT_EQ(tip->parentWidget(), frame);
        ASSERT_NE(tip->windowHandle(), nullptr);
        EXPECT_EQ(tip->windowHandle()->transientParent(), frame->windowHandle());
        const QPoint thumb = slider->mapToGlobal(ThumbAt(*slider, p));
        const QRect placed = tip->geometry();
        EXPECT_LE(std::abs(placed.center().x() - thumb.x()), 1) << p;
        EXPECT_LT(placed.bottom(), thumb.y()) << p;
        EXPECT_GT(placed.bottom(), thumb.y() - slider->height()) << p;
    }
    QTest::mouseRelease(slider, Qt::LeftButton, {}, ThumbAt(*slider, 90));
}

TEST_F(ControlsFixture, WithoutAPictureTheSliderIsOffAndNoTipShows) {
    ASSERT_TRUE(app.InitInstance({}, &prompts));
    MainWindow* frame = app.Window();
    QSlider* slider = frame->WidthSlider();
    EXPECT_FALSE(slider->isEnabled());
    DragThumb(*slider, {3});
    QTest::mouseClick(slider, Qt::LeftButton, {},
                      QPoint(slider->width() - 5, slider->height() / 2));
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_FALSE(frame->Tip()->isVisible());
    EXPECT_EQ(app.GetDocument()->History().Size(), 1);
}

TEST(WidthTip, PlacementAgainstTheAnchor) {
    const QRect anchor(QPoint(100, 50), QSize(10, 20)); // left 100, top 50, right 110, bottom 70
    const QSize text(20, 12);
    EXPECT_EQ(WidthTip::Placed(anchor, WidthTip::kAbove, text), QRect(94, 36, 22, 14));
    EXPECT_EQ(WidthTip::Placed(anchor, WidthTip::kRight, text), QRect(110, 53, 22, 14));
    EXPECT_EQ(WidthTip::Placed(anchor, WidthTip::kLeft, text), QRect(78, 53, 22, 14));
    EXPECT_EQ(WidthTip::Placed(anchor, WidthTip::kBelow, text), QRect(94, 70, 22, 14));
    EXPECT_EQ(WidthTip::Placed(anchor, 7, text), QRect(0, 0, 0, 0));
}

TEST(WidthTip, NeverTakesFocusAndDrawsGreyOrBlackOnWhite) {
    WidthTip tip;
    EXPECT_TRUE(tip.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(tip.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    tip.Place(QStringLiteral("888"), QRect(200, 200, 10, 10));
    EXPECT_EQ(tip.size(), tip.TextSize() + QSize(2, 2));
    for (bool active : {false, true}) {
        tip.SetActive(active);
        const QImage image = tip.grab().toImage();
        bool sawText = false;
        bool sawWhite = false;
        for (int y = 1; y < image.height() - 1; ++y) {
            for (int x = 1; x < image.width() - 1; ++x) {
                const QRgb p = image.pixel(x, y);
                sawWhite |= p == 0xFFFFFFFFu;
                // Anti-aliased edges blend toward white; the darkest pixels carry the colour.
                sawText |= active ? qRed(p) < 40 : (qRed(p) >= 150 && qRed(p) <= 170);
                if (!active) {
                    ASSERT_GE(qRed(p), 150) << x << "," << y; // never darker than the grey
                }
            }
        }
        EXPECT_TRUE(sawWhite);
        EXPECT_TRUE(sawText) << active;
    }
}

// Records the regions of the paint events a widget gets.
struct PaintSpy : QObject {
    explicit PaintSpy(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(event)->region();
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }
    QRegion painted;
    int count = 0;
};

// A move of the tip paints the tip at its new place and the part of the program's window it
// leaves before it returns, not when the event loop next gets to them: during a fast drag the
// loop is busy with the preview of each width, and the screen kept showing the tip's old
// border beside the new one until then.
TEST(WidthTip, AMovePaintsTheTipAndWhatItUncoversAtOnce) {
    QWidget below;
    below.setGeometry(100, 100, 400, 200);
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
    WidthTip tip;
    tip.Place(QStringLiteral("888"), QRect(300, 250, 10, 10));
    tip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tip));
    QCoreApplication::processEvents();

    const PaintSpy belowSpy(&below);
    const PaintSpy tipSpy(&tip);
    const QRect before = tip.geometry();
    tip.Place(QStringLiteral("1148"), QRect(280, 250, 10, 10));
    const QRect after = tip.geometry();
    ASSERT_NE(after, before);
    EXPECT_EQ(tipSpy.count, 1);
    EXPECT_EQ(tipSpy.painted, QRegion(tip.rect()));
    // The old place and a logical pixel round it, for windows that stand on half a logical
    // pixel on a scaled screen.
    const QRegion uncovered =
        QRegion(before.adjusted(-1, -1, 1, 1)).translated(-below.mapToGlobal(QPoint(0, 0)));
    EXPECT_EQ(belowSpy.painted.intersected(uncovered), uncovered);
    EXPECT_FALSE(QRegion(before).subtracted(after).isEmpty());

    // Placed where it is, nothing is uncovered: only the tip's new text is painted.
    tip.Place(QStringLiteral("1149"), QRect(280, 250, 10, 10));
    EXPECT_EQ(tip.geometry(), after);
    EXPECT_EQ(tipSpy.count, 2);
    EXPECT_EQ(belowSpy.count, 1);

    // A hidden tip is only placed, and painted when it shows.
    tip.hide();
    tip.Place(QStringLiteral("7"), QRect(150, 150, 10, 10));
    EXPECT_EQ(tipSpy.count, 2);
    EXPECT_EQ(belowSpy.count, 1);
}

// The bar reports what the user does to the slider as movements and their ends.
TEST(PreviewBar, SliderMovementsAndTheirEnds) {
    PreviewBar bar;
    bar.resize(600, bar.sizeHint().height());
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    QSlider* slider = bar.WidthSlider();
    slider->setEnabled(true);
    slider->setRange(0, 100);
    QSignalSpy moved(&bar, &PreviewBar::WidthMoved);
    QSignalSpy ended(&bar, &PreviewBar::WidthMoveEnded);

    DragThumb(*slider, {10, 20});
    EXPECT_EQ(moved.size(), 3); // two moves, and the position at the release
    EXPECT_EQ(moved.back().front().toInt(), 20);
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended.back().front().toInt(), 20);

    slider->setFocus();
    QTest::keyPress(slider, Qt::Key_Right);
    // Held down, the key repeats: a release and a press that come from the repeat.
    QKeyEvent repeatUp(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(slider, &repeatUp);
    QKeyEvent repeatDown(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(slider, &repeatDown);
    EXPECT_EQ(ended.size(), 1);
    QTest::keyRelease(slider, Qt::Key_Right);
    ASSERT_EQ(ended.size(), 2);
    EXPECT_EQ(ended.back().front().toInt(), 22);

    // The wheel moves nothing.
    const int movesBefore = moved.size();
    QWheelEvent wheel(QPointF(10, 5), slider->mapToGlobal(QPointF(10, 5)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(slider, &wheel);
    EXPECT_EQ(slider->value(), 22);
    EXPECT_EQ(moved.size(), movesBefore);
}

TEST(ReadTypedNumber, ReadsLikeStrtod) {
    EXPECT_EQ(ReadTypedNumber(QStringLiteral("150%")), 150.0);
    EXPECT_EQ(ReadTypedNumber(QStringLiteral("  +2.5e1x")), 25.0);
    EXPECT_EQ(ReadTypedNumber(QStringLiteral("-5")), -5.0);
    EXPECT_EQ(ReadTypedNumber(QStringLiteral("abc")), 0.0);
    EXPECT_EQ(ReadTypedNumber(QStringLiteral(".5")), 0.5);
    EXPECT_TRUE(std::isinf(ReadTypedNumber(QStringLiteral("inf"))));
    EXPECT_EQ(ReadTypedNumber(QString::fromUtf8("\u3000"
                                                "80")),
              80.0); // ideographic space
}

} // namespace

namespace {

TEST_F(ControlsFixture, SliderStretchesWithTheWindowAndStatusBarShowsPrompts) {
    Start(400, 300);
    const int before = slider->width();
    const int left = slider->mapTo(frame, QPoint(0, 0)).x();
    frame->resize(frame->width() + 100, frame->height());
    QCoreApplication::processEvents();
    EXPECT_EQ(slider->width(), before + 100);
    EXPECT_EQ(slider->mapTo(frame, QPoint(0, 0)).x(), left);

    QStatusBar* status = frame->statusBar();
    // The picture has transparency of its own, which is lost while the switch is off.
    EXPECT_EQ(frame->IdleLabel()->text(), QString::fromUtf8(kKeepAlphaHintText));
    frame->Action(Command::ShapeEllipse)->showStatusText(frame);
    EXPECT_EQ(status->currentMessage(), QString::fromUtf8("楕円形にふちをぼかす"));
    EXPECT_EQ(frame->Action(Command::ShapeEllipse)->toolTip(), QString::fromUtf8("楕円形"));
    EXPECT_EQ(frame->Action(Command::FileSaveAs)->toolTip(), QString::fromUtf8("名前をつけて保存"));
}

} // namespace
