/*
 * Computes where a zoomed picture lies on its scrollable canvas, one axis at a time. Layout comes
 * first: it turns client size, margin and zoom into canvas size, centre and scroll limits, which
 * centring and anchored zooming then read. Client size and margin must therefore be set before a
 * layout, and a layout must follow a change to them.
 */
#include "view/ZoomScrollModel.h"

#include <algorithm>
#include <cmath>

namespace mistrand {

namespace {

// Canvas sides are kept far inside int so that positions, sums and the scroll bars'
// arithmetic never overflow, whatever zoom is typed.
constexpr double kMaxCanvasSide = 1 << 29;

// The result's parity is opposite to `size`: size 200 at 50 % with margin 10 and client 90 gives
// 120, then 121.
std::int32_t CanvasSide(std::int32_t margin, std::int32_t size, float zoom, std::int32_t client) {
    const float scaled = static_cast<float>(size) * zoom / 100.0f;
    const double limited = std::clamp<double>(std::trunc(scaled), 0.0, kMaxCanvasSide);
    std::int32_t side = 2 * margin + static_cast<std::int32_t>(limited);
    side = std::max(side, client);
    // Picture and canvas of different parity put the picture's corner on whole pixels
    // at 100 %.
    if ((side % 2 == 0) == (size % 2 == 0)) {
        ++side;
    }
    return side;
}

std::int32_t Anchored(int anchor, float zoom, float pictureOffset, float center, float client,
                      std::int32_t canvas, std::int32_t clientSize, std::int32_t max) {
    double position = 0;
    if (anchor == ZoomScrollModel::kAnchorCenterCanvas) {
        position = (canvas - clientSize) / 2;
    } else {
        position = std::trunc(zoom * pictureOffset / 100.0f + center - client);
    }
    // Limiting happens in double, before the cast, so a huge or infinite position cannot overflow
    // the integer.
    if (!(position > 0)) { // also catches NaN
        return 0;
    }
    return static_cast<std::int32_t>(std::min<double>(position, max));
}

} // namespace

void ZoomScrollModel::UpdateLayout(std::int32_t w, std::int32_t h) {
    canvasWidth = CanvasSide(canvasMargin, w, zoom, clientWidth);
    canvasHeight = CanvasSide(canvasMargin, h, zoom, clientHeight);
    canvasCenterX = static_cast<float>(canvasWidth) * 0.5f;
    canvasCenterY = static_cast<float>(canvasHeight) * 0.5f;
    // Can be 1 even when the picture fits, as the parity step may make the canvas one pixel larger
    // than the client.
    scrollMaxX = std::max(canvasWidth - clientWidth, 0);
    scrollMaxY = std::max(canvasHeight - clientHeight, 0);
    scrollX = std::min(scrollX, scrollMaxX);
    scrollY = std::min(scrollY, scrollMaxY);
}

float ZoomScrollModel::GetFitZoom(std::int32_t w, std::int32_t h) const {
    if (w <= 0 || h <= 0) {
        return 100.0f;
    }
    // The tighter side decides: client 420 x 320, margin 10 and picture 800 x 400 give 50 and 75,
    // so 50.
    const float zW = static_cast<float>(std::max(clientWidth - 2 * canvasMargin, 0)) * 100.0f /
                     static_cast<float>(w);
    const float zH = static_cast<float>(std::max(clientHeight - 2 * canvasMargin, 0)) * 100.0f /
                     static_cast<float>(h);
    float fit = zH > zW ? zW : zH;
    if (fit < kMinZoom) {
        fit = kMinZoom;
    }
    if (fit > 100.0f) {
        fit = 100.0f;
    }
    return fit;
}

void ZoomScrollModel::SetZoom(float newZoom, int anchorX, int anchorY, std::int32_t w,
                              std::int32_t h) {
    const float px =
        anchorX >= 0 ? static_cast<float>(anchorX) : static_cast<float>(clientWidth) * 0.5f;
    const float py =
        anchorY >= 0 ? static_cast<float>(anchorY) : static_cast<float>(clientHeight) * 0.5f;
    // The anchor's offset from the canvas centre in unscaled picture pixels. It needs the old
    // zoom, centre and scroll, so it must precede the new layout. With width 200, client 100,
    // scroll 70 and anchor 50, u is 9.5; going from 100 to 200 % scrolls to 179.
    const float u = (static_cast<float>(scrollX) + px - canvasCenterX) / (zoom / 100.0f);
    const float v = (static_cast<float>(scrollY) + py - canvasCenterY) / (zoom / 100.0f);
    zoom = newZoom;
    UpdateLayout(w, h);
    scrollX =
        Anchored(anchorX, newZoom, u, canvasCenterX, px, canvasWidth, clientWidth, scrollMaxX);
    scrollY =
        Anchored(anchorY, newZoom, v, canvasCenterY, py, canvasHeight, clientHeight, scrollMaxY);
}

void ZoomScrollModel::CenterCanvas() {
    scrollX = std::clamp((canvasWidth - clientWidth) / 2, 0, scrollMaxX);
    scrollY = std::clamp((canvasHeight - clientHeight) / 2, 0, scrollMaxY);
}

float ZoomScrollModel::StepZoom(float zoom, double exponent) {
    const double next =
        static_cast<double>(zoom) * std::pow(105.0, exponent) / std::pow(100.0, exponent);
    float result = static_cast<float>(next);
    // The negated comparisons send NaN to the maximum.
    if (!(result < kMaxZoom)) {
        result = kMaxZoom;
    } else if (!(result > kMinZoom)) {
        result = kMinZoom;
    }
    return result;
}

} // namespace mistrand
