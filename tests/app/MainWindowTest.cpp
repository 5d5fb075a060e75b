/*
 * Drives the preview view, the main window with its menus, and the file dialogs and message boxes,
 * checking pixels, scroll positions, titles and recorded questions. One fixture pairs a bare
 * document with a preview view whose client area has an exact size, so zoom and canvas can be
 * worked out by hand. The other starts the application through InitInstance and works it through
 * its actions, keys and clicks, while scripted prompts take paths and answers from queues filled
 * beforehand and record what was asked. Tests of real Qt dialogs run a timer that acts inside the
 * dialog's own event loop, so the timer must be running before the blocking call that opens the
 * dialog.
 */
#include "app/MainWindow.h"
#include "app/AboutDialog.h"
#include "app/Application.h"
#include "app/CommandSpec.h"
#include "app/QtPrompts.h"
#include "document/Document.h"
#include "framework/DocumentSequence.h"
#include "imaging/Codec.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "view/CheckerPattern.h"
#include "view/PreviewView.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWheelEvent>

#include <gtest/gtest.h>
#include <lcms2.h>

using namespace mistrand;

// The folder that must hold no files after real file dialogs were used, and must not be where Qt's
// settings went.
extern std::filesystem::path g_home;
// Compared with LC_ALL in the Locale test, so it has to read "(unset)" when the variable was
// missing at the start.
extern std::string g_lcAllAtStart;

namespace {

namespace fs = std::filesystem;
using testsupport::ScriptedPrompts;

// Gives the colour as 0xAARRGGBB, the form of the literals and of the document's own pixels, so
// they compare directly. The point must lie inside the image.
std::uint32_t Pixel(const QImage& image, int x, int y) {
    return image.pixel(x, y);
}

// The "中" board at client (x, y): 16-pixel cells from the client's corner.
std::uint32_t MiddleBoard(int x, int y) {
    // An even sum of cell column and row is the lighter gray. For (200, 151) the cell is 12 + 9 =
    // 21, odd, so 0xFF767676.
    return (x / 16 + y / 16) % 2 == 0 ? 0xFF808080u : 0xFF767676u;
}

// A view of its own, sized so that its client area is exactly cx x cy.
struct ViewFixture : testing::Test {
    // Keeps the boards in plain members, so a test can pick one by writing index without the
    // application running.
    struct TestBackgrounds : BackgroundSource {
        // Indexes without a range check, so patterns must be filled and index must be inside it
        // before the view asks for a board.
        std::shared_ptr<const CheckerPattern> CurrentBackground() const override {
            return patterns[index];
        }
        std::vector<std::shared_ptr<CheckerPattern>> Backgrounds() const override {
            return patterns;
        }
        int BackgroundIndex() const override { return static_cast<int>(index); }
        void SetBackgroundIndex(int i) override { index = static_cast<std::size_t>(i); }
        std::vector<std::shared_ptr<CheckerPattern>> patterns;
        // 1 is the middle board that MiddleBoard computes; 2 is the dark one, with 0xFF404040 and
        // 0xFF363636.
        std::size_t index = 1;
    };

    // The boards are filled and the prompts set before the view exists, because the view is handed
    // pointers to both the document and the backgrounds and is shown at once.
    ViewFixture() {
        InitCheckerPatterns(backgrounds.patterns);
        doc.SetPrompts(&prompts);
        view = std::make_unique<PreviewView>(&doc, &backgrounds);
        view->show();
    }

    // Sizes the view twice: the first resize lays it out, which shows how much the bars and frame
    // take, and the second adds that amount. If they took 16 pixels each way, a client of 800 x
    // 600 would need a view of 816 x 616. The assertion catches a layout that changed between the
    // two. A failure there leaves only this helper, and the calling test runs on.
    void SetClient(int cx, int cy) {
        view->resize(cx, cy); // the client is then smaller by the scroll bars
        const QSize extra = view->size() - view->viewport()->size();
        view->resize(cx + extra.width(), cy + extra.height());
        ASSERT_EQ(view->viewport()->size(), QSize(cx, cy));
    }

    // The initial update comes last, so the view fits its zoom and canvas to the finished output.
    // With the default width of 0 the output keeps the picture's size, which the expected canvas
    // sizes rely on.
    void Install(int w, int h, int width = 0) {
        doc.SetSourcePicture(testsupport::MakePatternHolder(w, h));
        doc.SetEdgeWidth(width);
        doc.SendInitialUpdate();
    }

