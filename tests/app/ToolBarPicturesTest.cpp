/*
 * Checks that the tool-bar pictures are enlarged in whole blocks of their own colours. The first
 * test takes each command's icon, renders it through MakePixelArtIcon at several scales and
 * compares the result with the source picture pixel by pixel; the second tries ScalePixelArt alone
 * on a tiny image. The last starts the window and examines what its enabled buttons paint. It
 * needs the process's Application object, which must exist before the tests run.
 */
#include "app/Application.h"
#include "app/CommandSpec.h"
#include "app/MainWindow.h"
#include "app/PixelArtIcon.h"
#include "support/ScriptedPrompts.h"

#include <QAction>
#include <QImage>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace mistrand;

namespace {

std::set<QRgb> Colours(const QImage& image) {
    std::set<QRgb> colours;
    // One fixed format makes the sets comparable, whatever format the icon engine, a grab or the
    // resource file delivers.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            colours.insert(argb.pixel(x, y));
        }
    }
    return colours;
}

// Every device pixel of the scaled picture has the colour of the picture's pixel under its
// centre-less corner: whole blocks, nothing blended.
void ExpectBlocksOf(const QImage& picture, const QImage& scaled) {
    const QImage source = picture.convertToFormat(QImage::Format_ARGB32);
    const QImage device = scaled.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < device.height(); ++y) {
        for (int x = 0; x < device.width(); ++x) {
            // Integer division picks the source pixel. From 16 to 24 columns, x = 0 and 1 give 0,
            // x = 2 gives 32 / 24 = 1 and x = 3 gives 2, so columns are two and one device pixels
            // wide in turn.
            ASSERT_EQ(device.pixel(x, y), source.pixel(x * source.width() / device.width(),
                                                       y * source.height() / device.height()))
                << x << ", " << y;
        }
    }
}

TEST(ToolBarPictures, EveryPictureStaysSharpAtEveryScale) {
    struct Case {
        qreal scale;
        QSize device;
    };
    // Scale 1 is the picture itself; 1.5 gives 24 x 23 (Qt rounds 22.5 up); 2 gives 2 x 2
    // blocks.
    const Case cases[] = {
        {1.0, {16, 15}}, {1.25, {20, 19}}, {1.5, {24, 23}}, {2.0, {32, 30}}, {3.0, {48, 45}}};
    for (const CommandSpec& spec : kCommands) {
        if (spec.icon == nullptr) {
            continue;
        }
        const QImage picture(QString::fromLatin1(spec.icon));
        ASSERT_EQ(picture.size(), QSize(16, 15)) << spec.icon;
        const QIcon icon = MakePixelArtIcon(QString::fromLatin1(spec.icon));
        for (const Case& c : cases) {
            // An ASSERT inside ExpectBlocksOf leaves only that function and reports its line
            // there; the trace adds which icon and scale failed.
            SCOPED_TRACE(std::string(spec.icon) + " at " + std::to_string(c.scale));
            const QPixmap pixmap = icon.pixmap(QSize(16, 15), c.scale);
            ASSERT_EQ(pixmap.size(), c.device);
            EXPECT_EQ(pixmap.devicePixelRatio(), c.scale);
            const QImage image = pixmap.toImage();
            ExpectBlocksOf(picture, image);
            EXPECT_EQ(Colours(image), Colours(picture));
            // A disabled button greys each pixel by itself: still no more colours.
            const QImage disabled = icon.pixmap(QSize(16, 15), c.scale, QIcon::Disabled).toImage();
            EXPECT_EQ(disabled.size(), c.device);
            EXPECT_LE(Colours(disabled).size(), Colours(picture).size());
        }
    }
}

TEST(ToolBarPictures, ScalePixelArtFitsTheBoxWithItsProportions) {
    QImage picture(4, 2, QImage::Format_ARGB32);
    picture.fill(0xFF000000u);
    picture.setPixel(3, 1, 0xFFFF0000u);
    // The tighter side decides the factor: 4 x 2 in 8 x 8 is doubled to 8 x 4, while in 6 x 2 the
    // height allows no growth. A box without width gives a null image.
    EXPECT_EQ(ScalePixelArt(picture, {8, 8}).size(), QSize(8, 4));
    EXPECT_EQ(ScalePixelArt(picture, {6, 2}).size(), QSize(4, 2));
    EXPECT_EQ(ScalePixelArt(picture, {2, 1}).size(), QSize(2, 1));
    EXPECT_TRUE(ScalePixelArt(picture, {0, 4}).isNull());
    const QImage big = ScalePixelArt(picture, {12, 6});
    // At factor 3 the red pixel (3, 1) covers 9 ... 11 x 3 ... 5, so (11, 5) is its far corner;
    // (8, 2) still belongs to the black pixel (2, 0).
    EXPECT_EQ(big.pixel(11, 5), 0xFFFF0000u);
    EXPECT_EQ(big.pixel(8, 2), 0xFF000000u);
}

// The window's tool-bar buttons as the screen shows them: only the pictures' own colours on
// the bar's. ctest runs this at the screen scales 1.5 and 2 as well (QT_SCALE_FACTOR), where
// a picture scaled smoothly showed some 80 colours.
TEST(ToolBarPictures, ButtonsOnTheScreenShowOnlyThePicturesColours) {
    Application& app = *Application::Instance();
    testsupport::ScriptedPrompts prompts;
    ASSERT_TRUE(app.InitInstance({}, &prompts));
    MainWindow* frame = app.Window();
    frame->show();
    const auto* toolBar = frame->findChild<QToolBar*>();
    ASSERT_NE(toolBar, nullptr);
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    EXPECT_EQ(toolBar->devicePixelRatio(), scale.isEmpty() ? 1.0 : scale.toDouble());
    for (const CommandSpec& spec : kCommands) {
        // Disabled buttons are left out because their greyed colours are not among the picture's.
        if (spec.icon == nullptr || !frame->Action(spec.command)->isEnabled()) {
            continue;
        }
        SCOPED_TRACE(spec.icon);
        auto* button =
            qobject_cast<QToolButton*>(toolBar->widgetForAction(frame->Action(spec.command)));
        ASSERT_NE(button, nullptr);
        const QImage shown = button->grab().toImage();
        EXPECT_EQ(shown.width(), std::lround(button->width() * toolBar->devicePixelRatio()));
        std::set<QRgb> allowed = {shown.pixel(0, 0)}; // the bar behind the picture
        for (const QRgb colour : Colours(QImage(QString::fromLatin1(spec.icon)))) {
            // Clear pixels let the bar through, which is already allowed. A half-transparent one
            // would mix with the bar into a colour that fails the check below.
            if (qAlpha(colour) == 255) {
                allowed.insert(colour);
            }
        }
        for (const QRgb colour : Colours(shown)) {
            EXPECT_TRUE(allowed.contains(colour)) << std::hex << colour;
        }
    }
}

} // namespace
