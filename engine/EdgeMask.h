#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace mistrand {

class SourcePicture;

// The edge curve of both masks: 2x^2 up to one half, 1 - 2(1 - x)^2 above, 0 below 0 and
// 1 above 1, evaluated in single precision in a fixed order so that every alpha byte is
// reproducible.
float EaseInOutQuad(float x);

// The curve's constants, given by their bits: the curve must come out the same on every
// compiler, and a decimal literal for the second one is easy to get one unit wrong.
inline constexpr float kCurveTenth = std::bit_cast<float>(0x3DCCCCCDu); // nearest float to 0.1
inline constexpr float kCurveTenthSquared =
    std::bit_cast<float>(0x3C23D70Bu); // kCurveTenth squared

// A curve value as an alpha byte: v * 255 + 0.5, truncated.
std::uint8_t CurveToAlpha(float v);

// sq[k] = k * k in single precision for k = 0 ... max(W, H) / 2, the table is padded to a
// multiple of 4 entries so the corner distances can be taken four at a time.
std::vector<float> BuildSquareTable(std::int32_t width, std::int32_t height);

// The rectangle mask's alpha bytes for any band of rows of a picture, so that a picture
// read a band at a time can be masked without ever being whole. The tables are made once;
// Write may then be called from several threads at once.
class RectangleMaskRows {
public:
    // For a pictureWidth x pictureHeight picture faded over `width` pixels (limited to half
    // the smaller side). `squares` as for BuildRectangleMask.
    RectangleMaskRows(std::int32_t pictureWidth, std::int32_t pictureHeight, std::int32_t width,
                      std::span<const float> squares);
    // Writes the alpha bytes of rows [firstRow, lastRow) (within the picture) into ARGB
    // rows `stride` bytes apart, `rows` being row firstRow; nothing else is touched.
    void Write(std::int32_t firstRow, std::int32_t lastRow, std::uint8_t* rows,
               std::size_t stride) const;

private:
    std::size_t m_width = 0;  // the picture's
    std::size_t m_height = 0; // the picture's
    std::size_t m_edge = 0;   // the faded band's width
    std::vector<std::uint8_t> m_ramp;
    std::vector<std::uint8_t> m_rampIn;
    std::vector<std::uint8_t> m_cornerOut;
    std::vector<std::uint8_t> m_cornerIn;
};

// Fades the border of an ARGB holder along its four sides with rounded corners, over
// `width` pixels (limited to half the smaller side). Writes every alpha byte, nothing
// else. `squares` is the holder's square table; a table too short for the width is
// replaced by a local one.
void BuildRectangleMask(SourcePicture& source, std::int32_t width, std::span<const float> squares);

// Cuts an ARGB holder to the largest ellipse that fits and fades it over `width` pixels
// inside the rim, with a one-pixel anti-aliased rim outside. Pictures 2 pixels wide or
// high or less are left as they are. False when no alpha byte was written.
bool BuildEllipseMask(SourcePicture& source, std::int32_t width);

// The ellipse mask's alpha bytes for any band of rows, the same bytes BuildEllipseMask
// writes, without the quarter plane it mirrors ever being whole: the rows near the centre
// are made as bands need them, the flat top and bottom once, kept as each row's fading part
// only. Write may be called from several threads at once.
class EllipseMaskRows {
public:
    EllipseMaskRows(std::int32_t pictureWidth, std::int32_t pictureHeight, std::int32_t width);
    ~EllipseMaskRows();
    EllipseMaskRows(EllipseMaskRows&&) noexcept;
    // False for a picture 2 pixels wide or high or less, which the ellipse leaves as it is.
    bool Ok() const { return m_curve != nullptr; }
    // As RectangleMaskRows::Write; nothing is written when !Ok().
    void Write(std::int32_t firstRow, std::int32_t lastRow, std::uint8_t* rows,
               std::size_t stride) const;

private:
    // A quarter row: `opaque` 255s, the bytes up to `end` (kept from `offset`), then zeros.
    struct QuarterRow {
        std::size_t opaque;
        std::size_t end;
        std::size_t offset;
    };
    struct Curve;                   // the ellipse's geometry, and the picture's width
    std::unique_ptr<Curve> m_curve; // null when !Ok()
    int m_firstKept = 0;            // the first quarter row kept in m_rows
    std::vector<QuarterRow> m_rows;
    std::vector<std::uint8_t> m_bytes;
};

namespace engine_detail {

// Whether the ellipse mask may take its inside values eight at a time where the processor
// has AVX2, as it does unless told otherwise. The bytes are the same either way; switching
// it off lets a test check the four-wide path on a processor that has AVX2.
void AllowEightWideEllipse(bool allow);

} // namespace engine_detail

} // namespace mistrand
