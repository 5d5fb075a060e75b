/*
 * Checks the colour arithmetic with tables of known values and with sweeps over whole ranges.
 * Three conversions are covered: separate channels to and from one packed 32-bit number, RGB to
 * and from hue, saturation and lightness on a 0 to 240 scale, and channels to and from hex text.
 * The two largest sweeps count failures and keep the first one instead of asserting inside the
 * loop. Exact values matter, because integer rounding makes some round trips end one level away
 * from where they began.
 */
#include "engine/ColorModel.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// Readable failure messages for the colour structs (found by argument-dependent lookup, so
// in the structs' own namespace).
namespace mistrand {

void PrintTo(const Argb& c, std::ostream* os) {
    *os << "{a " << c.a << ", r " << c.r << ", g " << c.g << ", b " << c.b << "}";
}

void PrintTo(const Hsl& c, std::ostream* os) {
    *os << "{h " << c.h << ", s " << c.s << ", l " << c.l << "}";
}

} // namespace mistrand

using namespace mistrand;

namespace {

struct Rgb {
    std::int32_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

void PrintTo(const Rgb& c, std::ostream* os) {
    *os << "{r " << c.r << ", g " << c.g << ", b " << c.b << "}";
}

// The argument order is hue, lightness, saturation, as in HslToRgb, while Hsl lists saturation
// second. The channels start at -1, outside the valid range, so one that was not written fails the
// comparison.
Rgb ToRgb(std::int32_t h, std::int32_t l, std::int32_t s) {
    Rgb out{-1, -1, -1};
    HslToRgb(h, l, s, out.r, out.g, out.b);
    return out;
}

bool InChannelRange(std::int32_t x) {
    return x >= 0 && x <= 255;
}

// In the last row -2 has the low byte 0xFE, 0x3AB gives 0xAB, 0x12345 gives 0x45 and -256 gives
// 0x00, which together make 0xFEAB4500.
TEST(ColorModelPack, PacksLowBytesAlphaFirst) {
    struct Case {
        std::int32_t a, r, g, b;
        std::uint32_t packed;
    };
    const Case cases[] = {
        {0xFF, 0xFF, 0x80, 0x00, 0xFFFF8000u},
        {0x80, 0x12, 0x34, 0x56, 0x80123456u},
        {0, 0, 0, 0, 0u},
        // Only the low byte of each argument is used; nothing spills into a neighbour.
        {0x1FF, -1, 0x100, 0x7F, 0xFFFF007Fu},
        {-2, 0x3AB, 0x12345, -256, 0xFEAB4500u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PackArgb(c.a, c.r, c.g, c.b), c.packed) << std::hex << c.packed;
    }
}

TEST(ColorModelPack, UnpackSplitsBytesAndInvertsPack) {
    EXPECT_EQ(UnpackArgb(0x80FF4001u), (Argb{0x80, 0xFF, 0x40, 0x01}));
    EXPECT_EQ(UnpackArgb(0xFFFFFFFFu), (Argb{255, 255, 255, 255}));
    EXPECT_EQ(UnpackArgb(0u), (Argb{0, 0, 0, 0}));
    // A channel swap made in both directions would cancel out here; the literal values above are
    // what pin down the byte order.
    for (std::uint32_t color : {0x01020304u, 0xFEDCBA98u, 0x00FF00FFu, 0xFF00FF00u}) {
        const Argb c = UnpackArgb(color);
        EXPECT_EQ(PackArgb(c.a, c.r, c.g, c.b), color) << std::hex << color;
    }
}

// Hue runs 240 steps round, with red at 0, green at 80 and blue at 160. For (10, 20, 30) the
// largest and smallest channels add to 40, so L is 40 * 240 / 510 = 18.8, rounded to 19; S is 20 *
// 240 / 40 = 120; and with blue the largest, H is 160 + (10 - 20) * 40 / 20 = 140.
TEST(ColorModelHsl, RgbToHslKnownColours) {
    struct Case {
        Rgb rgb;
        Hsl hsl;
    };
    const Case cases[] = {
        {{255, 0, 0}, {0, 240, 120}},
        {{0, 255, 0}, {80, 240, 120}},
        {{0, 0, 255}, {160, 240, 120}},
        {{255, 255, 0}, {40, 240, 120}},
        {{0, 255, 255}, {120, 240, 120}},
        {{255, 0, 255}, {200, 240, 120}},
        {{255, 128, 0}, {20, 240, 120}},
        {{10, 20, 30}, {140, 120, 19}},
        // Lightness above one half takes the other saturation branch.
        {{255, 200, 200}, {0, 240, 214}},
        // L exactly 120 still uses the dark branch: 240 here, 238 from the light one.
        {{254, 0, 0}, {0, 240, 120}},
        // Red a hair below magenta's blue: hue wraps from negative into the top of the range.
        {{255, 0, 254}, {200, 240, 120}},
        {{255, 0, 6}, {239, 240, 120}},
        // Greys: no saturation, hue fixed at blue.
        {{255, 255, 255}, {160, 0, 240}},
        {{0, 0, 0}, {160, 0, 0}},
        {{128, 128, 128}, {160, 0, 120}},
        {{1, 1, 1}, {160, 0, 1}},
        // Darkest possible non-grey: sum 1 must not divide by zero.
        {{1, 0, 0}, {0, 240, 0}},
        {{0, 0, 1}, {160, 240, 0}},
        // Lightest non-grey: 510 - max - min is 1.
        {{255, 255, 254}, {40, 240, 240}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b);
        EXPECT_EQ(RgbToHsl(c.rgb.r, c.rgb.g, c.rgb.b), c.hsl);
    }
}

// For H 140, L 19, S 120 the channel bounds are 29 and 9 on the 240 scale. Red falls on the floor,
// 9, blue on the plateau, 29, and green halfway down, 19. Scaled by 255 / 240 and rounded, these
// give 10, 31 and 20.
TEST(ColorModelHsl, HslToRgbKnownColours) {
    struct Case {
        std::int32_t h, l, s;
        Rgb rgb;
    };
    const Case cases[] = {
        {0, 120, 240, {255, 0, 0}},
        {40, 120, 240, {255, 255, 0}},
        {80, 120, 240, {0, 255, 0}},
        {120, 120, 240, {0, 255, 255}},
        {160, 120, 240, {0, 0, 255}},
        {200, 120, 240, {255, 0, 255}},
        {20, 120, 240, {255, 128, 0}},
        {239, 120, 240, {255, 0, 6}},
        {240, 120, 240, {255, 0, 0}},
        {140, 19, 120, {10, 20, 31}},
        {0, 214, 240, {255, 200, 200}},
        // L 120 uses the dark branch: hi 121, lo 119 (the light one gives a grey 128).
        {0, 120, 1, {129, 126, 126}},
        // No saturation: grey without rounding.
        {0, 120, 0, {127, 127, 127}},
        {77, 1, 0, {1, 1, 1}},
        {0, 239, 0, {253, 253, 253}},
        {0, 240, 0, {255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "H " << c.h << " L " << c.l << " S " << c.s);
        EXPECT_EQ(ToRgb(c.h, c.l, c.s), c.rgb);
    }
}

// At either end of the lightness scale the two channel bounds meet, so all 58,081 pairs of hue and
// saturation must give pure white or pure black.
TEST(ColorModelHsl, ExtremeLightnessIgnoresHueAndSaturation) {
    for (std::int32_t h = 0; h <= 240; ++h) {
        for (std::int32_t s = 0; s <= 240; ++s) {
            ASSERT_EQ(ToRgb(h, 240, s), (Rgb{255, 255, 255})) << "H " << h << " S " << s;
            ASSERT_EQ(ToRgb(h, 0, s), (Rgb{0, 0, 0})) << "H " << h << " S " << s;
        }
    }
}

// HSL has 241 lightness levels against 256 per channel, so some colours shift. Grey 128 becomes L
// 120, and 120 * 255 / 240 = 127.5 is cut to 127.
TEST(ColorModelHsl, RoundTrips) {
    struct Case {
        Rgb in, out;
    };
    const Case cases[] = {
        {{128, 128, 128}, {127, 127, 127}}, {{10, 20, 30}, {10, 20, 31}},
        {{255, 0, 0}, {255, 0, 0}},         {{255, 128, 0}, {255, 128, 0}},
        {{255, 255, 255}, {255, 255, 255}}, {{0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Hsl hsl = RgbToHsl(c.in.r, c.in.g, c.in.b);
        EXPECT_EQ(ToRgb(hsl.h, hsl.l, hsl.s), c.out) << c.in.r << "," << c.in.g << "," << c.in.b;
    }
}

// The hue circle splits into a rise from lo to hi over 40 steps, a plateau up to 120, a fall over
// the next 40 and a floor up to 240. For lo 30, hi 90 and hue 20 the result is halfway up the
// rise: 30 + 60 * 20 / 40 = 60.
TEST(ColorModelHsl, HueToChannelSegmentsAndWrap) {
    struct Case {
        std::int32_t lo, hi, hue, expected;
    };
    // In the last row -240 * 1 plus 20 for rounding is -220, and -220 / 40 = -5.5 is cut to -5,
    // giving 235 where rounding down would give 234.
    const Case cases[] = {
        // Rising edge, plateau, falling edge, floor.
        {0, 240, 0, 0},
        {0, 240, 1, 6},
        {0, 240, 20, 120},
        {0, 240, 39, 234},
        {0, 240, 40, 240},
        {0, 240, 119, 240},
        {0, 240, 120, 240},
        {0, 240, 121, 234},
        {0, 240, 159, 6},
        {0, 240, 160, 0},
        {0, 240, 239, 0},
        {30, 90, 20, 60},
        // One wrap each way; exactly 240 is not wrapped to 0.
        {0, 240, -1, 0},
        {0, 240, -239, 6},
        {0, 240, 240, 0},
        {0, 240, 241, 6},
        {0, 240, 320, 240},
        {100, 200, 240, 100},
        // A falling span (hi below lo) rounds toward zero, not down.
        {240, 0, 1, 235},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HueToChannel(c.lo, c.hi, c.hue), c.expected)
            << "lo " << c.lo << " hi " << c.hi << " hue " << c.hue;
    }
}

// Hue is clamped here rather than wrapped: 500 acts as 240, which is red, whereas wrapping would
// make it 20, an orange. Likewise -40 acts as 0, not as 200.
TEST(ColorModelHsl, OutOfRangeArgumentsAreClamped) {
    EXPECT_EQ(RgbToHsl(-5, 300, 0), RgbToHsl(0, 255, 0));
    EXPECT_EQ(RgbToHsl(1000, 1000, 1000), RgbToHsl(255, 255, 255));
    EXPECT_EQ(ToRgb(-40, 120, 240), ToRgb(0, 120, 240));
    EXPECT_EQ(ToRgb(500, 120, 240), ToRgb(240, 120, 240));
    EXPECT_EQ(ToRgb(80, 300, 240), (Rgb{255, 255, 255}));
    EXPECT_EQ(ToRgb(80, 120, -7), (Rgb{127, 127, 127}));
}

// Every RGB colour maps into the dialog's ranges and back into channel range.
TEST(ColorModelHsl, EveryRgbStaysInRange) {
    std::int32_t failures = 0;
    std::string first;
    for (std::int32_t r = 0; r < 256; ++r) {
        for (std::int32_t g = 0; g < 256; ++g) {
            for (std::int32_t b = 0; b < 256; ++b) {
                const Hsl hsl = RgbToHsl(r, g, b);
                Rgb back{-1, -1, -1};
                HslToRgb(hsl.h, hsl.l, hsl.s, back.r, back.g, back.b);
                // Hue from RgbToHsl stops at 239, because 240 would be red again, while saturation
                // and lightness may reach 240.
                const bool ok = hsl.h >= 0 && hsl.h <= 239 && hsl.s >= 0 && hsl.s <= 240 &&
                                hsl.l >= 0 && hsl.l <= 240 && InChannelRange(back.r) &&
                                InChannelRange(back.g) && InChannelRange(back.b);
                // The count goes up only for a bad colour, and the text is stored for the first
                // one alone, so a broken conversion reports once instead of up to 16.7 million
                // times.
                if (!ok && failures++ == 0) {
                    first = std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
                }
            }
        }
    }
    EXPECT_EQ(failures, 0) << "first failing colour " << first;
}

// Covers 241 * 241 * 241, or 13,997,521, triples, including hue 240, which the conversion from RGB
// does not return but HslToRgb accepts.
TEST(ColorModelHsl, EveryHslGivesChannelsInRange) {
    std::int32_t failures = 0;
    std::string first;
    for (std::int32_t h = 0; h <= 240; ++h) {
        for (std::int32_t l = 0; l <= 240; ++l) {
            for (std::int32_t s = 0; s <= 240; ++s) {
                Rgb c{-1, -1, -1};
                HslToRgb(h, l, s, c.r, c.g, c.b);
                if (!(InChannelRange(c.r) && InChannelRange(c.g) && InChannelRange(c.b)) &&
                    failures++ == 0) {
                    first = "H " + std::to_string(h) + " L " + std::to_string(l) + " S " +
                            std::to_string(s);
                }
            }
        }
    }
    EXPECT_EQ(failures, 0) << "first failing value " << first;
}

// Alpha 254 is already enough to make eight digits, since only a low byte of 0xFF is left out. In
// the last row -1 has that low byte, so the text has six digits.
TEST(ColorModelHex, FormatsAlphaOnlyWhenNotOpaque) {
    struct Case {
        std::int32_t a, r, g, b;
        std::u16string_view text;
    };
    const Case cases[] = {
        {255, 255, 128, 0, u"#FF8000"},
        {128, 255, 128, 0, u"#80FF8000"},
        {0, 0, 0, 0, u"#00000000"},
        {254, 1, 2, 3, u"#FE010203"},
        {255, 0xAB, 0xCD, 0xEF, u"#ABCDEF"},
        // Low bytes only, as PackArgb.
        {-1, 0x1AB, 0, 0, u"#AB0000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatColorHex(c.a, c.r, c.g, c.b), c.text)
            << c.a << "," << c.r << "," << c.g << "," << c.b;
    }
}

// The length that decides about alpha counts signs and prefixes as well as digits. "#12345" reads
// five characters, so the value 0x012345 gets alpha 255; "#+FF8000" reads seven, so alpha is the
// number's own top byte, 0. A minus sign negates in 32 bits: "-FF" is 0xFFFFFF01, and with three
// characters read it is still opaque.
TEST(ColorModelHex, ParsesTypedText) {
    struct Case {
        std::u16string_view text;
        Argb color;
    };
    const Case cases[] = {
        {u"#FF8000", {255, 255, 128, 0}},
        {u"FF8000", {255, 255, 128, 0}},
        {u"#ff8000", {255, 255, 128, 0}},
        {u"  # FF8000", {255, 255, 128, 0}},
        {u"#80FF8000", {128, 255, 128, 0}},
        {u"#00000000", {0, 0, 0, 0}},
        // Alpha comes from the number only when more than six characters were read.
        {u"#12345", {255, 0x01, 0x23, 0x45}},
        {u"#123456", {255, 0x12, 0x34, 0x56}},
        {u"#1234567", {0x01, 0x23, 0x45, 0x67}},
        {u"#FF80", {255, 0, 255, 128}},
        {u"#00000000FF", {0, 0, 0, 0xFF}},
        // Reading stops at the first non-digit.
        {u"#FF8000zz", {255, 255, 128, 0}},
        {u"#FF 8000", {255, 0, 0, 0xFF}},
        // Nothing readable: opaque black.
        {u"", {255, 0, 0, 0}},
        {u"#", {255, 0, 0, 0}},
        {u"   ", {255, 0, 0, 0}},
        {u"xyz", {255, 0, 0, 0}},
        {u"##FF8000", {255, 0, 0, 0}},
        {u"+", {255, 0, 0, 0}},
        {u"-x", {255, 0, 0, 0}},
        {u"+-1", {255, 0, 0, 0}},
        {u"- 1", {255, 0, 0, 0}},
        // Too large for 32 bits saturates, and the sign is then ignored.
        {u"#123456789", {255, 255, 255, 255}},
        {u"-123456789", {255, 255, 255, 255}},
        // Sign and prefix are part of the number and count toward its length.
        {u"#-1", {255, 255, 255, 255}},
        {u"-FF", {255, 0xFF, 0xFF, 0x01}},
        {u"-0", {255, 0, 0, 0}},
        {u"+FF", {255, 0, 0, 0xFF}},
        {u"#+FF8000", {0, 255, 128, 0}},
        {u"0x80FF8000", {128, 255, 128, 0}},
        {u"#0XFF", {255, 0, 0, 0xFF}},
        {u"0x12345", {0, 0x01, 0x23, 0x45}},
        {u"-0x1", {255, 0xFF, 0xFF, 0xFF}},
        // A prefix without a digit after it is just the digit 0.
        {u"0xz", {255, 0, 0, 0}},
        {u"0x", {255, 0, 0, 0}},
        {u"#0x", {255, 0, 0, 0}},
        // Fullwidth digits count, fullwidth letters and the fullwidth '#' do not.
        {u"\uFF03\uFF26\uFF26", {255, 0, 0, 0}},
        {u"#\uFF18\uFF10\uFF26\uFF26", {255, 0, 0, 0x80}},
        {u"#\uFF18\uFF10\uFF18\uFF10\uFF18\uFF10\uFF18\uFF10", {0x80, 0x80, 0x80, 0x80}},
        {u"#\uFF19\uFF10ab", {255, 0, 0x90, 0xAB}},
        {u"\u3000#ff8000", {255, 255, 128, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testsupport::Describe(c.text));
        EXPECT_EQ(ParseColorHex(c.text), c.color);
        EXPECT_EQ(ParseColorHexToArgb(c.text),
                  PackArgb(c.color.a, c.color.r, c.color.g, c.color.b));
    }
}

TEST(ColorModelHex, SkipsExactlyTheWhiteSpaceSet) {
    const std::vector<char16_t> spaces = {
        0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
        0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
        0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
    };
    const Argb orange{255, 255, 128, 0};
    // Each character is tried before the '#', after it, and doubled with no '#', since the parser
    // skips white space in both places.
    for (char16_t c : spaces) {
        const std::u16string sp(1, c);
        SCOPED_TRACE(testsupport::Describe(sp));
        EXPECT_EQ(ParseColorHex(sp + u"#FF8000"), orange);
        EXPECT_EQ(ParseColorHex(u"#" + sp + u"FF8000"), orange);
        EXPECT_EQ(ParseColorHex(sp + sp + u"FF8000"), orange);
    }
    // Neighbours of the set that are not white space stop the parse: opaque black.
    const std::vector<char16_t> others = {0x0008, 0x000E, 0x001F, 0x0084, 0x0086, 0x00A1,
                                          0x180E, 0x200B, 0x2027, 0x202A, 0x202E, 0x2030,
                                          0x205E, 0x2060, 0x3001, 0xFEFF};
    for (char16_t c : others) {
        const std::u16string other(1, c);
        SCOPED_TRACE(testsupport::Describe(other));
        EXPECT_EQ(ParseColorHex(other + u"FF8000"), (Argb{255, 0, 0, 0}));
        EXPECT_EQ(ParseColorHex(u"#" + other + u"FF8000"), (Argb{255, 0, 0, 0}));
    }
}

// The eight levels make 4,096 colours. 0x0F and 0x10 sit either side of needing a leading zero,
// and alpha 0xFE and 0xFF either side of dropping the alpha digits. Alpha 0 survives because its
// two zeros are written and bring the length to eight.
TEST(ColorModelHex, FormattedTextParsesBack) {
    const std::int32_t levels[] = {0, 1, 0x0F, 0x10, 0x7F, 0x80, 0xFE, 0xFF};
    for (std::int32_t a : levels) {
        for (std::int32_t r : levels) {
            for (std::int32_t g : levels) {
                for (std::int32_t b : levels) {
                    const std::u16string text = FormatColorHex(a, r, g, b);
                    ASSERT_EQ(ParseColorHex(text), (Argb{a, r, g, b}))
                        << testsupport::Describe(text);
                }
            }
        }
    }
}

} // namespace