    // Sends the event straight to the viewport and returns once it is handled, so the model can be
    // read on the next line. A delta of 120 is one notch of an ordinary wheel, positive when
    // turned away from the user. The pointer position matters for zooming, which is anchored to
    // it.
    void Wheel(int delta, Qt::KeyboardModifiers modifiers, QPoint at = QPoint(10, 10)) {
        QWheelEvent event(QPointF(at), QPointF(view->viewport()->mapToGlobal(at)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &event);
    }

    TestBackgrounds backgrounds;
    ScriptedPrompts prompts;
    Document doc;
    // Declared last so that it is destroyed first, while the document and backgrounds it points to
    // still exist.
    std::unique_ptr<PreviewView> view;
};

// The fit leaves 10 pixels free on each side and does not enlarge beyond 100 %. The canvas is the
// scaled picture plus 21 pixels, but at least one pixel larger than the client.
TEST_F(ViewFixture, FitZoomAndCanvasOfTheInitialUpdate) {
    struct Case {
        int w, h, cx, cy;
        float zoom;
        int canvasW, canvasH;
    };
    // The tighter side decides. For 4000 x 3000 in 800 x 600, the width allows 780 / 4000 = 19.5 %
    // and the height 580 / 3000 = 19.33 %, so the height wins. For 1920 x 1080 in 1000 x 700, the
    // width wins with 980 / 1920 = 51.04 %. The 400 x 300 picture would fit at 193 % and stays at
    // 100 %.
    for (const Case c : {Case{400, 300, 800, 600, 100.0f, 801, 601},
                         Case{4000, 3000, 800, 600, 19.333334f, 801, 601},
                         Case{1920, 1080, 1000, 700, 51.041668f, 1001, 701}}) {
        SetClient(c.cx, c.cy);
        Install(c.w, c.h);
        // EXPECT_EQ allows floats no tolerance, so even a reordering of the zoom arithmetic that
        // changes the last bit fails here.
        EXPECT_EQ(view->Zoom(), c.zoom) << c.w;
        EXPECT_EQ(view->Model().canvasWidth, c.canvasW) << c.w;
        EXPECT_EQ(view->Model().canvasHeight, c.canvasH) << c.w;
        // The range is canvas minus client, here 801 - 800 = 1, so a fitted picture can still be
        // scrolled by one pixel.
        EXPECT_EQ(view->horizontalScrollBar()->maximum(), c.canvasW - c.cx);
        EXPECT_EQ(view->verticalScrollBar()->maximum(), c.canvasH - c.cy);
    }
}

TEST_F(ViewFixture, CtrlWheelZoomsAroundThePointerWithinLimits) {
    SetClient(800, 600);
    Install(400, 300);
    ASSERT_EQ(view->Zoom(), 100.0f);
    Wheel(120, Qt::ControlModifier, QPoint(300, 200));
    EXPECT_EQ(view->Zoom(), 105.0f);
    // The step grows with the zoom: adding 5 points per notch would end at 505 after these 80
    // turns, yet the limit of 1000 is expected.
    for (int i = 0; i < 80; ++i) {
        Wheel(120, Qt::ControlModifier, QPoint(300, 200));
    }
    EXPECT_EQ(view->Zoom(), 1000.0f);
    // The picture point under the pointer stays there.
    const ZoomScrollModel& m = view->Model();
    // Scroll position plus pointer gives the canvas point; taking off the centre and dividing by
    // the scale gives picture pixels from the picture's centre. The value is stored before the
    // next wheel turn because m is a reference and changes with the model. Scroll positions are
    // whole pixels, so the two results can differ slightly.
    const float before = (m.scrollX + 300 - m.canvasCenterX) / (m.zoom / 100.0f);
    Wheel(-120, Qt::ControlModifier, QPoint(300, 200));
    const float after = (m.scrollX + 300 - m.canvasCenterX) / (m.zoom / 100.0f);
    EXPECT_NEAR(before, after, 1.0f);
    for (int i = 0; i < 120; ++i) {
        Wheel(-120, Qt::ControlModifier);
    }
    EXPECT_EQ(view->Zoom(), 5.0f);
}

TEST_F(ViewFixture, PlainWheelAndScrollBarsScrollWithinLimits) {
    SetClient(400, 300);
    Install(2000, 1500);
    // At its fit zoom the picture would leave almost nothing to scroll. At 100 % the canvas is
    // 2021 x 1521, which gives the horizontal bar a range of 2021 - 400 = 1621.
    view->SetZoom(100.0f, ZoomScrollModel::kAnchorCenterCanvas,
                  ZoomScrollModel::kAnchorCenterCanvas);
    const ZoomScrollModel& m = view->Model();
    // Copied as a number, since m shows the live model. The wheel moves a fifth of its delta: 120
    // scrolls up by 24, -60 scrolls down by 12.
    const int y = m.scrollY;
    Wheel(120, Qt::NoModifier);
    EXPECT_EQ(m.scrollY, y - 24);
    Wheel(-60, Qt::NoModifier);
    EXPECT_EQ(m.scrollY, y - 12);

    // Clicks on the horizontal bar's arrows and on its groove beside the handle.
    QScrollBar* h = view->horizontalScrollBar();
    // Finds a part of the bar by asking the style for its rectangle and clicks the middle of it.
    // The option is filled by hand from the bar's current state because
    // QScrollBar::initStyleOption is protected. It is built anew on each call, as the groove
    // beside the handle changes size when the handle moves.
    const auto click = [h](QStyle::SubControl part) {
        QStyleOptionSlider option;
        option.initFrom(h);
        option.orientation = h->orientation();
        option.minimum = h->minimum();
        option.maximum = h->maximum();
        option.sliderPosition = h->sliderPosition();
        option.sliderValue = h->value();
        option.singleStep = h->singleStep();
        option.pageStep = h->pageStep();
        option.upsideDown = false;
        const QRect area = h->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, h);
        // A style that does not draw this part gives an empty rectangle, and a click at its centre
        // would hit something else.
        ASSERT_FALSE(area.isEmpty()) << part;
        QTest::mouseClick(h, Qt::LeftButton, {}, area.center());
    };
    h->setValue(0);
    EXPECT_EQ(m.scrollX, 0);
    click(QStyle::SC_ScrollBarSubLine);
    EXPECT_EQ(m.scrollX, 0);
    click(QStyle::SC_ScrollBarAddLine);
    EXPECT_EQ(m.scrollX, 8);
    // A page is the client width, so 8 + 400 = 408.
    click(QStyle::SC_ScrollBarAddPage);
    EXPECT_EQ(m.scrollX, 408);
    h->setValue(m.scrollMaxX);
    EXPECT_EQ(m.scrollX, m.scrollMaxX);
    click(QStyle::SC_ScrollBarAddLine);
    EXPECT_EQ(m.scrollX, m.scrollMaxX);
    // From 1521 a full page would lead to 1921, which is cut to the maximum of 1621.
    h->setValue(m.scrollMaxX - 100);
    click(QStyle::SC_ScrollBarAddPage); // less than a page left
    EXPECT_EQ(m.scrollX, m.scrollMaxX);

