/*
 * Converts edge colours between packed ARGB, separate channels, a 0..240 hue, saturation and
 * lightness scale, and hex text. Typed text goes through ParseColorHex, which strips spaces and
 * '#', lets ReadHexNumber read the digits, splits the value with UnpackArgb and then settles the
 * alpha. The way from HSL to RGB derives a low and a high level from lightness and saturation and
 * samples HueToChannel once for each channel. The functions keep no state between calls, and text
 * without a number still yields a colour.
 */
#include "engine/ColorModel.h"

#include <algorithm>

namespace mistrand {

bool IsWideSpace(char16_t c) {
    // The 0x2000 range ends at 0x200A, so the zero-width space 0x200B is not skipped.
    return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || c == 0x0085 || c == 0x00A0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// At most one sign is taken: "--5" gives position 1, the second '-', where a digit reader finds no
// number. The position equals text.size() when nothing follows.
std::size_t SkipSpaceAndSign(std::u16string_view text, bool& negative) {
    std::size_t i = 0;
    while (i < text.size() && IsWideSpace(text[i])) {
        ++i;
    }
    negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    return i;
}

std::int32_t DecimalDigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= 0xFF10 && c <= 0xFF19) {
        return c - 0xFF10;
    }
    return -1;
}

namespace {

constexpr std::int32_t kHslMax = 240;
constexpr std::int32_t kChannelMax = 255;

// Value of a base-16 digit, or -1. Fullwidth 0..9 count as digits, fullwidth letters do not.
std::int32_t HexDigit(char16_t c) {
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    return DecimalDigitValue(c);
}

std::u16string_view SkipSpace(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsWideSpace(text[i])) {
        ++i;
    }
    return text.substr(i);
}

struct HexNumber {
    std::uint32_t value;
    std::size_t length; // characters consumed, 0 when no digit was found
};

// Base-16 reading with the rules of wcstoul, so that odd input ("-1", "0x", overflow)
// lands on the same colour the field has always produced.
HexNumber ReadHexNumber(std::u16string_view text) {
    bool negative = false;
    std::size_t i = SkipSpaceAndSign(text, negative);
    // The prefix is only taken when a digit follows; otherwise the '0' alone is the number.
    if (i + 2 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') &&
        HexDigit(text[i + 2]) >= 0) {
        i += 2;
    }
    const std::size_t firstDigit = i;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const std::int32_t digit = HexDigit(text[i]);
        if (digit < 0) {
            break;
        }
        // Keep consuming digits after an overflow; only the value saturates.
        if (!overflow) {
            // The value is at most 0xFFFFFFFF before this step, so the 64-bit product cannot wrap
            // and the test below sees the true result.
            value = value * 16 + static_cast<std::uint64_t>(digit);
            overflow = value > 0xFFFFFFFFu;
        }
    }
    if (i == firstDigit) {
        return {0, 0};
    }
    // Saturation comes before the sign is applied, so "-100000000" gives 0xFFFFFFFF too.
    if (overflow) {
        return {0xFFFFFFFFu, i};
    }
    auto result = static_cast<std::uint32_t>(value);
    if (negative) {
        // Unsigned subtraction wraps, so "-1" becomes 0xFFFFFFFF.
        result = 0u - result;
    }
    return {result, i};
}

} // namespace

std::uint32_t PackArgb(std::int32_t a, std::int32_t r, std::int32_t g, std::int32_t b) {
    // Masking wraps where RgbToHsl clamps: 256 packs as 0 and -1 as 255. The unsigned type also
    // keeps the shift of alpha into the top bit well defined.
    const auto byte = [](std::int32_t x) { return static_cast<std::uint32_t>(x) & 0xFFu; };
    return byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
}

Argb UnpackArgb(std::uint32_t color) {
    return {static_cast<std::int32_t>(color >> 24 & 0xFFu),
            static_cast<std::int32_t>(color >> 16 & 0xFFu),
            static_cast<std::int32_t>(color >> 8 & 0xFFu),
            static_cast<std::int32_t>(color & 0xFFu)};
}

