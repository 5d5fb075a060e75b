#pragma once

#include "imaging/Bitmap.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

// The pictures of the edge colour dialog's controls, made with the program's own colour
// model and imaging layer so that every pixel is known exactly. All are opaque ARGB.

namespace mistrand {

inline constexpr int kPlaneWidth = 240;    // one column per hue 0 ... 239
inline constexpr int kPlaneHeight = 241;   // one row per saturation 240 ... 0
inline constexpr int kLightnessRows = 241; // one row per lightness 240 ... 0
inline constexpr int kLightnessMarkerWidth = 10;

// The hue/saturation plane every colour picker shows, made once per process: column c
// has hue c, row r saturation 240 - r, all at the middle lightness 120.
const imaging::Bitmap& HueSaturationPlane();

// The four black arms of the picker's cross-hair around (x, y), clipped to the target. The
// centre stays free: three pixels to the left and above, two to the right and below.
void DrawPickerMarker(imaging::Bitmap& target, int x, int y);

// The plane with the marker at the hue and saturation, into a 240 x 241 target.
void RenderColorPicker(imaging::Bitmap& target, std::int32_t hue, std::int32_t saturation);

// One pixel per lightness for the hue and saturation, white (240) in row 0 down to black.
std::array<std::uint32_t, kLightnessRows> LightnessColumn(std::int32_t hue,
                                                          std::int32_t saturation);

// The lightness bar: `gradientWidth` columns repeating `column`, then the marker strip in
// `faceColor` with a black line at the row of `lightness`. Nothing when gradientWidth <= 0.
void RenderLightnessPicker(imaging::Bitmap& target, int gradientWidth,
                           const std::array<std::uint32_t, kLightnessRows>& column,
                           std::int32_t lightness, std::uint32_t faceColor);

// The colour sample in the top-left width x height of the target. A colour that is not
// opaque is laid over a checkerboard of 16-pixel cells, `checker.first` in the corner cell
// and `checker.second` in its neighbours; without checker colours it is written as it is.
void RenderColorSample(imaging::Bitmap& target, int width, int height, std::uint32_t color,
                       const std::optional<std::pair<std::uint32_t, std::uint32_t>>& checker);

} // namespace mistrand