    view->verticalScrollBar()->setValue(0);
    Wheel(120, Qt::NoModifier); // at the top already
    EXPECT_EQ(m.scrollY, 0);
}

TEST_F(ViewFixture, CanvasFollowsAnOutputResizedByMargins) {
    SetClient(800, 600);
    Install(400, 300);
    ASSERT_EQ(view->Model().canvasWidth, 801);
    // Used for its default colour as well as to carry the margins, so only the margins differ from
    // a fresh setting.
    EffectSettings margins;
    margins.margins.left = margins.margins.right = 300;
    margins.margins.top = margins.margins.bottom = 200;
    doc.SetMarginsAndColor(margins.margins, margins.color);
    EXPECT_EQ(view->Model().canvasWidth, 2 * 10 + 1000 + 1); // output 1000 x 700
    EXPECT_EQ(view->Model().canvasHeight, 2 * 10 + 700 + 1);
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 1021 - 800);
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
    doc.Undo(); // back to 400 x 300: the position is limited, not re-centred
    EXPECT_EQ(view->Model().canvasWidth, 801);
    // The canvas is again one pixel wider than the client, so the old position of 221 is cut to 1.
    // Centring would have given 0, which is how the two cases are told apart.
    EXPECT_EQ(view->Model().scrollX, 1);
}

TEST_F(ViewFixture, PictureCornersLandOnWholePixelsAtFullSize) {
    SetClient(800, 600);
    Install(400, 300);
    ASSERT_EQ(view->Zoom(), 100.0f);
    // With no scrolling, canvas and client coordinates are the same. The 801 x 601 canvas then
    // places the picture at x 201 to 600 and y 151 to 450.
    ASSERT_EQ(view->Model().scrollX, 0);
    view->PaintOffscreen();
    const QImage& image = view->Offscreen();
    const auto output = doc.GetOutput();
    EXPECT_EQ(Pixel(image, 201, 151), *output->GetPixel(0, 0));
    EXPECT_EQ(Pixel(image, 600, 450), *output->GetPixel(399, 299));
    // These four points lie one pixel left of and above the first corner, and right of and below
    // the last. A picture drawn half a pixel off, or smoothed at its edge, would colour them.
    EXPECT_EQ(Pixel(image, 200, 151), MiddleBoard(200, 151));
    EXPECT_EQ(Pixel(image, 201, 150), MiddleBoard(201, 150));
    EXPECT_EQ(Pixel(image, 601, 450), MiddleBoard(601, 450));
    EXPECT_EQ(Pixel(image, 600, 451), MiddleBoard(600, 451));
}

TEST_F(ViewFixture, TaggedPicturesShowManagedAtEveryZoomUntilTheProfileIsDropped) {
    SetClient(400, 300);
    // Comes from the colour profiles installed on the system, so the test depends on colord's
    // files being there.
    const std::vector<std::uint8_t> adobe = testsupport::SystemProfile("colord/AdobeRGB1998.icc");
    const std::uint32_t stored = 0xFF2060A0u;
    // What a colour-managed viewer shows of that colour.
    std::uint32_t shown = 0;
    {
        cmsHPROFILE source =
            cmsOpenProfileFromMem(adobe.data(), static_cast<cmsUInt32Number>(adobe.size()));
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        // The flag matters: without it lcms leaves the output's alpha alone, and it would stay 0
        // here and never match an opaque pixel. BGRA names the order of bytes in memory, which is
        // how 0xAARRGGBB is stored on a little-endian machine.
        cmsHTRANSFORM transform =
            cmsCreateTransform(source, TYPE_BGRA_8, srgb, TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC,
                               cmsFLAGS_COPY_ALPHA);
        cmsDoTransform(transform, &stored, &shown, 1);
        cmsDeleteTransform(transform);
        cmsCloseProfile(srgb);
        cmsCloseProfile(source);
    }
    // Compares the four channels one by one and lets each differ by 1, as two conversions may
    // round differently: 0x60 against 0x61 passes, against 0x62 fails.
    const auto near = [](std::uint32_t a, std::uint32_t b) {
        for (int shift = 0; shift < 32; shift += 8) {
            const int difference =
                static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF);
            if (std::abs(difference) > 1) {
                return false;
            }
        }
        return true;
    };
    // A small picture at 100 % and a large one at its fit zoom, from a reduced level.
    for (const int side : {100, 1800}) {
        auto picture = testsupport::MakeArgb(side, side, [](int, int) { return stored; });
        picture->SetProfile(imaging::ColorProfile::FromIcc(adobe, imaging::ColorModel::Rgb));
        auto holder = std::make_shared<SourcePicture>();
        ASSERT_TRUE(holder->TakeArgb(std::move(picture)));
        doc.SetSourcePicture(holder);
        doc.SetEdgeWidth(0);
        // In a 400 x 300 client the side of 100 shows at 100 %, while 1800 is fitted to 280 /
        // 1800, about 15.6 %. In both cases the point (200, 150) lies well inside the picture.
        doc.SendInitialUpdate();
        view->PaintOffscreen();
        EXPECT_TRUE(near(Pixel(view->Offscreen(), 200, 150), shown))
            << side << ": " << std::hex << Pixel(view->Offscreen(), 200, 150) << " for " << shown;
        doc.DropColorProfile();
        view->PaintOffscreen();
        // Without a profile the stored numbers go to the screen unconverted, so here the match is
        // exact.
        EXPECT_EQ(Pixel(view->Offscreen(), 200, 150), stored) << side;
    }
}

TEST_F(ViewFixture, DarkBackgroundCellsAndBoardFixedWhileScrolling) {
    SetClient(400, 300);
    backgrounds.index = 2;
    Install(2000, 1500);
    view->SetZoom(100.0f, ZoomScrollModel::kAnchorCenterCanvas,
                  ZoomScrollModel::kAnchorCenterCanvas);
    view->verticalScrollBar()->setValue(0); // the canvas band above the picture shows
    view->PaintOffscreen();
    // The band above the picture is 10 pixels high, so rows 0 and 5 both show the board. They
    // share a cell, and x = 16 begins the next one.
    EXPECT_EQ(Pixel(view->Offscreen(), 0, 0), 0xFF404040u);
    EXPECT_EQ(Pixel(view->Offscreen(), 16, 0), 0xFF363636u);
    EXPECT_EQ(Pixel(view->Offscreen(), 0, 5), 0xFF404040u);
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->value() + 5);
    view->PaintOffscreen();
    EXPECT_EQ(Pixel(view->Offscreen(), 0, 0), 0xFF404040u);
    EXPECT_EQ(Pixel(view->Offscreen(), 16, 0), 0xFF363636u);
}

