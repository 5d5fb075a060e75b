/*
 * Checks how a zoom percentage and a client size become a canvas size and a scroll position. Tests
 * that build a model set the client size first, then zoom and layout, because the later steps read
 * what the earlier ones stored. A table pins fit zoom and canvas size exactly; the other tests
 * cover zoom steps, anchors and scroll limits.
 */
#include "view/ZoomScrollModel.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

using namespace mistrand;

namespace {

struct FitCase {
    int w, h, cx, cy;
    float fit;
    int canvasW, canvasH;
};

class FitAndCanvas : public testing::TestWithParam<FitCase> {};

TEST_P(FitAndCanvas, InitialZoomAndCanvasSize) {
    const FitCase& c = GetParam();
    ZoomScrollModel m;
    m.clientWidth = c.cx;
    m.clientHeight = c.cy;
    m.zoom = m.GetFitZoom(c.w, c.h);
    // Comparing bits allows no rounding difference at all; the float is streamed so a failure
    // stays readable.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(m.zoom), std::bit_cast<std::uint32_t>(c.fit)) << m.zoom;
    m.UpdateLayout(c.w, c.h);
    EXPECT_EQ(m.canvasWidth, c.canvasW);
    EXPECT_EQ(m.canvasHeight, c.canvasH);
    EXPECT_EQ(m.scrollMaxX, c.canvasW - c.cx);
    EXPECT_EQ(m.scrollMaxY, c.canvasH - c.cy);
    m.CenterCanvas();
    EXPECT_EQ(m.scrollX, (c.canvasW - c.cx) / 2);
}

// The values leave 20 pixels of margin per axis: 4000 x 3000 in 800 x 600 takes the smaller of 780
// / 4000 and 580 / 3000, 19.33 %. The fit stays within 5 and 100. The canvas is the larger of
// client and scaled picture plus margin, made odd: 5000 * 0.05 + 20 = 270 gives 271.
INSTANTIATE_TEST_SUITE_P(Pictures, FitAndCanvas,
                         testing::Values(FitCase{400, 300, 800, 600, 100.0f, 801, 601},
                                         FitCase{4000, 3000, 800, 600, 19.333334f, 801, 601},
                                         FitCase{1920, 1080, 1000, 700, 51.041668f, 1001, 701},
                                         FitCase{0, 0, 800, 600, 100.0f, 801, 601}, // no picture
                                         FitCase{0, 0, 801, 601, 100.0f, 801, 601},
                                         FitCase{5000, 100, 20, 20, 5.0f, 271,
                                                 25})); // margin eats the client

TEST(ZoomScrollModel, StepsAndLimits) {
    EXPECT_EQ(ZoomScrollModel::StepZoom(100.0f, 1), 105.0f);
    EXPECT_EQ(ZoomScrollModel::StepZoom(105.0f, 1), 110.25f);
    EXPECT_EQ(ZoomScrollModel::StepZoom(110.25f, 1), 115.7625f);
    EXPECT_EQ(ZoomScrollModel::StepZoom(990.0f, 1), 1000.0f);
    EXPECT_EQ(ZoomScrollModel::StepZoom(5.0f, -1), 5.0f);
    EXPECT_EQ(ZoomScrollModel::StepZoom(105.0f, -1), 100.0f);
    float zoom = 6.0f;
    // Dividing by 1.05 takes 6 below 5 on the fourth step (4.94), so the remaining steps must stay
    // at the limit.
    for (int i = 0; i < 10; ++i) {
        zoom = ZoomScrollModel::StepZoom(zoom, -1);
    }
    EXPECT_EQ(zoom, 5.0f);
    // Fine wheels give fractions of a notch.
    EXPECT_NEAR(ZoomScrollModel::StepZoom(100.0f, 0.5), 100.0f * std::sqrt(1.05f), 1e-4);
}

TEST(ZoomScrollModel, AnchoredZoomKeepsThePointUnderThePointer) {
    ZoomScrollModel m;
    m.clientWidth = 800;
    m.clientHeight = 600;
    m.zoom = 100.0f;
    m.UpdateLayout(4000, 3000);
    m.scrollX = 1500;
    m.scrollY = 1100;
    const int px = 300;
    const int py = 200;
    const float u = (m.scrollX + px - m.canvasCenterX) / 1.0f;
    const float v = (m.scrollY + py - m.canvasCenterY) / 1.0f;
    m.SetZoom(105.0f, px, py, 4000, 3000);
    // A distance from the canvas centre grows with the zoom, 200 pixels to 210; whole-pixel
    // scrolling needs the tolerance of 1.
    EXPECT_NEAR(m.scrollX + px - m.canvasCenterX, u * 1.05f, 1.0f);
    EXPECT_NEAR(m.scrollY + py - m.canvasCenterY, v * 1.05f, 1.0f);
    // At the canvas edge the position is limited.
    m.scrollX = 0;
    m.SetZoom(5.0f, 0, 0, 4000, 3000);
    EXPECT_EQ(m.scrollMaxX, 1); // the canvas is the client plus the parity pixel
    EXPECT_EQ(m.scrollX, 1);    // the anchor asked for more
    m.SetZoom(5.0f, 799, 0, 4000, 3000);
    EXPECT_GE(m.scrollX, 0);
    m.SetZoom(1000.0f, 799, 599, 4000, 3000);
    EXPECT_LE(m.scrollX, m.scrollMaxX);
}

TEST(ZoomScrollModel, CentredCanvasAnchor) {
    ZoomScrollModel m;
    m.clientWidth = 1000;
    m.clientHeight = 700;
    m.UpdateLayout(1920, 1080);
    m.SetZoom(100.0f, ZoomScrollModel::kAnchorCenterCanvas, ZoomScrollModel::kAnchorCenterCanvas,
              1920, 1080);
    EXPECT_EQ(m.canvasWidth, 1941);
    // 1920 + 20 made odd is 1941, so the halved scroll range is 941 / 2 = 470.
    EXPECT_EQ(m.scrollX, (1941 - 1000) / 2);
    EXPECT_EQ(m.scrollY, (m.canvasHeight - 700) / 2);
}

TEST(ZoomScrollModel, HugeZoomStaysInsideInt) {
    ZoomScrollModel m;
    m.clientWidth = 1000;
    m.clientHeight = 700;
    m.UpdateLayout(60000, 40000);
    m.SetZoom(std::numeric_limits<float>::infinity(), 10, 10, 60000, 40000);
    // Only bounds are checked, as the limited size itself is not part of the contract here.
    EXPECT_GT(m.canvasWidth, 1000);
    EXPECT_GE(m.scrollX, 0);
    EXPECT_LE(m.scrollX, m.scrollMaxX);
    m.SetZoom(1e30f, ZoomScrollModel::kAnchorWindowCenter, ZoomScrollModel::kAnchorWindowCenter,
              60000, 40000);
    EXPECT_LE(m.scrollY, m.scrollMaxY);
}

} // namespace
