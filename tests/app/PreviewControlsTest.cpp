#include "app/CMainFrame.h"
#include "app/CMistrandApp.h"
#include "document/CMistrandDoc.h"
#include "framework/CommandIds.h"
#include "imaging/Codec.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "view/CMistrandView.h"
#include "view/CSliderTipWnd.h"
#include "view/CScrollHookDialogBar.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QSlider>
#include <QLabel>
#include <QStatusBar>
#include <QTest>
#include <QAction>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The running program with a picture of w x h, its preview client sized cx x cy.
struct ControlsFixture : testing::Test {
    void Start(int w, int h, int cx = 1000, int cy = 700) {
        ASSERT_TRUE(app.InitInstance({}, &prompts));
        frame = app.Frame();
        view = frame->View();
        frame->resize(cx + 300, cy + 300);
        QCoreApplication::processEvents();
        const QSize extra = frame->size() - view->viewport()->size();
        frame->resize(cx + extra.width(), cy + extra.height());
        QCoreApplication::processEvents();
        ASSERT_EQ(view->viewport()->size(), QSize(cx, cy));
        const fs::path path = dir.Path() / "picture.png";
        ASSERT_TRUE(imaging::EncodeToFile(*testsupport::MakeArgb(w, h, testsupport::PatternPixel),
                                          "image/png", path));
        prompts.paths.push_back(path.string());
        app.OnFileOpen();
        doc = app.Document();
        zoom = frame->ZoomBox();
        slider = frame->WidthSlider();
        tip = frame->Tip();
    }

    // The window active, so focus and keys work as on a desktop.
    void Activate() {
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    }

    void Drag(std::initializer_list<int> positions) {
        slider->setSliderDown(true);
        for (int p : positions) {
            slider->setSliderPosition(p);
            slider->triggerAction(QAbstractSlider::SliderMove);
        }
        slider->setSliderDown(false); // released: the movement ends
    }

    CMistrandApp& app = *CMistrandApp::Instance();
    testsupport::ScriptedPrompts prompts;
    testsupport::TempDir dir;
    CMainFrame* frame = nullptr;
    CMistrandView* view = nullptr;
    CMistrandDoc* doc = nullptr;
    QComboBox* zoom = nullptr;
    QSlider* slider = nullptr;
    CSliderTipWnd* tip = nullptr;
};

