/*
 * Checks the colour dialog's drawing functions pixel by pixel, then the widgets built on them. The
 * first tests draw straight into bitmaps; the later ones send mouse events to the widgets, read
 * the values back, count the Picked signals and grab what is shown. Rows count downwards while
 * saturation and lightness count upwards, so throughout value = 240 - row.
 */
#include "colordlg/ColorSample.h"
#include "colordlg/HueSaturationPicker.h"
#include "colordlg/LightnessPicker.h"
#include "colordlg/PickerImages.h"
#include "imaging/Drawing.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace mistrand;

namespace {

std::uint32_t At(const imaging::Bitmap& bitmap, int x, int y) {
    return *bitmap.GetPixel(x, y);
}

TEST(HueSaturationPlane, HuesAcrossSaturationUpAtMiddleLightness) {
    const imaging::Bitmap& plane = HueSaturationPlane();
    ASSERT_EQ(plane.Width(), 240);
    ASSERT_EQ(plane.Height(), 241);
    struct Case {
        int x, y;
        std::uint32_t argb;
    };
    // Row 120 is half saturation: 0.75 and 0.25 of 255 are 191.25 and 63.75, stored as 0xBF and
    // 0x40. Column 239 is one step of 240 short of a full turn, which leaves blue at 255 * 6 / 240
    // = 6.375, stored as 6.
    for (const Case c : {Case{0, 0, 0xFFFF0000u},    // pure red at the top
                         Case{80, 0, 0xFF00FF00u},   // green
                         Case{160, 0, 0xFF0000FFu},  // blue
                         Case{239, 0, 0xFFFF0006u},  // just short of red again
                         Case{40, 120, 0xFFBFBF40u}, // yellow at half saturation
                         Case{0, 240, 0xFF7F7F7Fu},  // the bottom row is one grey
                         Case{239, 240, 0xFF7F7F7Fu}}) {
        EXPECT_EQ(At(plane, c.x, c.y), c.argb) << c.x << "," << c.y;
    }
}

TEST(ColorPickerPicture, MarkerArmsLeaveTheCentreFreeAndClipAtTheEdges) {
    auto picture = imaging::Bitmap::Create(240, 241, imaging::PixelFormat::Argb32);
    RenderColorPicker(*picture, 100, 100); // centre at (100, 140)
    const imaging::Bitmap& plane = HueSaturationPlane();
    const auto black = [&](int x, int y) { return At(*picture, x, y) == 0xFF000000u; };
    const auto plain = [&](int x, int y) { return At(*picture, x, y) == At(plane, x, y); };
    for (int i = 0; i < 6; ++i) {
        // The arms are six pixels long but not mirrored about the centre: left and upper ones take
        // offsets -9 to -4, right and lower ones +3 to +8. That leaves 97 to 102 free across and
        // 137 to 142 down.
        EXPECT_TRUE(black(91 + i, 140) && black(103 + i, 140)) << i;
        EXPECT_TRUE(black(100, 131 + i) && black(100, 143 + i)) << i;
    }
    for (const auto& [x, y] : {std::pair{90, 140},
                               {97, 140},
                               {100, 140},
                               {102, 140},
                               {109, 140},
                               {100, 130},
                               {100, 137},
                               {100, 142},
                               {100, 149},
                               {101, 141}}) {
        EXPECT_TRUE(plain(x, y)) << x << "," << y;
    }
    RenderColorPicker(*picture, 0, 240); // the corner: two arms outside the field
    EXPECT_TRUE(black(3, 0) && black(8, 0) && black(0, 3) && black(0, 8));
    EXPECT_TRUE(plain(0, 0) && plain(2, 0) && plain(9, 0) && plain(0, 9));
}

TEST(LightnessPickerPicture, WhiteToBlackWithTheMarkerLineInItsStrip) {
    const auto column = LightnessColumn(0, 240);
    EXPECT_EQ(column[0], 0xFFFFFFFFu);
    EXPECT_EQ(column[120], 0xFFFF0000u);
    EXPECT_EQ(column[240], 0xFF000000u);
    const auto grey = LightnessColumn(77, 0);
    // With saturation 0 the three colour channels must agree whatever the hue.
    for (const std::uint32_t pixel : grey) {
        EXPECT_EQ(pixel & 0xFF, pixel >> 8 & 0xFF);
        EXPECT_EQ(pixel & 0xFF, pixel >> 16 & 0xFF);
    }
    auto bar = imaging::Bitmap::Create(30, 241, imaging::PixelFormat::Argb32);
    // The column fills x 0 to 19 and the other 10 pixels are the marker's strip in the background
    // colour. Lightness 200 puts the one-pixel line on row 40.
    RenderLightnessPicker(*bar, 20, column, 200, 0xFFF0F0F0u);
    EXPECT_EQ(At(*bar, 0, 120), 0xFFFF0000u);
    EXPECT_EQ(At(*bar, 19, 120), 0xFFFF0000u); // the column repeats across the strip
    EXPECT_EQ(At(*bar, 20, 39), 0xFFF0F0F0u);
    for (int x = 20; x < 30; ++x) {
        EXPECT_EQ(At(*bar, x, 40), 0xFF000000u) << x; // 240 - 200
    }
    EXPECT_EQ(At(*bar, 20, 41), 0xFFF0F0F0u);

    auto untouched = imaging::Bitmap::Create(10, 241, imaging::PixelFormat::Argb32);
    imaging::Clear(*untouched, 0x12345678u);
    RenderLightnessPicker(*untouched, 0, column, 120, 0xFFF0F0F0u); // 10 pixels: no gradient
    // Row 120 is where this lightness would put the marker, so the marker is left out along with
    // the gradient.
    EXPECT_EQ(At(*untouched, 5, 120), 0x12345678u);
}

TEST(ColorSamplePicture, CheckerShowsOnlyUnderATransparentColour) {
    auto sample = imaging::Bitmap::Create(40, 40, imaging::PixelFormat::Argb32);
    const std::pair<std::uint32_t, std::uint32_t> checker{0xFF808080u, 0xFF767676u};
    struct Case {
        std::uint32_t color, corner, neighbour;
    };
    // Alpha 0x80 weighs the colour by 128/255: red over 0x80 gives 128 + 128 * 127/255 = 191.75,
    // stored as 0xC0, and green and blue give 63.75, stored as 0x40. Over 0x76 the same sum gives
    // 0xBB and 0x3B.
    for (const Case c :
         {Case{0xFF102030u, 0xFF102030u, 0xFF102030u}, Case{0x00102030u, 0xFF808080u, 0xFF767676u},
          Case{0x80FF0000u, 0xFFC04040u, 0xFFBB3B3Bu}}) {
        RenderColorSample(*sample, 40, 40, c.color, checker);
        EXPECT_EQ(At(*sample, 0, 0), c.corner) << std::hex << c.color;
        // The squares are 16 pixels wide and the colours alternate both ways. (39, 39) lies in
        // square (2, 2), the same colour as (0, 0).
        EXPECT_EQ(At(*sample, 15, 15), c.corner);
        EXPECT_EQ(At(*sample, 16, 0), c.neighbour);
        EXPECT_EQ(At(*sample, 0, 16), c.neighbour);
        EXPECT_EQ(At(*sample, 16, 16), c.corner);
        EXPECT_EQ(At(*sample, 39, 39), At(*sample, 7, 7));
    }
}

// The widget has the plane's own size, so a mouse position reads directly as hue and 240 -
// saturation. The spy is initialised before the constructor body, so it would record a signal from
// SetValue there; the exact counts below rely on SetValue sending none.
struct PickerFixture : testing::Test {
    PickerFixture() {
        picker.resize(240, 241);
        picker.SetValue(100, 100);
        picker.show();
    }
    HueSaturationPicker picker;
    QSignalSpy spy{&picker, &HueSaturationPicker::Picked};