// The buffer is 1920 x 1200 even for a smaller client and keeps its largest size afterwards. Code
// that reads it must therefore take the visible size from the viewport, not from the image.
TEST_F(ViewFixture, BufferGrowsAndNeverShrinks) {
    SetClient(800, 600);
    EXPECT_EQ(view->Offscreen().size(), QSize(1920, 1200));
    SetClient(2560, 1440);
    EXPECT_EQ(view->Offscreen().size(), QSize(2560, 1440));
    SetClient(640, 480);
    EXPECT_EQ(view->Offscreen().size(), QSize(2560, 1440));
}

TEST_F(ViewFixture, NoPictureShowsTheBackgroundAlone) {
    SetClient(300, 200);
    NewDocumentFile(doc);
    view->PaintOffscreen();
    // Two cells of 16 pixels bring the same gray back, so equal colours 32 pixels apart mean plain
    // board, whichever board is chosen.
    EXPECT_EQ(Pixel(view->Offscreen(), 150, 100), Pixel(view->Offscreen(), 150 - 32, 100));
    EXPECT_EQ(view->Zoom(), 100.0f);
}

// The whole program, started as the user starts it.
struct AppFixture : testing::Test {
    // The application exists before the fixture and outlives it. Each test therefore begins its
    // use with InitInstance, which starts the program afresh.
    Application& app = *Application::Instance();
    ScriptedPrompts prompts;
    testsupport::TempDir dir;

    // The bytes are PNG whatever the name says, and the pattern has alpha 128. A failed write is
    // reported with EXPECT because ASSERT cannot be used in a function that returns a value.
    std::string Picture(const std::string& name, int w, int h) {
        const fs::path path = dir.Path() / name;
        EXPECT_TRUE(imaging::EncodeToFile(*testsupport::MakeArgb(w, h, testsupport::PatternPixel),
                                          "image/png", path));
        return path.string();
    }
};

TEST_F(AppFixture, CaptionFollowsTitleAndModifiedMark) {
    ASSERT_TRUE(app.InitInstance({}, &prompts));
    MainWindow* frame = app.Window();
    EXPECT_EQ(frame->windowTitle(), QString::fromUtf8("無題 - ミストランド"));
    // Commands that need a picture are off while there is none, but opening one must stay
    // possible.
    EXPECT_FALSE(frame->Action(Command::ShapeEllipse)->isEnabled());
    EXPECT_FALSE(frame->Action(Command::EditCut)->isEnabled());
    EXPECT_TRUE(frame->Action(Command::FileOpen)->isEnabled());

    prompts.paths.push_back(Picture("photo.png", 120, 90));
    frame->Action(Command::FileOpen)->trigger();
    // A picture just opened already counts as unsaved, since its output has not been written
    // anywhere yet.
    EXPECT_EQ(frame->windowTitle(), QString::fromUtf8("photo.png * - ミストランド"));
    EXPECT_TRUE(frame->Action(Command::ShapeEllipse)->isEnabled());
    EXPECT_TRUE(frame->Action(Command::ShapeRectangle)->isChecked());
    ASSERT_EQ(prompts.openRequests.size(), 1u);

    prompts.paths.push_back((dir.Path() / "saved.png").string());
    frame->Action(Command::FileSaveAs)->trigger();
    EXPECT_EQ(frame->windowTitle(), QString::fromUtf8("saved.png - ミストランド"));
    EXPECT_FALSE(frame->Action(Command::EditUndo)->isEnabled());

    // Shape, undo and redo from the menu change the preview and the mark.
    PreviewView* view = frame->View();
    view->PaintOffscreen();
    // A deep copy, so the paints that follow cannot alter the image kept for comparison.
    const QImage rectangle = view->Offscreen().copy();
    frame->Action(Command::ShapeEllipse)->trigger();
    EXPECT_TRUE(frame->Action(Command::ShapeEllipse)->isChecked());
    EXPECT_EQ(frame->windowTitle(), QString::fromUtf8("saved.png * - ミストランド"));
    view->PaintOffscreen();
    EXPECT_NE(view->Offscreen(), rectangle);
    // The mark depends on the distance from the saved state: undoing the one change since the save
    // clears it, and redoing it sets it again.
    frame->Action(Command::EditUndo)->trigger();
    EXPECT_EQ(frame->windowTitle(), QString::fromUtf8("saved.png - ミストランド"));
    view->PaintOffscreen();
    EXPECT_EQ(view->Offscreen(), rectangle);
    frame->Action(Command::EditRedo)->trigger();
    EXPECT_EQ(frame->windowTitle(), QString::fromUtf8("saved.png * - ミストランド"));
}

// Clicks a menu of the menu bar open, then the item of `command` in it, as a user does.
void ChooseFromMenu(MainWindow* frame, const QString& menuTitle, QAction* item) {
    QMenuBar* bar = frame->menuBar();
    QAction* menuAction = nullptr;
    for (QAction* action : bar->actions()) {
        // The text is compared with its mnemonic, so the caller passes the title as "編集(&E)", not
        // just the word.
        if (action->text() == menuTitle) {
            menuAction = action;
        }
    }
    // The assertions in here end only this helper; the calling test goes on and fails at its own
    // checks.
    ASSERT_NE(menuAction, nullptr) << menuTitle.toStdString();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menuAction).center());
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    // An item that is not in the popup would have no geometry, and the click below would land
    // elsewhere.
    ASSERT_TRUE(popup->actions().contains(item));
    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(item).center());
    QCoreApplication::processEvents();
}

