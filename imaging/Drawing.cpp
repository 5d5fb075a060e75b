/*
 * Puts pictures and flat colours onto bitmaps in plain integer arithmetic, with straight alpha
 * throughout. Single pixels travel as 0xAARRGGBB words: ReadArgb and WriteArgb translate between
 * them and the three storage formats, so the blending code never sees a format. BlendSourceOver
 * holds the general blend and hands opaque targets to OverOpaque; the SSE2 code repeats
 * OverOpaque's formula four pixels at a time, and the two must keep giving equal results.
 * ComposeOnColor and ConvertToArgb split their rows into bands through ParallelBands, and each row
 * is worked out from its own number alone, so bands need no order among them.
 */
#include "imaging/Drawing.h"

#include "imaging/Parallel.h"
#include "imaging/RowSource.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mistrand::imaging {

namespace {

// Copies through memcpy because a pixel's address need not be a multiple of 4, and a plain 32-bit
// read there would be undefined.
std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void Store32(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}

std::uint32_t ReadArgb(const std::uint8_t* p, PixelFormat format) {
    switch (format) {
    case PixelFormat::Argb32:
        return Load32(p);
    case PixelFormat::Rgb32:
        // The fourth byte of this format carries no meaning, so it is overwritten with 255;
        // blending then treats such a pixel as opaque whatever was stored.
        return Load32(p) | 0xFF000000u;
    case PixelFormat::Rgb24:
        break;
    }
    return 0xFF000000u | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// Rgb24 drops the alpha. Rgb32 stores it in its spare byte, which does no harm since ReadArgb
// replaces that byte on the way back.
void WriteArgb(std::uint8_t* p, PixelFormat format, std::uint32_t argb) {
    if (format == PixelFormat::Rgb24) {
        p[0] = static_cast<std::uint8_t>(argb);
        p[1] = static_cast<std::uint8_t>(argb >> 8);
        p[2] = static_cast<std::uint8_t>(argb >> 16);
    } else {
        Store32(p, argb);
    }
}

std::uint32_t OverOpaque(std::uint32_t s, std::uint32_t d, std::uint32_t as) {
    // Target alpha 255: A is 255 * 255 and the general formula reduces to this.
    const std::uint32_t ad = 255 - as;
    std::uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t cs = s >> shift & 0xFF;
        const std::uint32_t cd = d >> shift & 0xFF;
        // Adding 127 before the division rounds to nearest, and as 255 is odd there are no exact
        // halves to settle. For example, 200 over 100 at alpha 128 is 200 * 128 + 100 * 127 =
        // 38300, and (38300 + 127) / 255 gives 150.
        out |= (cs * as + cd * ad + 127) / 255 << shift;
    }
    return out;
}

} // namespace

std::uint32_t UnpremultiplyArgb(std::uint32_t pixel) {
    const std::uint32_t a = pixel >> 24;
    if (a == 255) {
        return pixel;
    }
    if (a == 0) {
        return 0;
    }
    const auto channel = [a](std::uint32_t c) {
        // Half the alpha is added to round to nearest. In valid premultiplied data no colour
        // exceeds its alpha; the limit catches those that do, such as 200 at alpha 100, which
        // would come to 510 and spill into the next channel.
        return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a);
    };
    return a << 24 | channel(pixel >> 16 & 0xFF) << 16 | channel(pixel >> 8 & 0xFF) << 8 |
           channel(pixel & 0xFF);
}

std::uint32_t PremultiplyArgb(std::uint32_t pixel) {
    const std::uint32_t a = pixel >> 24;
    if (a == 255) {
        return pixel;
    }
    // Alpha 0 needs no case of its own, since 127 / 255 is 0. A colour of 128 at alpha 128 becomes
    // 64, and UnpremultiplyArgb turns that back into 128; at low alphas the way back is coarse, as
    // few premultiplied levels exist.
    const auto channel = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    return a << 24 | channel(pixel >> 16 & 0xFF) << 16 | channel(pixel >> 8 & 0xFF) << 8 |
           channel(pixel & 0xFF);
}