    // Each value picked, as saturation * 65536 + hue.
    std::vector<std::uint32_t> Values() const {
        std::vector<std::uint32_t> values;
        for (const QList<QVariant>& call : spy) {
            // Both values are at most 240, so the halves cannot overlap.
            values.push_back(call.at(1).value<std::uint32_t>() << 16 |
                             call.at(0).value<std::uint32_t>());
        }
        return values;
    }
};

TEST_F(PickerFixture, ClickPicksHueAndSaturationAndNotifiesOnce) {
    // Row 40 is saturation 240 - 40 = 200. Press and release together must notify once.
    QTest::mouseClick(&picker, Qt::LeftButton, {}, QPoint(10, 40));
    EXPECT_EQ(picker.Hue(), 10);
    EXPECT_EQ(picker.Saturation(), 200);
    EXPECT_EQ(Values(), std::vector<std::uint32_t>{200u * 65536 + 10});
    QTest::mouseClick(&picker, Qt::LeftButton, {}, QPoint(10, 40)); // the same pixel
    EXPECT_EQ(spy.size(), 1);
    picker.SetValue(50, 60); // the owner's setting
    EXPECT_EQ(spy.size(), 1);
    QTest::mouseMove(&picker, QPoint(70, 70)); // no button: nothing
    EXPECT_EQ(picker.Hue(), 50);
}

TEST_F(PickerFixture, DragBeyondTheEdgesIsClamped) {
    QTest::mousePress(&picker, Qt::LeftButton, {}, QPoint(120, 120));
    struct Case {
        QPoint at;
        int hue, saturation;
    };
    // The axes clamp separately: (300, 400) becomes column 239, row 240, so hue 239 and saturation
    // 0. Each point changes the value, so with the press the spy reaches 6.
    for (const Case c : {Case{{300, 120}, 239, 120},
                         {{300, 400}, 239, 0},
                         {{-20, 400}, 0, 0},
                         {{-20, -20}, 0, 240},
                         {{5, 5}, 5, 235}}) {
        QTest::mouseMove(&picker, c.at);
        EXPECT_EQ(picker.Hue(), c.hue) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(picker.Saturation(), c.saturation);
    }
    QTest::mouseRelease(&picker, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(spy.size(), 6); // one per change; the release on the same pixel adds none
    QTest::mouseMove(&picker, QPoint(60, 60));
    EXPECT_EQ(picker.Hue(), 5);

    QTest::mousePress(&picker, Qt::LeftButton, {}, QPoint(30, 30));
    // Ends the drag without a release, so the next move must leave hue 30.
    picker.CancelMode(); // the window took the mouse away
    QTest::mouseMove(&picker, QPoint(90, 90));
    EXPECT_EQ(picker.Hue(), 30);
}

TEST_F(PickerFixture, PaintShowsThePlaneAndTheMarker) {
    picker.SetValue(100, 100);
    const QImage shown = picker.grab().toImage();
    auto expected = imaging::Bitmap::Create(240, 241, imaging::PixelFormat::Argb32);
    RenderColorPicker(*expected, 100, 100);
    ASSERT_EQ(shown.size(), QSize(240, 241));
    for (const auto& [x, y] : {std::pair{0, 0}, {95, 140}, {100, 140}, {100, 145}, {239, 240}}) {
        EXPECT_EQ(shown.pixel(x, y), At(*expected, x, y)) << x << "," << y;
    }
}

TEST(LightnessPicker, ClicksMapRowsAndOnlyHueOrSaturationRebuildsTheColumn) {
    LightnessPicker bar;
    bar.resize(30, 241);
    bar.show();
    QSignalSpy spy(&bar, &LightnessPicker::Picked);
    struct Case {
        int y, lightness;
    };
    // The press gives lightness 240, so the first move of the loop, on the same row, adds no
    // signal.
    QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(5, 0));
    for (const Case c : {Case{0, 240}, {240, 0}, {-30, 240}, {500, 0}, {100, 140}}) {
        QTest::mouseMove(&bar, QPoint(5, c.y));
        EXPECT_EQ(bar.Lightness(), c.lightness) << c.y;
    }
    QTest::mouseMove(&bar, QPoint(25, 100)); // sideways on the same row
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(25, 100));
    ASSERT_EQ(spy.size(), 5); // the press (120 to 240) and four changes of row
    EXPECT_EQ(spy.back().at(0).toInt(), 140);

