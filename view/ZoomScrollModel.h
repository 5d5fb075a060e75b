#pragma once

#include <cstdint>

namespace mistrand {

// The preview's coordinates, kept apart from the widget so the arithmetic can be checked
// with plain numbers. Canvas coordinates are device pixels; the client area shows the
// canvas rectangle whose top-left corner is (scrollX, scrollY). The output picture is
// drawn with its centre point on the canvas centre, scaled by zoom / 100. The canvas is
// the picture plus a free band of canvasMargin on each side, never smaller than the
// client area.
class ZoomScrollModel {
public:
    static constexpr int kAnchorWindowCenter = -1;
    static constexpr int kAnchorCenterCanvas = -2;
    static constexpr float kMinZoom = 5.0f;
    static constexpr float kMaxZoom = 1000.0f;

    // Recomputes canvas size, centre and scroll limits for an output of w x h, and limits
    // the scroll positions.
    void UpdateLayout(std::int32_t w, std::int32_t h);
    // Zoom that fits the whole output in the client area inside the margin band, at most
    // 100 and at least 5; 100 without a picture.
    float GetFitZoom(std::int32_t w, std::int32_t h) const;
    // Changes the zoom keeping the picture point under the anchor where it is; the anchor
    // is a client coordinate or one of the two anchor codes.
    void SetZoom(float zoom, int anchorX, int anchorY, std::int32_t w, std::int32_t h);
    // Centres the canvas in the client area.
    void CenterCanvas();

    // zoom times 1.05 to the power `exponent` (as 105^e / 100^e in double precision),
    // limited to 5 ... 1000.
    static float StepZoom(float zoom, double exponent);

    float zoom = 100.0f;
    std::int32_t clientWidth = 0;
    std::int32_t clientHeight = 0;
    float canvasCenterX = 0.0f;
    float canvasCenterY = 0.0f;
    std::int32_t scrollX = 0;
    std::int32_t scrollMaxX = 0;
    std::int32_t scrollY = 0;
    std::int32_t scrollMaxY = 0;
    std::int32_t canvasWidth = 0;
    std::int32_t canvasHeight = 0;
    std::int32_t canvasMargin = 10;
};

} // namespace mistrand