std::uint32_t BlendSourceOver(std::uint32_t source, std::uint32_t target) {
    const std::uint32_t as = source >> 24;
    if (as == 255 || as == 0) {
        return as == 255 ? source : target;
    }
    const std::uint32_t ad = target >> 24;
    if (ad == 0) {
        return source;
    }
    if (ad == 255) {
        return OverOpaque(source, target, as);
    }
    // Not zero here, because a source alpha of 0 has already returned, so the divisions below are
    // defined. With both alphas 128, a is 32640 + 16256 = 48896 and the resulting alpha 192;
    // colours 200 over 100 then give 167.
    const std::uint64_t a = std::uint64_t{as} * 255 + std::uint64_t{ad} * (255 - as);
    const std::uint64_t ws = std::uint64_t{as} * 255;
    const std::uint64_t wd = std::uint64_t{ad} * (255 - as);
    std::uint32_t out = static_cast<std::uint32_t>((a + 127) / 255) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint64_t num = (source >> shift & 0xFF) * ws + (target >> shift & 0xFF) * wd;
        // Numerator and denominator are both doubled so that half of a can be added exactly even
        // when a is odd.
        out |= static_cast<std::uint32_t>((2 * num + a) / (2 * a)) << shift;
    }
    return out;
}

void Clear(Bitmap& target, std::uint32_t argb) {
    const int bpp = BytesPerPixel(target.Format());
    for (int y = 0; y < target.Height(); ++y) {
        std::uint8_t* row = target.Row(y);
        if (bpp == 4) {
            std::uint32_t* px = reinterpret_cast<std::uint32_t*>(row);
            // Whole-word filling needs an aligned row. A row that starts elsewhere goes through
            // WriteArgb below, with the same result.
            if (reinterpret_cast<std::uintptr_t>(row) % alignof(std::uint32_t) == 0) {
                std::fill(px, px + target.Width(), argb);
                continue;
            }
        }
        for (int x = 0; x < target.Width(); ++x) {
            WriteArgb(row + static_cast<std::ptrdiff_t>(x) * bpp, target.Format(), argb);
        }
    }
}

void FillRectangle(Bitmap& target, int left, int top, int right, int bottom, std::uint32_t argb,
                   bool blend) {
    // After clipping, a rectangle that is empty, reversed or wholly outside the target has its
    // start at or past its end, so the loops write nothing.
    const int x0 = std::max(left, 0);
    const int y0 = std::max(top, 0);
    const int x1 = std::min(right, target.Width());
    const int y1 = std::min(bottom, target.Height());
    const int bpp = BytesPerPixel(target.Format());
    for (int y = y0; y < y1; ++y) {
        std::uint8_t* p = target.Row(y) + static_cast<std::ptrdiff_t>(x0) * bpp;
        for (int x = x0; x < x1; ++x, p += bpp) {
            WriteArgb(p, target.Format(),
                      blend ? BlendSourceOver(argb, ReadArgb(p, target.Format())) : argb);
        }
    }
}

void DrawImage(Bitmap& target, const Bitmap& source, int x, int y) {
    // Clip in 64 bits: positions near the int limits must not wrap.
    const std::int64_t left = std::max<std::int64_t>(0, x);
    const std::int64_t top = std::max<std::int64_t>(0, y);
    const std::int64_t right =
        std::min<std::int64_t>(target.Width(), std::int64_t{x} + source.Width());
    const std::int64_t bottom =
        std::min<std::int64_t>(target.Height(), std::int64_t{y} + source.Height());
    if (left >= right || top >= bottom) {
        return;
    }
    const int sbpp = BytesPerPixel(source.Format());
    const int tbpp = BytesPerPixel(target.Format());
    const bool sourceOpaque = source.Format() != PixelFormat::Argb32;
    const bool targetOpaque = target.Format() != PixelFormat::Argb32;
    for (std::int64_t ty = top; ty < bottom; ++ty) {
        // Clipping on the left or top skips as many source pixels. A source 30 wide drawn at x =
        // -10 has left 0 and right 20, and its row is read from column 10.
        const std::uint8_t* s = source.Row(static_cast<int>(ty - y)) + (left - x) * sbpp;
        std::uint8_t* t = target.Row(static_cast<int>(ty)) + left * tbpp;
        const std::int64_t count = right - left;
        // Equal formats without alpha need no blending, so the row is copied as bytes. memcpy
        // requires that source and target rows do not overlap.
        if (source.Format() == target.Format() && source.Format() != PixelFormat::Argb32) {
            std::memcpy(t, s, static_cast<std::size_t>(count * sbpp));
            continue;
        }
        for (std::int64_t i = 0; i < count; ++i, s += sbpp, t += tbpp) {
            const std::uint32_t sp = ReadArgb(s, source.Format());
            const std::uint32_t as = sp >> 24;
            if (sourceOpaque || as == 255) {
                WriteArgb(t, target.Format(), sp);
                continue;
            }
            if (as == 0) {
                continue;
            }
            const std::uint32_t tp = ReadArgb(t, target.Format());
            // A target without alpha reads as alpha 255, so the shorter formula applies directly.
            const std::uint32_t out =
                targetOpaque ? OverOpaque(sp, tp, as) : BlendSourceOver(sp, tp);
            WriteArgb(t, target.Format(), out);
        }
    }
}

