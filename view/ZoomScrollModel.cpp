/*
 * Works out, along each axis separately, how large the scrollable canvas is, where its centre lies
 * and which scroll position shows the wanted part of a scaled picture. The layout step turns
 * client size, margin and zoom into canvas size, centre and scroll limits, and the zoom and
 * centring code builds on those stored results. After the client size, margin or zoom changes, the
 * layout must therefore be recomputed before centring or scrolling.
 */
#include "view/ZoomScrollModel.h"

#include <algorithm>
#include <cmath>

namespace mistrand {

namespace {

// Canvas sides are kept far inside int so that positions, sums and the scroll bars'
// arithmetic never overflow, whatever zoom is typed.
constexpr double kMaxCanvasSide = 1 << 29;

std::int32_t CanvasSide(std::int32_t margin, std::int32_t size, float zoom, std::int32_t client) {
    const float scaled = static_cast<float>(size) * zoom / 100.0f;
    // Limiting while still in double keeps the conversion to int in range.
    const double limited = std::clamp<double>(std::trunc(scaled), 0.0, kMaxCanvasSide);
    std::int32_t side = 2 * margin + static_cast<std::int32_t>(limited);
    side = std::max(side, client);
    // Picture and canvas of different parity put the picture's corner on whole pixels
    // at 100 %.
    if ((side % 2 == 0) == (size % 2 == 0)) {
        // The extra pixel can exceed the client area: an even picture that fits in an 800 pixel
        // client gets a canvas of 801 and a scroll limit of 1.
        ++side;
    }
    return side;
}

std::int32_t Anchored(int anchor, float zoom, float pictureOffset, float center, float client,
                      std::int32_t canvas, std::int32_t clientSize, std::int32_t max) {
    double position = 0;
    if (anchor == CZoomScrollModel::kAnchorCenterCanvas) {
        position = (canvas - clientSize) / 2;
    } else {
        position = std::trunc(zoom * pictureOffset / 100.0f + center - client);
    }
    if (!(position > 0)) { // also catches NaN
        return 0;
    }
    // The limit is applied before the cast, so a huge position never reaches the int conversion.
    return static_cast<std::int32_t>(std::min<double>(position, max));
}

} // namespace

void CZoomScrollModel::UpdateLayout(std::int32_t w, std::int32_t h) {
    m_canvasWidth = CanvasSide(m_canvasMargin, w, m_zoom, m_clientWidth);
    m_canvasHeight = CanvasSide(m_canvasMargin, h, m_zoom, m_clientHeight);
    m_canvasCenterX = static_cast<float>(m_canvasWidth) * 0.5f;
    m_canvasCenterY = static_cast<float>(m_canvasHeight) * 0.5f;
    m_scrollMaxX = std::max(m_canvasWidth - m_clientWidth, 0);
    m_scrollMaxY = std::max(m_canvasHeight - m_clientHeight, 0);
    m_scrollX = std::min(m_scrollX, m_scrollMaxX);
    m_scrollY = std::min(m_scrollY, m_scrollMaxY);
}

float CZoomScrollModel::GetFitZoom(std::int32_t w, std::int32_t h) const {
    if (w <= 0 || h <= 0) {
        return 100.0f;
    }
    const float zW = static_cast<float>(std::max(m_clientWidth - 2 * m_canvasMargin, 0)) * 100.0f /
                     static_cast<float>(w);
    const float zH = static_cast<float>(std::max(m_clientHeight - 2 * m_canvasMargin, 0)) * 100.0f /
                     static_cast<float>(h);
    // The tighter side decides: a 1000 x 500 picture in a 420 x 320 client with margin 10 gives 40
    // and 60, so 40.
    float fit = zH > zW ? zW : zH;
    if (fit < kMinZoom) {
        fit = kMinZoom;
    }
    if (fit > 100.0f) {
        fit = 100.0f;
    }
    return fit;
}

void CZoomScrollModel::SetZoom(float zoom, int anchorX, int anchorY, std::int32_t w,
                               std::int32_t h) {
    const float px =
        anchorX >= 0 ? static_cast<float>(anchorX) : static_cast<float>(m_clientWidth) * 0.5f;
    const float py =
        anchorY >= 0 ? static_cast<float>(anchorY) : static_cast<float>(m_clientHeight) * 0.5f;
    // Offset of the anchor from the picture centre in unscaled pixels. It needs the old zoom,
    // scroll and centre, so it must precede UpdateLayout. With scroll 300, anchor 100, centre
    // 510.5 and zoom 100 it is -110.5; at zoom 200 and new centre 1010.5 the scroll becomes 689.
    const float u = (static_cast<float>(m_scrollX) + px - m_canvasCenterX) / (m_zoom / 100.0f);
    const float v = (static_cast<float>(m_scrollY) + py - m_canvasCenterY) / (m_zoom / 100.0f);
    m_zoom = zoom;
    UpdateLayout(w, h);
    m_scrollX =
        Anchored(anchorX, zoom, u, m_canvasCenterX, px, m_canvasWidth, m_clientWidth, m_scrollMaxX);
    m_scrollY = Anchored(anchorY, zoom, v, m_canvasCenterY, py, m_canvasHeight, m_clientHeight,
                         m_scrollMaxY);
}

void CZoomScrollModel::CenterCanvas() {
    m_scrollX = std::clamp((m_canvasWidth - m_clientWidth) / 2, 0, m_scrollMaxX);
    m_scrollY = std::clamp((m_canvasHeight - m_clientHeight) / 2, 0, m_scrollMaxY);
}

float CZoomScrollModel::StepZoom(float zoom, double exponent) {
    const double next =
        static_cast<double>(zoom) * std::pow(105.0, exponent) / std::pow(100.0, exponent);
    float result = static_cast<float>(next);
    // The negated comparison also sends NaN to the upper limit.
    if (!(result < kMaxZoom)) {
        result = kMaxZoom;
    } else if (!(result > kMinZoom)) {
        result = kMinZoom;
    }
    return result;
}

} // namespace mistrand
