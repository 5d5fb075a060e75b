// The preview and the width tip as a scaled screen shows them. ctest runs these once more at
// the screen scales 1.5 and 2 (QT_SCALE_FACTOR); the expected numbers are per scale.

#include "UiSteps.h"
#include "app/Application.h"
#include "app/MainWindow.h"
#include "imaging/Codec.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "view/PreviewView.h"
#include "view/WidthTip.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace mistrand;

namespace {

namespace fs = std::filesystem;

// The scale the test runs at, as the screen has it.
double Scale() {
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    return scale.isEmpty() ? 1.0 : scale.toDouble();
}

// What is expected at the scale the test runs at: 1, 1.5 or 2.
template <class T> T ForScale(T atOne, T atOneAndAHalf, T atTwo) {
    const double scale = Scale();
    return scale == 2.0 ? atTwo : scale == 1.5 ? atOneAndAHalf : atOne;
}

QImage AsArgb(const QImage& image) {
    QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    argb.setDevicePixelRatio(1.0);
    return argb;
}

struct ScaledScreen : testing::Test {
    // The program with a preview client of cx x cy logical pixels, showing a photo-like
    // picture of w x h unless w is 0.
    void Start(int w, int h, int cx, int cy) {
        ASSERT_TRUE(app.InitInstance({}, &prompts));
        frame = app.Window();
        view = frame->View();
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
        testsupport::SizePreviewClient(*frame, cx, cy);
        if (HasFatalFailure()) {
            return;
        }
        if (w > 0) {
            const fs::path path = dir.Path() / "photo.png";
            ASSERT_TRUE(imaging::EncodeToFile(*testsupport::MakeArgb(w, h, testsupport::Noise),
                                              "image/png", path));
            prompts.paths.push_back(path.string());
            app.OnFileOpen();
        }
    }

    Application& app = *Application::Instance();
    testsupport::ScriptedPrompts prompts;
    testsupport::TempDir dir;
    MainWindow* frame = nullptr;
    PreviewView* view = nullptr;
};

TEST_F(ScaledScreen, PhotoAtItsFitZoomShowsEveryDevicePixel) {
    Start(1920, 1120, 500, 300);
    ASSERT_EQ(view->DeviceRatio(), Scale());
    // Zoom and scrolling count logical pixels: the same numbers on every screen.
    // Fit: 480 * 100 / 1920 = 280 * 100 / 1120 = 25; the canvas 20 + 480 and 20 + 280, made
    // odd.
    EXPECT_EQ(view->Zoom(), 25.0f);
    EXPECT_EQ(view->Model().canvasWidth, 501);
    EXPECT_EQ(view->Model().canvasHeight, 301);
    EXPECT_EQ(view->Model().scrollX, 0);
    EXPECT_EQ(view->Model().scrollY, 0);

    const QImage shown = AsArgb(view->viewport()->grab().toImage());
    const QSize device = ForScale(QSize(500, 300), QSize(750, 450), QSize(1000, 600));
    ASSERT_EQ(shown.size(), device);
    // The screen gets the buffer's device pixels one to one.
    EXPECT_EQ(shown, AsArgb(view->Offscreen().copy(QRect(QPoint(0, 0), device))));

    // The middle of the picture (logical 130 ... 370 x 80 ... 220, well inside its faded
    // border) has no 2 x 2 block of one colour: a preview drawn in logical pixels and
    // enlarged shows nothing but such blocks at scale 2.
    const double r = Scale();
    int blocks = 0;
    int seen = 0;
    for (int y = static_cast<int>(80 * r) & ~1; y < static_cast<int>(220 * r); y += 2) {
        for (int x = static_cast<int>(130 * r) & ~1; x < static_cast<int>(370 * r); x += 2) {
            const QRgb p = shown.pixel(x, y);
            ++seen;
            if (p == shown.pixel(x + 1, y) && p == shown.pixel(x, y + 1) &&
                p == shown.pixel(x + 1, y + 1)) {
                ++blocks;
            }
        }
    }
    EXPECT_GT(seen, 5000);
    EXPECT_EQ(blocks, 0);
}

TEST_F(ScaledScreen, BoardCellsKeepTheirSizeOnTheScreen) {
    Start(0, 0, 500, 300);
    const int cell = ForScale(16, 24, 32);
    const QImage shown = AsArgb(view->viewport()->grab().toImage());
    // "中": the cell at the client's corner in the first shade, its neighbours in the second.
    const auto expected = [cell](int x, int y) {
        return ((x / cell + y / cell) & 1) != 0 ? 0xFF767676u : 0xFF808080u;
    };
    for (int i = 0; i < 4 * cell; ++i) {
        ASSERT_EQ(shown.pixel(i, 0), expected(i, 0)) << i;
        ASSERT_EQ(shown.pixel(0, i), expected(0, i)) << i;
        ASSERT_EQ(shown.pixel(i, i), expected(i, i)) << i;
    }
}

TEST_F(ScaledScreen, WidthTipIsFramedToItsLastDevicePixel) {
    WidthTip tip;
    tip.Place(QStringLiteral("1148"), QRect(300, 300, 10, 10));
    tip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tip));
    const QImage shown = AsArgb(tip.grab().toImage());
    ASSERT_EQ(shown.width(), std::lround(tip.width() * Scale()));
    ASSERT_EQ(shown.height(), std::lround(tip.height() * Scale()));
    const QRgb black = 0xFF000000u;
    for (int x = 0; x < shown.width(); ++x) {
        ASSERT_EQ(shown.pixel(x, 0), black) << x;
        ASSERT_EQ(shown.pixel(x, shown.height() - 1), black) << x;
    }
    for (int y = 0; y < shown.height(); ++y) {
        ASSERT_EQ(shown.pixel(0, y), black) << y;
        ASSERT_EQ(shown.pixel(shown.width() - 1, y), black) << y;
    }
    // Inside the frame of one logical pixel, the white before the text's leading space.
    const int inside = static_cast<int>(std::ceil(Scale()));
    EXPECT_EQ(shown.pixel(inside, inside), 0xFFFFFFFFu);
    EXPECT_EQ(shown.pixel(inside, shown.height() - 1 - inside), 0xFFFFFFFFu);
}

} // namespace