// An empty window tells how to bring a picture in, in the preview itself; the words go
// once a picture is in. A picture with transparency of its own, brought in while the
// switch that keeps it is off, gets a word about the switch in the status bar; an opaque
// one, or one brought in with the switch on, does not.
TEST_F(AppFixture, AnEmptyWindowAndATransparentPictureGiveHints) {
    ASSERT_TRUE(app.InitInstance({}, &prompts));
    MainWindow* frame = app.Window();
    frame->resize(640, 480);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    PreviewView* view = frame->View();
    // Over the checkerboard's two grays, the hint's box and words are other colours.
    const auto offBoard = [view] {
        // Grabs what the viewport itself paints, hint included, rather than reading the view's
        // offscreen buffer.
        const QImage shown = view->viewport()->grab().toImage();
        int count = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                // Alpha is forced to opaque so that only the colour decides; the comparison then
                // adds 0 or 1 to the count.
                const QRgb p = shown.pixel(x, y) | 0xFF000000u;
                count += p != 0xFF808080u && p != 0xFF767676u;
            }
        }
        return count;
    };
    EXPECT_GT(offBoard(), 5000);
    const QString idle = QString::fromUtf8("準備完了");
    EXPECT_EQ(frame->IdleLabel()->text(), idle);

    const fs::path opaque = dir.Path() / "opaque.png";
    ASSERT_TRUE(imaging::EncodeToFile(
        *testsupport::MakeArgb(
            60, 40, [](int x, int y) { return 0xFF000000u | testsupport::PatternPixel(x, y); }),
        "image/png", opaque));
    prompts.paths.push_back(opaque.string());
    frame->Action(Command::FileOpen)->trigger();
    ASSERT_NE(app.GetDocument()->Source(), nullptr);
    EXPECT_EQ(frame->IdleLabel()->text(), idle);
    // Only the 60 x 40 picture differs from the board now.
    QCoreApplication::processEvents();
    // At 100 % the picture can cover at most 2400 pixels, fewer than the 5000 the hint alone
    // exceeded, so this also shows that the hint has gone. Picture pixels that happen to match a
    // board gray only lower the count.
    EXPECT_LE(offBoard(), 60 * 40);
    // The opaque picture is still unsaved, so opening another asks about it first. No lets the
    // open go on.
    prompts.answers = {MessageAnswer::No};
    prompts.paths.push_back(Picture("half.png", 60, 40)); // alpha 128 throughout
    frame->Action(Command::FileOpen)->trigger();
    EXPECT_EQ(frame->IdleLabel()->text(), QString::fromUtf8(kKeepAlphaHintText));
    // The next command says what commands say.
    QTest::keyClick(view, Qt::Key_2, Qt::ControlModifier); // nothing bound: the hint stays
    frame->Action(Command::KeepAlpha)->trigger();
    EXPECT_EQ(frame->IdleLabel()->text(), idle);
    // With the switch on, the next transparent picture needs no hint.
    prompts.answers = {MessageAnswer::No};
    prompts.paths.push_back(Picture("half2.png", 50, 30));
    frame->Action(Command::FileOpen)->trigger();
    // The switch belongs to the settings that carry over from one picture to the next, which is
    // why no second command is needed here.
    EXPECT_TRUE(app.GetDocument()->CurrentSettings().keepAlpha);
    EXPECT_EQ(frame->IdleLabel()->text(), idle);
}

// Ctrl+Shift+S, the desktops' key for Save As, asks for the name from wherever the focus is.
TEST_F(AppFixture, CtrlShiftSIsSaveAs) {
    ASSERT_TRUE(app.InitInstance({QString::fromStdString(Picture("p.png", 40, 30))}, &prompts));
    MainWindow* frame = app.Window();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    for (QWidget* focus :
         {static_cast<QWidget*>(frame->View()), static_cast<QWidget*>(frame->ZoomBox())}) {
        focus->setFocus();
        // An empty path cancels the dialog, so nothing is saved and the second focus starts from
        // the same document.
        prompts.paths.push_back(std::nullopt);
        const std::size_t asked = prompts.saveRequests.size();
        // Sent to the widget that really holds the focus, so a box that swallowed the key would
        // make the test fail.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S,
                        Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(prompts.saveRequests.size(), asked + 1);
        EXPECT_EQ(prompts.saveRequests.back().proposedName, (dir.Path() / "p.png").string());
    }
}

