#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Integer colour model of the edge colour dialog. Everything is done with truncating 32-bit
// integer arithmetic so that the dialog shows the same numbers on every platform and a
// colour typed in one field comes back the same way in the others.

namespace mistrand {

// The white space the C library's wide-character classification reports, written out so
// that reading typed text does not depend on the process locale (U+3000 included, which a
// Japanese input method types).
bool IsWideSpace(char16_t c);
// Where the number of a typed text starts: past leading white space and an optional '+' or
// '-' (ASCII only: the fullwidth minus is not a sign), as the C library's readers of
// numbers skip them. Returns that position; `negative` tells whether a '-' was read.
std::size_t SkipSpaceAndSign(std::u16string_view text, bool& negative);
// Value of a decimal digit, or -1. Fullwidth 0..9 count as digits; digits of other
// scripts do not.
std::int32_t DecimalDigitValue(char16_t c);

// One colour split into its channels, each 0..255.
struct Argb {
    std::int32_t a, r, g, b;

    bool operator==(const Argb&) const = default;
};

// Hue, saturation and lightness on a 0..240 scale. Hue 0 is red, 40 yellow, 80 green,
// 120 cyan, 160 blue, 200 magenta; greys report hue 160. The dialog offers H 0..239 and
// S, L 0..240.
struct Hsl {
    std::int32_t h, s, l;

    bool operator==(const Hsl&) const = default;
};

// A << 24 | R << 16 | G << 8 | B, using the low byte of each argument.
std::uint32_t PackArgb(std::int32_t a, std::int32_t r, std::int32_t g, std::int32_t b);
// Inverse of PackArgb: the top byte is alpha, then red, green, blue.
Argb UnpackArgb(std::uint32_t color);

// Channels outside 0..255 are clamped first.
Hsl RgbToHsl(std::int32_t r, std::int32_t g, std::int32_t b);
// Note the argument order: hue, lightness, saturation. H is clamped to 0..240 and S, L to
// 0..240; the channels come out in 0..255. Grey (S 0) is L * 255 / 240 without rounding,
// so RGB -> HSL -> RGB can lose one unit.
void HslToRgb(std::int32_t h, std::int32_t l, std::int32_t s, std::int32_t& r, std::int32_t& g,
              std::int32_t& b);
// One channel of the HSL -> RGB conversion on the 0..240 scale, `hue` being the hue moved
// to that channel (H + 80 red, H green, H - 80 blue). The hue is wrapped once into 0..240.
std::int32_t HueToChannel(std::int32_t lo, std::int32_t hi, std::int32_t hue);

// "#RRGGBB" for an opaque colour, otherwise "#AARRGGBB" (alpha first); upper-case digits.
// Each argument contributes its low byte.
std::u16string FormatColorHex(std::int32_t a, std::int32_t r, std::int32_t g, std::int32_t b);
// Reads what the user typed into the hex field; never fails. Leading white space and one
// '#' (with white space after it) are skipped, then a hexadecimal number is read the way
// C's wcstoul reads one in base 16: optional sign and "0x", up to the first non-digit, a
// value above 32 bits becomes 0xFFFFFFFF. The low 24 bits are RGB. The top byte is alpha
// only when more than six characters were read (sign and "0x" count), otherwise the colour
// is opaque. Text without a number gives opaque black.
Argb ParseColorHex(std::u16string_view text);
// ParseColorHex packed with PackArgb.
std::uint32_t ParseColorHexToArgb(std::u16string_view text);

} // namespace mistrand