namespace {

// Rows first ... last - 1 of `source` as straight 32-bit ARGB, the first of them at
// `destination`, rows `stride` bytes apart. Formats without alpha arrive opaque.
void ConvertRowsToArgb(const Bitmap& source, int first, int last, std::uint8_t* destination,
                       std::int64_t stride) {
    const int w = source.Width();
    for (int y = first; y < last; ++y) {
        const std::uint8_t* s = source.Row(y);
        std::uint8_t* d = destination + (y - first) * stride;
        switch (source.Format()) {
        case PixelFormat::Argb32:
            std::memcpy(d, s, static_cast<std::size_t>(w) * 4);
            break;
        case PixelFormat::Rgb32:
            for (int x = 0; x < w; ++x) {
                Store32(d + 4 * x, Load32(s + 4 * x) | 0xFF000000u);
            }
            break;
        case PixelFormat::Rgb24:
            for (int x = 0; x < w; ++x) {
                Store32(d + 4 * x, ReadArgb(s + 3 * x, PixelFormat::Rgb24));
            }
            break;
        }
    }
}

} // namespace

void ConvertToArgb(const Bitmap& source, std::uint8_t* destination, std::int64_t stride) {
    // ConvertRowsToArgb puts its first row at the address it is given, so each band passes the
    // address of its own first row.
    ParallelBands(source.Height(), RowGrain(source.Width()), [&](int firstRow, int lastRow) {
        ConvertRowsToArgb(source, firstRow, lastRow, destination + firstRow * stride, stride);
    });
}

namespace {

void FillArgbRun(std::uint8_t* p, std::int64_t count, std::uint32_t color) {
    for (std::int64_t i = 0; i < count; ++i) {
        Store32(p + 4 * i, color);
    }
}

#if defined(__SSE2__)
// Four pixels over an opaque colour: (Cs * As + Cd * (255 - As) + 127) / 255 per channel,
// which also gives the source for As = 255 and the colour for As = 0. Every sum fits in
// 16 bits, and (x + 1 + (x >> 8)) >> 8 is x / 255 for every x up to 65535.
__m128i OverOpaqueColor4(__m128i s, __m128i color16) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i half = _mm_set1_epi16(127);
    const __m128i one = _mm_set1_epi16(1);
    __m128i halves[2] = {_mm_unpacklo_epi8(s, zero), _mm_unpackhi_epi8(s, zero)};
    for (__m128i& h : halves) {
        // Copies each pixel's alpha, the highest of its four 16-bit lanes, over all four, so that
        // one multiplication weights every channel.
        __m128i a = _mm_shufflelo_epi16(h, _MM_SHUFFLE(3, 3, 3, 3));
        a = _mm_shufflehi_epi16(a, _MM_SHUFFLE(3, 3, 3, 3));
        __m128i x =
            _mm_add_epi16(_mm_mullo_epi16(h, a), _mm_mullo_epi16(color16, _mm_sub_epi16(full, a)));
        // The largest sum is 255 * 255 + 127 = 65152, beyond the signed range, so the shifts must
        // be logical ones. For 38427 the next line computes (38427 + 1 + 150) >> 8 = 150, as the
        // division does.
        x = _mm_add_epi16(x, half);
        h = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, one), _mm_srli_epi16(x, 8)), 8);
    }
    // The alpha lanes went through the colour formula and hold no usable alpha; setting their bits
    // to 255 makes the result opaque.
    return _mm_or_si128(_mm_packus_epi16(halves[0], halves[1]),
                        _mm_set1_epi32(static_cast<int>(0xFF000000u)));
}
#endif

// Source-over of an ARGB run onto a run of one colour.
void ComposeArgbRun(std::uint8_t* t, const std::uint8_t* s, std::int64_t count,
                    std::uint32_t color) {
    const std::uint32_t colorAlpha = color >> 24;
    std::int64_t i = 0;
#if defined(__SSE2__)
    // The four-pixel formula assumes an opaque colour below; any other colour leaves i at 0 and
    // the whole run to the loop at the end.
    if (colorAlpha == 255) {
        // The colour widened to 16-bit lanes, twice over, to match the two pixels in each half of
        // a block.
        const __m128i color16 =
            _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(color)), _mm_setzero_si128());
        const __m128i alphaBytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        for (; i + 4 <= count; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
            // Inside the picture the mask is opaque: copy those blocks as they are.
            const bool opaque = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alphaBytes),
                                                                  alphaBytes)) == 0xFFFF;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 4 * i),
                             opaque ? v : OverOpaqueColor4(v, color16));
        }
    }
