/*
 * Computes the pixels of the plane, the lightness bar and the sample into bitmaps supplied by the
 * caller. Vertical positions run downwards from the highest value, so a saturation or lightness v
 * lies in row 240 - v, both for the colours and for the markers. The plane is costly to compute
 * and does not change, so it is kept and copied, with the marker drawn on the copy.
 */
#include "colordlg/PickerImages.h"

#include "engine/ColorModel.h"
#include "imaging/Drawing.h"

#include <cstring>

namespace mistrand {

namespace {

std::uint32_t OpaqueHsl(std::int32_t hue, std::int32_t lightness, std::int32_t saturation) {
    std::int32_t r = 0;
    std::int32_t g = 0;
    std::int32_t b = 0;
    HslToRgb(hue, lightness, saturation, r, g, b);
    return PackArgb(255, r, g, b);
}

// The coordinates are not checked, so they must lie inside the bitmap. memcpy writes the 4 bytes
// without assuming how the row pointer is aligned.
void StorePixel(imaging::Bitmap& target, int x, int y, std::uint32_t argb) {
    std::memcpy(target.Row(y) + 4 * static_cast<std::ptrdiff_t>(x), &argb, 4);
}

} // namespace

const imaging::Bitmap& HueSaturationPlane() {
    // The static initialiser runs on the first call only, and C++ makes concurrent first calls
    // wait for it.
    static const std::unique_ptr<imaging::Bitmap> plane = [] {
        auto bitmap =
            imaging::Bitmap::Create(kPlaneWidth, kPlaneHeight, imaging::PixelFormat::Argb32);
        for (int row = kPlaneHeight - 1; row >= 0; --row) {
            for (int hue = 0; hue < kPlaneWidth; ++hue) {
                StorePixel(*bitmap, hue, row, OpaqueHsl(hue, 120, 240 - row));
            }
        }
        return bitmap;
    }();
    return *plane;
}

void DrawPickerMarker(imaging::Bitmap& target, int x, int y) {
    constexpr std::uint32_t kBlack = 0xFF000000u;
    // Right and bottom edges are exclusive, so each arm is 6 pixels long and 1 thick: for x = 100
    // the left arm covers 91 to 96 and the right arm 103 to 108.
    imaging::FillRectangle(target, x - 9, y, x - 3, y + 1, kBlack);
    imaging::FillRectangle(target, x + 3, y, x + 9, y + 1, kBlack);
    imaging::FillRectangle(target, x, y - 9, x + 1, y - 3, kBlack);
    imaging::FillRectangle(target, x, y + 3, x + 1, y + 9, kBlack);
}

void RenderColorPicker(imaging::Bitmap& target, std::int32_t hue, std::int32_t saturation) {
    const imaging::Bitmap& plane = HueSaturationPlane();
    // Rows and columns are limited to the smaller of plane and target, so a small target gets the
    // top-left part.
    for (int y = 0; y < kPlaneHeight && y < target.Height(); ++y) {
        std::memcpy(target.Row(y), plane.Row(y),
                    4 * static_cast<std::size_t>(std::min(kPlaneWidth, target.Width())));
    }
    DrawPickerMarker(target, hue, 240 - saturation);
}

std::array<std::uint32_t, kLightnessRows> LightnessColumn(std::int32_t hue,
                                                          std::int32_t saturation) {
    std::array<std::uint32_t, kLightnessRows> column{};
    for (int i = 0; i < kLightnessRows; ++i) {
        column[static_cast<std::size_t>(i)] = OpaqueHsl(hue, 240 - i, saturation);
    }
    return column;
}

void RenderLightnessPicker(imaging::Bitmap& target, int gradientWidth,
                           const std::array<std::uint32_t, kLightnessRows>& column,
                           std::int32_t lightness, std::uint32_t faceColor) {
    if (gradientWidth <= 0) {
        return;
    }
    for (int y = 0; y < kLightnessRows && y < target.Height(); ++y) {
        imaging::FillRectangle(target, 0, y, gradientWidth, y + 1,
                               column[static_cast<std::size_t>(y)]);
    }
    const int right = gradientWidth + kLightnessMarkerWidth;
    // Refilling the whole strip removes the previous marker line when the same target is used
    // again.
    imaging::FillRectangle(target, gradientWidth, 0, right, kLightnessRows, faceColor);
    // The line is one row high: lightness 200 fills row 40 only.
    imaging::FillRectangle(target, gradientWidth, 240 - lightness, right, 241 - lightness,
                           0xFF000000u);
}

void RenderColorSample(imaging::Bitmap& target, int width, int height, std::uint32_t color,
                       const std::optional<std::pair<std::uint32_t, std::uint32_t>>& checker) {
    // The top byte is the alpha. An opaque colour would hide the board completely, so the board is
    // skipped.
    if (!checker || color >> 24 == 255) {
        imaging::FillRectangle(target, 0, 0, width, height, color);
        return;
    }
    constexpr int kCell = 16;
    for (int top = 0; top < height; top += kCell) {
        for (int left = 0; left < width; left += kCell) {
            // Cells alternate by the parity of column plus row: left 16, top 0 gives 1 and takes
            // the second colour, left 16, top 16 gives 2 and takes the first.
            const bool corner = (left / kCell + top / kCell) % 2 == 0;
            imaging::FillRectangle(target, left, top, std::min(left + kCell, width),
                                   std::min(top + kCell, height),
                                   corner ? checker->first : checker->second);
        }
    }
    // The final argument makes this fill blend with the board instead of replacing it.
    imaging::FillRectangle(target, 0, 0, width, height, color, true);
}

} // namespace mistrand