TEST_F(ControlsFixture, ZoomTextFollowsTheZoomAndTheItems) {
    Start(1920, 1080);
    EXPECT_EQ(zoom->currentText(), QStringLiteral("51.041668"));
    ASSERT_EQ(zoom->count(), 2);
    EXPECT_EQ(zoom->itemText(0), QString::fromUtf8("等倍"));
    EXPECT_EQ(zoom->itemText(1), QString::fromUtf8("自動"));
    emit zoom->activated(0);
    QCoreApplication::processEvents(); // the text is refreshed once the choice has settled
    EXPECT_EQ(view->Zoom(), 100.0f);
    EXPECT_EQ(zoom->currentText(), QStringLiteral("100.000000"));
    emit zoom->activated(1);
    QCoreApplication::processEvents();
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
    EXPECT_LE(view->Model().m_scrollX, view->Model().m_scrollMaxX);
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
    for (const Case c : {Case{"150", kTab, "150.000000"},
                         Case{"abc", kClickPreview, "150.000000"}, // no number: zoom unchanged
                         Case{"100000", kTab, "100000.000000"},
                         Case{"1e3", kClickPreview, "1000.000000"}}) {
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

    const int first = doc->CurrentSettings().m_width;
    doc->SetEdgeWidth(first + 7, nullptr);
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
        EXPECT_EQ(doc->CurrentSettings().m_width, step.width) << step.key;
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
        const QString longest = QString::fromLatin1(CScrollHookDialogBar::kLongestZoomText);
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
    view->SetZoom(100.0f, -1, -1);
    for (float expected : {105.0f, 110.25f, 115.7625f}) {
        frame->Bar()->ZoomUp()->click();
        EXPECT_EQ(view->Zoom(), expected);
    }
    EXPECT_EQ(zoom->currentText(), QStringLiteral("115.762497"));
    view->SetZoom(6.0f, -1, -1);
    for (int i = 0; i < 10; ++i) {
        frame->Bar()->ZoomDown()->click();
    }
    EXPECT_EQ(view->Zoom(), 5.0f);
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
    backgrounds->setCurrentIndex(2);
    emit backgrounds->activated(2);
    EXPECT_EQ(app.m_patternIndex, 2);
    view->PaintOffscreen();
    EXPECT_EQ(view->Offscreen().pixel(0, 0), 0xFF404040u);
}

TEST_F(ControlsFixture, SliderRangeFollowsThePicture) {
    for (auto [w, h, top] : {std::tuple{640, 480, 240}, {641, 481, 240}, {1, 1000, 0}}) {
        Start(w, h);
        EXPECT_TRUE(slider->isEnabled());
        EXPECT_EQ(slider->minimum(), 0);
        EXPECT_EQ(slider->maximum(), top) << w << "x" << h;
        EXPECT_EQ(slider->value(), doc->CurrentSettings().m_width);
    }
}

TEST_F(ControlsFixture, DragCommitsOneSnapshotAndTheTipFollows) {
    Start(400, 400);
    doc->SetEdgeWidth(20, nullptr);
    EXPECT_EQ(slider->value(), 20);
    const int before = doc->History().Size();
    slider->setSliderDown(true);
    for (int p = 21; p <= 35; ++p) {
        slider->setSliderPosition(p);
        slider->triggerAction(QAbstractSlider::SliderMove);
        EXPECT_TRUE(tip->isVisible());
        EXPECT_TRUE(tip->m_active); // black while moving
        EXPECT_EQ(tip->m_text, QString::number(p));
        EXPECT_EQ(tip->m_placement, CSliderTipWnd::kAbove);
    }
    EXPECT_EQ(doc->History().Size(), before); // nothing committed while moving
    slider->setSliderDown(false);
    EXPECT_EQ(doc->History().Size(), before + 1);
    EXPECT_EQ(doc->CurrentSettings().m_width, 35);
    EXPECT_FALSE(tip->m_active); // grey after the release
    EXPECT_TRUE(tip->isVisible());
    EXPECT_TRUE(view->TipTimerRunning());
    QTest::qWait(CMistrandView::kTipHideMilliseconds + 300);
    EXPECT_FALSE(tip->isVisible());
    EXPECT_FALSE(view->TipTimerRunning());

    Drag({36, 40, 35}); // back where it started
    EXPECT_EQ(doc->History().Size(), before + 1);
    EXPECT_FALSE(tip->m_active);

    doc->Undo();
    EXPECT_EQ(slider->value(), 20); // undo moves the thumb
}

TEST_F(ControlsFixture, KeyStepsCommitWhenTheKeyComesUp) {
    Start(400, 400);
    doc->SetEdgeWidth(10, nullptr);
    const int before = doc->History().Size();
    slider->setFocus();
    QTest::keyPress(slider, Qt::Key_Right);
    EXPECT_EQ(doc->History().Size(), before);
    QTest::keyRelease(slider, Qt::Key_Right);
    EXPECT_EQ(doc->History().Size(), before + 1);
    EXPECT_EQ(doc->CurrentSettings().m_width, 11);
    QTest::keyClick(slider, Qt::Key_PageUp);
    EXPECT_EQ(doc->CurrentSettings().m_width, 11 + slider->pageStep());
}

TEST_F(ControlsFixture, WithoutAPictureTheSliderIsOffAndNoTipShows) {
    ASSERT_TRUE(app.InitInstance({}, &prompts));
    CMainFrame* frame = app.Frame();
    EXPECT_FALSE(frame->WidthSlider()->isEnabled());
    frame->Bar()->ForwardHScroll(scrollcode::kThumbTrack, 3, frame->WidthSlider());
    frame->Bar()->ForwardHScroll(scrollcode::kEndTrack, 0, frame->WidthSlider());
    EXPECT_EQ(app.Document()->History().Size(), 1);
}

TEST(CSliderTipWnd, PlacementAgainstTheAnchor) {
    const QRect anchor(QPoint(100, 50), QSize(10, 20)); // left 100, top 50, right 110, bottom 70
    const QSize text(20, 12);
    EXPECT_EQ(CSliderTipWnd::Placed(anchor, CSliderTipWnd::kAbove, text), QRect(94, 36, 22, 14));
    EXPECT_EQ(CSliderTipWnd::Placed(anchor, CSliderTipWnd::kRight, text), QRect(110, 53, 22, 14));
    EXPECT_EQ(CSliderTipWnd::Placed(anchor, CSliderTipWnd::kLeft, text), QRect(78, 53, 22, 14));
    EXPECT_EQ(CSliderTipWnd::Placed(anchor, CSliderTipWnd::kBelow, text), QRect(94, 70, 22, 14));
    EXPECT_EQ(CSliderTipWnd::Placed(anchor, 7, text), QRect(0, 0, 0, 0));
}

TEST(CSliderTipWnd, NeverTakesFocusAndDrawsGreyOrBlackOnWhite) {
    CSliderTipWnd tip;
    EXPECT_TRUE(tip.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(tip.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    tip.m_text = QStringLiteral("888");
    tip.m_anchorRect = QRect(200, 200, 10, 10);
    tip.UpdatePosition();
    EXPECT_EQ(tip.size(), tip.m_textSize + QSize(2, 2));
    for (bool active : {false, true}) {
        tip.m_active = active;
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

struct Receiver : CScrollHookTarget {
    explicit Receiver(int result) : result(result) {}
    int OnHookHScroll(unsigned code, unsigned, QObject*) override {
        calls.push_back(code);
        return result;
    }
    int OnHookVScroll(unsigned, unsigned, QObject*) override { return result; }
    int result;
    std::vector<unsigned> calls;
};

TEST(CScrollHookDialogBar, ForwardsInOrderUntilOneHandles) {
    CScrollHookDialogBar bar;
    bar.ForwardHScroll(scrollcode::kLineDown, 0, nullptr); // nobody registered
    EXPECT_EQ(bar.DefaultProcessingCount(), 1);
    Receiver first(1);
    Receiver second(0);
    bar.AddTarget(&first);
    bar.AddTarget(&second);
    bar.ForwardHScroll(scrollcode::kEndTrack, 0, nullptr);
    EXPECT_EQ(first.calls, std::vector<unsigned>{scrollcode::kEndTrack});
    EXPECT_TRUE(second.calls.empty());
    EXPECT_EQ(bar.DefaultProcessingCount(), 2);
    first.result = 0;
    bar.ForwardHScroll(scrollcode::kLineUp, 0, nullptr);
    EXPECT_EQ(second.calls, std::vector<unsigned>{scrollcode::kLineUp});
}

TEST(CScrollHookDialogBar, SliderMovementsBecomeScrollCodes) {
    CScrollHookDialogBar bar;
    Receiver receiver(0);
    bar.AddTarget(&receiver);
    QSlider* slider = bar.WidthSlider();
    slider->setEnabled(true);
    slider->setRange(0, 100);
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    slider->triggerAction(QAbstractSlider::SliderPageStepSub);
    slider->triggerAction(QAbstractSlider::SliderToMaximum);
    slider->setSliderDown(true);
    slider->setSliderDown(false);
    EXPECT_EQ(receiver.calls,
              (std::vector<unsigned>{scrollcode::kLineDown, scrollcode::kPageUp, scrollcode::kBottom,
                                     scrollcode::kThumbPosition, scrollcode::kEndTrack}));
}

TEST(ReadTypedNumber, ReadsLikeStrtod) {
    EXPECT_EQ(ReadTypedNumber(QStringLiteral("150%")), 150.0);
    EXPECT_EQ(ReadTypedNumber(QStringLiteral("  +2.5e1x")), 25.0);
    EXPECT_EQ(ReadTypedNumber(QStringLiteral("-5")), -5.0);
    EXPECT_EQ(ReadTypedNumber(QStringLiteral("abc")), 0.0);
    EXPECT_EQ(ReadTypedNumber(QStringLiteral(".5")), 0.5);
    EXPECT_TRUE(std::isinf(ReadTypedNumber(QStringLiteral("inf"))));
    EXPECT_EQ(ReadTypedNumber(QString::fromUtf8("\u3000" "80")), 80.0); // ideographic space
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
    EXPECT_EQ(frame->IdleLabel()->text(), QString::fromUtf8("準備完了"));
    frame->Action(cmd::ID_SHAPE_ELLIPSE)->showStatusText(frame);
    EXPECT_EQ(status->currentMessage(), QString::fromUtf8("楕円形にふちをぼかす"));
    EXPECT_EQ(frame->Action(cmd::ID_SHAPE_ELLIPSE)->toolTip(), QString::fromUtf8("楕円形"));
    EXPECT_EQ(frame->Action(cmd::ID_FILE_SAVE_AS)->toolTip(), QString::fromUtf8("名前をつけて保存"));
}

} // namespace