    // Makes sure the column is built before its builds are counted.
    bar.grab();
    const int builds = bar.ColumnBuilds();
    bar.SetValue(bar.Hue(), bar.Saturation(), 30); // the marker moves, the colours stay
    const QImage shown = bar.grab().toImage();
    EXPECT_EQ(bar.ColumnBuilds(), builds);
    EXPECT_EQ(shown.pixel(25, 210), 0xFF000000u);
    bar.SetValue(40, 240, 30);
    bar.grab();
    EXPECT_EQ(bar.ColumnBuilds(), builds + 1);
    EXPECT_EQ(spy.size(), 5);
}

TEST(ColorSample, BufferGrowsAndNeverShrinks) {
    ColorSample sample;
    sample.SetCheckerColors(0xFF808080u, 0xFF767676u);
    sample.SetColor(0x80FF0000u);
    // The last size is smaller than the buffer, which stays at 100 x 80, and the picture must
    // still come out right.
    for (const auto& [w, h, bufferW, bufferH] :
         {std::tuple{64, 60, 64, 60}, {100, 80, 100, 80}, {50, 50, 100, 80}}) {
        sample.resize(w, h);
        const QImage shown = sample.grab().toImage();
        ASSERT_NE(sample.Offscreen(), nullptr);
        EXPECT_EQ(sample.Offscreen()->Width(), bufferW);
        EXPECT_EQ(sample.Offscreen()->Height(), bufferH);
        EXPECT_EQ(shown.pixel(0, 0), 0xFFC04040u);
        EXPECT_EQ(shown.pixel(16, 0), 0xFFBB3B3Bu);
    }
}

} // namespace
