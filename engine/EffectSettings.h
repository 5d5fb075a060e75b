#pragma once

#include <cstdint>

namespace mistrand {

// The outline the border fades along.
enum class Shape : std::int32_t {
    Rectangle, // a rectangle with rounded corners
    Ellipse,   // the largest ellipse that fits
};

// Space added around the picture, in pixels, on each side; negative values crop.
struct Margins {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    bool operator==(const Margins& other) const = default;
};

// The complete set of user choices that, with the source picture, decides the output:
// shape, band width, four margins, edge colour, and whether the picture's own transparency
// is kept. Every edit of the user is an edit of
// one of these records; the picture itself is never changed.
class EffectSettings {
public:
    // Field by field: the same values.
    bool operator==(const EffectSettings& other) const = default;

    // A copy whose width is limited to what fits a picture of this size inside its margins:
    // the smallest of width, (W - left - right) / 2 and (H - top - bottom) / 2, never
    // below 0.
    EffectSettings Clamped(std::int32_t pictureWidth, std::int32_t pictureHeight) const;

    Shape shape = Shape::Rectangle;
    std::int32_t width = 20;
    Margins margins;
    std::uint32_t color = 0xFFFFFFFFu; // ARGB 0xAARRGGBB, straight alpha
    // Off: the mask is the picture's alpha, whatever alpha the picture had. On: the mask
    // is multiplied by the picture's own alpha, so a transparent background stays so.
    bool keepAlpha = false;
};

} // namespace mistrand