TEST_F(AppFixture, KeepingTheOwnTransparencyFromTheEditMenuShowsAndUndoes) {
    // The pattern's own alpha is 128; on a transparent edge colour the switch halves the
    // alpha of the middle of the picture.
    ASSERT_TRUE(app.InitInstance({QString::fromStdString(Picture("half.png", 80, 60))}, &prompts));
    MainWindow* frame = app.Window();
    Document* doc = app.GetDocument();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    doc->SetMarginsAndColor({}, 0x00FFFFFFu);
    QAction* keep = frame->Action(Command::KeepAlpha);
    EXPECT_EQ(keep->text(), QString::fromUtf8("元の透明度を保つ(&T)"));
    EXPECT_TRUE(keep->isEnabled());
    EXPECT_FALSE(keep->isChecked());
    // The shift leaves the alpha byte. With the switch off the picture counts as opaque, although
    // its stored alpha is 128.
    EXPECT_EQ(*doc->GetOutput()->GetPixel(40, 30) >> 24, 255u);

    ChooseFromMenu(frame, QString::fromUtf8("編集(&E)"), keep);
    EXPECT_TRUE(keep->isChecked());
    EXPECT_TRUE(doc->CurrentSettings().keepAlpha);
    EXPECT_EQ(*doc->GetOutput()->GetPixel(40, 30) >> 24, 128u);

    // The menu has closed: the window has the keys again.
    ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
    // A window system gives the activation back to the window when its menu closes; the
    // offscreen platform leaves it with the closed menu.
    QApplication::setActiveWindow(frame);
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    frame->View()->setFocus();
    ASSERT_TRUE(frame->Action(Command::EditUndo)->isEnabled());
    // The shortcut is pressed rather than the action triggered, to prove that keys work again
    // after the menu. Undo must set the menu's check mark back along with the setting.
    QTest::keyClick(frame->View(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(doc->CurrentSettings().keepAlpha);
    EXPECT_FALSE(keep->isChecked());
    EXPECT_EQ(*doc->GetOutput()->GetPixel(40, 30) >> 24, 255u);
    QTest::keyClick(frame->View(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_TRUE(keep->isChecked());

    ChooseFromMenu(frame, QString::fromUtf8("編集(&E)"), keep);
    EXPECT_FALSE(keep->isChecked());
    EXPECT_FALSE(doc->CurrentSettings().keepAlpha);
}

TEST_F(AppFixture, ClosingWithUnsavedChangesAsks) {
    ASSERT_TRUE(app.InitInstance({QString::fromStdString(Picture("a.png", 50, 40))}, &prompts));
    MainWindow* frame = app.Window();
    prompts.answers = {MessageAnswer::Cancel};
    EXPECT_FALSE(frame->close());
    EXPECT_EQ(prompts.messages.back().text, "変更を保存しますか？");
    // A close that leads to a save goes through only if the save does. Giving up the dialog keeps
    // the window open, and with it the unsaved picture.
    prompts.answers = {MessageAnswer::Yes}; // then the save dialog is cancelled
    EXPECT_FALSE(frame->close());
    prompts.answers = {MessageAnswer::Yes};
    prompts.paths.push_back((dir.Path() / "kept.png").string());
    EXPECT_TRUE(frame->close());
    EXPECT_TRUE(fs::exists(dir.Path() / "kept.png"));
}

TEST_F(AppFixture, ClosingWithoutChangesOrPictureDoesNotAsk) {
    ASSERT_TRUE(app.InitInstance({}, &prompts));
    EXPECT_TRUE(app.Window()->close());
    EXPECT_TRUE(prompts.messages.empty());
}

// Whether any window of the program is on screen.
bool AnyWindowShown() {
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        // Qt also lists top-level widgets that are hidden, so being in the list is not enough.
        if (widget->isVisible()) {
            return true;
        }
    }
    return false;
}

TEST_F(AppFixture, StartingWithAPictureOrANonPicture) {
    // The window appears once the picture is in, fitted to the window's real client area.
    std::vector<bool> shownWhileLoading;
    // Runs whenever the program shows the wait cursor, and so samples the screen in the middle of
    // loading. It has to be set before InitInstance, which does the loading.
    prompts.onWait = [&] { shownWhileLoading.push_back(AnyWindowShown()); };
    ASSERT_TRUE(app.InitInstance({QString::fromStdString(Picture("p.png", 3000, 2000))}, &prompts));
    // Without this, the next check would compare two empty lists and pass with nothing observed.
    ASSERT_FALSE(shownWhileLoading.empty()); // the load showed the wait cursor
    EXPECT_EQ(shownWhileLoading, std::vector<bool>(shownWhileLoading.size(), false));
    // Each wait cursor that was set has been taken back.
    EXPECT_EQ(prompts.waitDepth, 0);
    MainWindow* frame = app.Window();
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(app.GetDocument()->Source()->Width(), 3000);
    EXPECT_EQ(frame->windowTitle(), QString::fromUtf8("p.png * - ミストランド"));
    EXPECT_EQ(app.BackgroundIndex(), 1);
    PreviewView* view = frame->View();
    const ZoomScrollModel& model = view->Model();
    EXPECT_EQ(model.clientWidth, view->viewport()->width());
    EXPECT_LT(view->GetFitZoom(), 100.0f);
    EXPECT_EQ(view->Zoom(), view->GetFitZoom());
    // The box shows the zoom with six decimals, so 19.333334 would appear as "19.333334".
    EXPECT_EQ(frame->ZoomBox()->currentText(),
              QString::asprintf("%f", static_cast<double>(view->GetFitZoom())));
    EXPECT_EQ(model.scrollX, (model.canvasWidth - model.clientWidth) / 2);
    EXPECT_EQ(model.scrollY, (model.canvasHeight - model.clientHeight) / 2);
    // The start with the bad file below should not add to the samples already checked.
    prompts.onWait = nullptr;

    // A file that cannot be opened: the message, and no window at all.
    const fs::path text = dir.Path() / "text.png";
    testsupport::WriteFile(text, {'n', 'o'});
    std::vector<bool> shownWithMessage;
    prompts.onMessage = [&] { shownWithMessage.push_back(AnyWindowShown()); };
    EXPECT_FALSE(app.InitInstance({QString::fromStdString(text.string())}, &prompts));
    EXPECT_EQ(prompts.messages.back().text, "ファイルをロードできません。\n\n" + text.string() +
                                                "\n" + app.GetDocument()->LastLoadError());
    // Compares the whole list, so it also requires that exactly one message was shown.
    EXPECT_EQ(shownWithMessage, std::vector<bool>{false});
    EXPECT_FALSE(AnyWindowShown());
    // More than one file on the command line is refused.
    EXPECT_FALSE(app.InitInstance({QStringLiteral("a"), QStringLiteral("b")}, &prompts));
    EXPECT_FALSE(AnyWindowShown());
}

TEST_F(AppFixture, WheelOverTheWidthSliderDoesNothing) {
    ASSERT_TRUE(app.InitInstance({QString::fromStdString(Picture("p.png", 300, 200))}, &prompts));
    QSlider* slider = app.Window()->WidthSlider();
    // A slider that is disabled, without a range or at its end would ignore the wheel anyway.
    // Enabled at 50 of 100, an ordinary QSlider would move.
    slider->setEnabled(true);
    slider->setRange(0, 100);
    slider->setValue(50);
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(slider, &event);
    EXPECT_EQ(slider->value(), 50);
}

// (That a run writes nothing under the home:
// AppRuns.LeaveNothingOfOursInTheTemporaryFolderOrTheHome.)
TEST_F(AppFixture, AboutAndHomepageNameTheVersionAndTheDesktopKnowsTheWindow) {
    ASSERT_TRUE(app.InitInstance({}, &prompts));
    AboutDialog about(app.AppIcon());
    EXPECT_EQ(about.VersionLine(),
              QString::fromUtf8("Version " MISTRAND_VERSION " %1bit版").arg(sizeof(void*) * 8));
    EXPECT_TRUE(Application::HomepageUrl().toString().endsWith(
        QString::fromUtf8("/mistrand/?ver=" MISTRAND_VERSION)));
    // The icon at every size the installed icon theme has, and the installed desktop entry's
    // name, which desktops match windows with.
    EXPECT_EQ(app.AppIcon().availableSizes().size(), 7);
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("example.quillmoor.Mistrand"));
}

// Waits until a file dialog shows the files of its folder, notes the texts of its size,
// type and date columns that do not fit, and presses Escape the way a user cancels it.
class DialogCanceller : public QObject {
public:
    // The timer fires inside the nested event loop of a dialog's exec, while the code that opened
    // the dialog is still blocked. One object serves several dialogs in turn; a modal widget that
    // is no file dialog casts to null and is left alone.
    DialogCanceller() {
        m_timer.callOnTimeout([this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            const auto* files = dialog != nullptr ? dialog->findChild<QTreeView*>() : nullptr;
            // The file model fills in the background, so the first polls may find too few rows.
            // Each such poll counts, and at the hundredth, about two seconds in, the dialog is
            // cancelled as it is, so a folder with fewer than two entries cannot hang the test.
            if (files == nullptr || !dialog->isVisible() ||
                (files->model()->rowCount(files->rootIndex()) < 2 && ++m_waits < 100)) {
                return;
            }
            // The next dialog gets its full waiting time again.
            m_waits = 0;
            ++cancelled;
            const QFontMetrics metrics(files->font());
            for (int row = 0; row < files->model()->rowCount(files->rootIndex()); ++row) {
                ++rowsSeen;
                // Column 0, the name, is left out: it may be any length, and only the other three
                // are expected to fit.
                for (int column = 1; column <= 3; ++column) {
                    const QString text =
                        files->model()->index(row, column, files->rootIndex()).data().toString();
                    if (metrics.horizontalAdvance(text) + 6 >
                        files->header()->sectionSize(column)) {
                        cutOff << text;
                    }
                }
            }
            QWidget* focus = QApplication::focusWidget();
            // The key goes to the focused widget when that lies in the dialog, as a real key press
            // would, and otherwise to the dialog itself.
            QTest::keyClick(focus != nullptr && dialog->isAncestorOf(focus) ? focus : dialog,
                            Qt::Key_Escape);
        });
        m_timer.start(20);
    }
    int cancelled = 0;
    int rowsSeen = 0;
    QStringList cutOff;

private:
    QTimer m_timer;
    int m_waits = 0;
};

TEST_F(AppFixture, FileDialogsShowTheirColumnsAndLeaveNothingInTheHome) {
    // The real dialogs, opened from the menu in a folder with a picture of some size and
    // a sub-folder, and cancelled.
    const std::string picture = Picture("p.png", 2000, 1500);
    fs::create_directory(dir.Path() / "写真");
    const QString before = QDir::currentPath();
    // The dialogs are to list this folder, where the picture and the sub-folder give the two rows
    // the canceller waits for. The old folder is put back once both dialogs are done.
    QDir::setCurrent(QString::fromStdString(dir.Path().string()));
    // No scripted prompts are passed here, so the program opens its real dialogs.
    ASSERT_TRUE(app.InitInstance({QString::fromStdString(picture)}));
    DialogCanceller canceller;
    // Each trigger returns only after the canceller has closed its dialog.
    app.Window()->Action(Command::FileOpen)->trigger();
    app.Window()->Action(Command::FileSaveAs)->trigger();
    QDir::setCurrent(before);
    EXPECT_EQ(canceller.cancelled, 2);
    // Two rows in each of two dialogs. This guards the check below, which would pass trivially if
    // no rows had been seen.
    EXPECT_GE(canceller.rowsSeen, 4);
    EXPECT_TRUE(canceller.cutOff.isEmpty())
        << canceller.cutOff.join(QLatin1Char('|')).toStdString();
    std::vector<fs::path> written;
    std::error_code error;
    // With the error code, a home that does not exist gives an empty walk instead of an exception.
    for (const auto& entry : fs::recursive_directory_iterator(g_home, error)) {
        if (!entry.is_directory()) {
            written.push_back(entry.path());
        }
    }
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(written.empty()) << written.front();
    // What Qt keeps for the dialogs went to the program's private folder instead.
    EXPECT_TRUE(fs::exists(fs::path(app.QtSettingsFolder().toStdString()) / "QtProject.conf"));
    EXPECT_FALSE(app.QtSettingsFolder().startsWith(QString::fromStdString(g_home.string())));
}

TEST(Locale, QtDialogsSpeakJapaneseAndTheEnvironmentIsTheUsers) {
    EXPECT_EQ(QLocale::system().name(), QStringLiteral("ja_JP"));
    EXPECT_EQ(QLocale().name(), QStringLiteral("ja_JP"));
    // The program's Japanese comes without changing LC_ALL, so programs it starts inherit the
    // user's own value.
    EXPECT_EQ(std::getenv("LC_ALL") != nullptr ? std::getenv("LC_ALL") : "(unset)",
              g_lcAllAtStart); // as the test was started
    // translate returns the English source text when no translator knows it, so this fails if Qt's
    // Japanese translation is not loaded.
    EXPECT_EQ(QCoreApplication::translate("QFileSystemModel", "Date Modified"),
              QString::fromUtf8("更新日"));
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Folder"),
              QString::fromUtf8("フォルダ"));
}

TEST_F(AppFixture, OpenAndSaveAsDialogsAreGivenTheirFiltersAndTheOneSelected) {
    // The file holds PNG data under a JPEG name, so the jpg filter expected below follows from the
    // name and not from the content.
    ASSERT_TRUE(app.InitInstance({QString::fromStdString(Picture("photo.jpg", 40, 30))}, &prompts));
    MainWindow* frame = app.Window();
    const std::string pictures = "画像ファイル (*.png *.jpg *.jpeg *.gif *.bmp *.tif *.tiff *.exif "
                                 "*.webp *.heic *.heif *.avif)";
    frame->Action(Command::FileOpen)->trigger(); // cancelled
    ASSERT_EQ(prompts.openRequests.size(), 1u);
    EXPECT_EQ(prompts.openRequests[0].nameFilters,
              (std::vector<std::string>{pictures, "すべてのファイル (*)"}));
    EXPECT_EQ(testsupport::SelectedFilter(prompts.openRequests[0]), pictures);

    // The opaque output is offered every format, its own selected; a transparent one only
    // the formats that keep alpha, with PNG for a JPEG's name.
    frame->Action(Command::FileSaveAs)->trigger();
    ASSERT_EQ(prompts.saveRequests.size(), 1u);
    EXPECT_EQ(prompts.saveRequests[0].nameFilters,
              (std::vector<std::string>{"pngファイル (*.png)", "jpgファイル (*.jpg *.jpeg)",
                                        "bmpファイル (*.bmp)", "WebP 画像 (*.webp)",
                                        "AVIF 画像 (*.avif)", "すべてのファイル (*.*)"}));
    EXPECT_EQ(testsupport::SelectedFilter(prompts.saveRequests[0]), "jpgファイル (*.jpg *.jpeg)");
    Document* doc = app.GetDocument();
    // A half-transparent edge colour makes the output count as transparent, and the jpg and bmp
    // entries drop out of the list.
    doc->SetMarginsAndColor(doc->CurrentSettings().margins, 0x80FFFFFFu);
    frame->Action(Command::FileSaveAs)->trigger();
    ASSERT_EQ(prompts.saveRequests.size(), 2u);
    EXPECT_EQ(prompts.saveRequests[1].nameFilters,
              (std::vector<std::string>{"pngファイル (*.png)", "WebP 画像 (*.webp)",
                                        "AVIF 画像 (*.avif)", "すべてのファイル (*.*)"}));
    EXPECT_EQ(testsupport::SelectedFilter(prompts.saveRequests[1]), "pngファイル (*.png)");
}

// What Qt's file dialog shows of a request: its filters as given, the one asked for selected
// (the first when the index is outside the list).
TEST(QtPrompts, FileDialogsShowTheFiltersGivenAndSelectTheOneAskedFor) {
    const QStringList filters = {QString::fromUtf8("pngファイル (*.png)"),
                                 QString::fromUtf8("jpgファイル (*.jpg *.jpeg)"),
                                 QString::fromUtf8("すべてのファイル (*)")};
    struct Case {
        bool save;
        int index;
        int selected;
    };
    // 3 is one past the last filter and -1 lies before the first; both fall back to 0.
    for (const Case& c : {Case{true, 1, 1}, Case{false, 2, 2}, Case{true, 0, 0}, Case{false, 3, 0},
                          Case{true, -1, 0}}) {
        SCOPED_TRACE(testing::Message() << (c.save ? "save " : "open ") << c.index);
        FileDialogRequest request;
        for (const QString& filter : filters) {
            request.nameFilters.push_back(filter.toStdString());
        }
        request.filterIndex = c.index;
        QStringList shown;
        QString selected;
        QTimer poll;
        poll.callOnTimeout([&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible()) {
                return;
            }
            // Read while the dialog is still open, because it is gone once the call below returns.
            // Rejecting it then makes that call return no path.
            shown = dialog->nameFilters();
            selected = dialog->selectedNameFilter();
            dialog->reject();
        });
        // Started before the question, which blocks until the poll has closed the dialog.
        poll.start(10);
        QtPrompts prompts;
        EXPECT_EQ(c.save ? prompts.AskSavePath(request) : prompts.AskOpenPath(request),
                  std::nullopt);
        EXPECT_EQ(shown, filters);
        EXPECT_EQ(selected, filters[c.selected]);
    }
}