Hsl RgbToHsl(std::int32_t r, std::int32_t g, std::int32_t b) {
    r = std::clamp(r, 0, kChannelMax);
    g = std::clamp(g, 0, kChannelMax);
    b = std::clamp(b, 0, kChannelMax);

    const std::int32_t max = std::max({r, g, b});
    const std::int32_t min = std::min({r, g, b});
    const std::int32_t sum = max + min;
    Hsl hsl{};
    // Adding half of the divisor 510 rounds to nearest. For (255, 128, 0) the sum is 255 and L is
    // 61455 / 510 = 120.
    hsl.l = (sum * kHslMax + kChannelMax) / (2 * kChannelMax);
    if (max == min) {
        hsl.s = 0;
        hsl.h = 160;
        return hsl;
    }

    // Both divisors below are above zero here: unequal channels rule out black, where sum is 0,
    // and white, where rest is 0.
    const std::int32_t d = max - min;
    if (hsl.l <= kHslMax / 2) {
        hsl.s = (d * kHslMax + sum / 2) / sum;
    } else {
        const std::int32_t rest = 2 * kChannelMax - max - min;
        hsl.s = (d * kHslMax + rest / 2) / rest;
    }

    // How far a channel lies below the maximum, in 0..40, a sixth of the hue circle. For (255,
    // 128, 0) red gives 0, green 20 and blue 40, so the hue is 40 - 20 = 20.
    const auto distance = [&](std::int32_t x) { return ((max - x) * 40 + d / 2) / d; };
    const std::int32_t rd = distance(r);
    const std::int32_t gd = distance(g);
    const std::int32_t bd = distance(b);
    if (r == max) {
        hsl.h = bd - gd;
    } else if (g == max) {
        hsl.h = 80 + rd - bd;
    } else {
        hsl.h = 160 + gd - rd;
    }
    // Only reds leaning to blue get here: (255, 0, 128) gives 20 - 40 = -20, which becomes 220.
    if (hsl.h < 0) {
        hsl.h += kHslMax;
    }
    if (hsl.h > kHslMax) {
        hsl.h -= kHslMax;
    }
    return hsl;
}

std::int32_t HueToChannel(std::int32_t lo, std::int32_t hi, std::int32_t hue) {
    if (hue < 0) {
        hue += kHslMax;
    }
    if (hue > kHslMax) {
        hue -= kHslMax;
    }
    // The channel rises over 0..40, stays at hi up to 120, falls until 160 and is lo for the rest
    // of the circle.
    if (hue < 40) {
        return lo + ((hi - lo) * hue + 20) / 40;
    }
    if (hue < 120) {
        return hi;
    }
    if (hue < 160) {
        return lo + ((hi - lo) * (160 - hue) + 20) / 40;
    }
    return lo;
}

void HslToRgb(std::int32_t h, std::int32_t l, std::int32_t s, std::int32_t& r, std::int32_t& g,
              std::int32_t& b) {
    h = std::clamp(h, 0, kHslMax);
    l = std::clamp(l, 0, kHslMax);
    s = std::clamp(s, 0, kHslMax);

    if (s == 0) {
        // No rounding term here: mid grey L 120 is 127, not 128.
        r = g = b = l * kChannelMax / kHslMax;
        return;
    }
    std::int32_t hi;
    if (l <= kHslMax / 2) {
        hi = (l * (kHslMax + s) + kHslMax / 2) / kHslMax;
    } else {
        hi = l + s - (l * s + kHslMax / 2) / kHslMax;
    }
    // lo and hi lie evenly around the lightness. L 120 with S 240 gives hi 240 and lo 0.
    const std::int32_t lo = 2 * l - hi;
    const auto channel = [&](std::int32_t hue) {
        return (HueToChannel(lo, hi, hue) * kChannelMax + kHslMax / 2) / kHslMax;
    };
    // The offsets of 80 are a third of the circle and keep the hue within -80..320, which one wrap
    // can bring back. H 20, L 120, S 240 samples hues 100, 20 and 180 and gives (255, 128, 0).
    r = channel(h + 80);
    g = channel(h);
    b = channel(h - 80);
}

std::u16string FormatColorHex(std::int32_t a, std::int32_t r, std::int32_t g, std::int32_t b) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text = u"#";
    const auto append = [&](std::int32_t x) {
        const auto byte = static_cast<std::uint32_t>(x) & 0xFFu;
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xFu];
    };
    // Dropping the alpha of an opaque colour is reversible, because ParseColorHex takes six digits
    // as opaque. Alpha 0x80 with the same orange gives "#80FF8000".
    if ((static_cast<std::uint32_t>(a) & 0xFFu) != 0xFFu) {
        append(a);
    }
    append(r);
    append(g);
    append(b);
    return text;
}

Argb ParseColorHex(std::u16string_view text) {
    text = SkipSpace(text);
    if (!text.empty() && text.front() == u'#') {
        text = SkipSpace(text.substr(1));
    }
    // Short entries are plain numbers, not doubled digits: "F80" is 0x000F80, so red is 0, green
    // 0x0F and blue 0x80.
    const HexNumber number = ReadHexNumber(text);
    Argb color = UnpackArgb(number.value);
    // A short entry such as "#FF8000" names an opaque colour; only a longer one carries
    // its own alpha byte.
    if (number.length <= 6) {
        color.a = 0xFF;
    }
    return color;
}

std::uint32_t ParseColorHexToArgb(std::u16string_view text) {
    const Argb color = ParseColorHex(text);
    return PackArgb(color.a, color.r, color.g, color.b);
}

} // namespace mistrand