#endif
    // Takes what the blocks left: of 10 pixels the last 2, or all of them without SSE2 or over a
    // translucent colour.
    for (; i < count; ++i) {
        Store32(t + 4 * i, BlendSourceOver(Load32(s + 4 * i), color));
    }
}

// Multiplies the alpha of `count` ARGB pixels by one byte each, rounded to nearest.
void ScaleAlphaRun(std::uint8_t* p, const std::uint8_t* scale, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        p[4 * i + 3] = static_cast<std::uint8_t>((unsigned{p[4 * i + 3]} * scale[i] + 127) / 255);
    }
}

// ScaleAlphaRun over the part of `target` a width x height source drawn at (x, y) covers.
void ScaleAlphaOver(Bitmap& target, int width, int height, int x, int y,
                    const std::uint8_t* scale) {
    const std::int64_t left = std::clamp<std::int64_t>(x, 0, target.Width());
    const std::int64_t right = std::clamp<std::int64_t>(std::int64_t{x} + width, 0, target.Width());
    const std::int64_t top = std::clamp<std::int64_t>(y, 0, target.Height());
    const std::int64_t bottom =
        std::clamp<std::int64_t>(std::int64_t{y} + height, 0, target.Height());
    for (std::int64_t ty = top; ty < bottom && left < right; ++ty) {
        // The scale bytes follow the source's layout, not the target's. For a source at (-3, -2)
        // the first byte used is in row 2, column 3. The factor 4 requires a target of 32-bit
        // pixels.
        ScaleAlphaRun(target.Row(static_cast<int>(ty)) + 4 * left,
                      scale + (ty - y) * std::int64_t{width} + (left - x), right - left);
    }
}

} // namespace

void ComposeOnColor(Bitmap& target, std::uint32_t color, const Bitmap& source, int x, int y,
                    const std::uint8_t* alphaScale) {
    // The single pass below works on 32-bit words with real alpha on both sides; other formats
    // take the two separate steps. The scale is then applied only if the target has an alpha to
    // change.
    if (target.Format() != PixelFormat::Argb32 || source.Format() != PixelFormat::Argb32) {
        Clear(target, color);
        DrawImage(target, source, x, y);
        if (alphaScale != nullptr && target.Format() == PixelFormat::Argb32) {
            ScaleAlphaOver(target, source.Width(), source.Height(), x, y, alphaScale);
        }
        return;
    }
    // Clamping both ends keeps 0 <= left <= right <= width, so neither margin gets a negative
    // length. A source 40 wide at x = 80 on a target 100 wide gives 80 pixels of colour, 20
    // composed and an empty right margin.
    const std::int64_t left = std::clamp<std::int64_t>(x, 0, target.Width());
    const std::int64_t right =
        std::clamp<std::int64_t>(std::int64_t{x} + source.Width(), 0, target.Width());
    const std::int64_t top = std::clamp<std::int64_t>(y, 0, target.Height());
    const std::int64_t bottom =
        std::clamp<std::int64_t>(std::int64_t{y} + source.Height(), 0, target.Height());
    ParallelBands(target.Height(), RowGrain(target.Width()), [&](int firstRow, int lastRow) {
        for (std::int64_t ty = firstRow; ty < lastRow; ++ty) {
            std::uint8_t* row = target.Row(static_cast<int>(ty));
            if (ty < top || ty >= bottom || left >= right) {
                FillArgbRun(row, target.Width(), color);
                continue;
            }
            FillArgbRun(row, left, color);
            ComposeArgbRun(row + 4 * left, source.Row(static_cast<int>(ty - y)) + 4 * (left - x),
                           right - left, color);
            // Must follow the composing: it scales the alpha of the result, the canvas colour's
            // share included. Over an opaque colour a scale of 128 leaves alpha 128; scaling the
            // source beforehand would instead mix in more canvas colour.
            if (alphaScale != nullptr) {
                ScaleAlphaRun(row + 4 * left,
                              alphaScale + (ty - y) * std::int64_t{source.Width()} + (left - x),
                              right - left);
            }
            FillArgbRun(row + 4 * right, target.Width() - right, color);
        }
    });
}

// Converts on the calling thread. The row range is not clipped here, so the caller must keep first
// and first + count within the picture and make `stride` at least width * 4.
void BitmapRows::ReadRows(int first, int count, std::uint8_t* out, std::size_t stride) const {
    ConvertRowsToArgb(m_bitmap, first, first + count, out, static_cast<std::int64_t>(stride));
}

} // namespace mistrand::imaging