// A message of the document reaches the message box as it is, line breaks and all: here
// the refusal of a transparent output typed in with a JPEG name.
TEST(QtPrompts, SaveMessageShowsInTheMessageBoxLineByLine) {
    testsupport::TempDir dir;
    const fs::path picture = dir.Path() / "photo.png";
    ASSERT_TRUE(imaging::EncodeToFile(*testsupport::MakeArgb(40, 30, testsupport::PatternPixel),
                                      "image/png", picture));
    QtPrompts prompts;
    Document doc;
    doc.SetPrompts(&prompts);
    ASSERT_TRUE(OpenDocumentFile(doc, picture.string()));
    doc.SetMarginsAndColor(doc.CurrentSettings().margins, 0x80FFFFFFu);
    QStringList shown;
    QTimer poll;
    poll.callOnTimeout([&] {
        // One poll handles both windows in the order they come: the file dialog gets a name and is
        // accepted, then the message box is read and closed.
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            return;
        }
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            dialog->selectFile(QString::fromStdString((dir.Path() / "out.jpg").string()));
            // accept is protected in QFileDialog but public in QDialog. Being virtual, the call
            // through the base still runs the file dialog's own version, with its checks.
            static_cast<QDialog*>(dialog)->accept(); // as the Save button does
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            shown << box->windowTitle() << box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll.start(10);
    EXPECT_FALSE(doc.SaveOutputAs());
    // The list has one title and one text, so the refusal was shown exactly once.
    EXPECT_EQ(shown, (QStringList{QString::fromUtf8("ミストランド"),
                                  QString::fromUtf8("保存できませんでした。\n\n透明度を維持して保存"
                                                    "するために拡張子はpngを指定してください。\nま"
                                                    "たは、余白の色を不透明にしてから保存してくださ"
                                                    "い。")}));
    EXPECT_FALSE(fs::exists(dir.Path() / "out.jpg"));
}

} // namespace
