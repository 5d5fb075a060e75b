#include "imaging/HalfReduction.h"

#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mistrand::imaging {

namespace {

// Columns reduced at a time when building a level: the rows in flight stay in the cache
// and a very wide picture needs no row buffer of its full width.
constexpr int kReduceChunk = 2048;

// How the pixels of one axis collapse into a level half as long, with weights summing to
// 256. Even lengths average pairs. An odd length 2m+1 becomes m pixels, each an exact box
// average over (2m+1)/m source pixels, i.e. three taps; so the level still covers the same
// area of the picture and nothing shifts when it is stretched back over it. A length of 1
// stays as it is.
struct Taps {
    int first;
    int count;
    std::uint32_t weight[3];
};

class AxisReduction {
public:
    explicit AxisReduction(int sourceLength)
        : m_source(sourceLength), m_half(sourceLength / 2),
          m_weightScale(256.0 / static_cast<double>(sourceLength)) {}

    int Length() const { return m_source == 1 ? 1 : m_half; }
    bool Pairs() const { return m_source % 2 == 0; }

    Taps At(int i) const {
        if (m_source == 1) {
            return {0, 1, {256, 0, 0}};
        }
        if (m_source % 2 == 0) {
            return {2 * i, 2, {128, 128, 0}};
        }
        const auto first = static_cast<std::uint32_t>((m_half - i) * m_weightScale + 0.5);
        const auto last = static_cast<std::uint32_t>((i + 1) * m_weightScale + 0.5);
        return {2 * i, 3, {first, 256 - first - last, last}};
    }

    // Every output pixel's taps, worked out once for a whole level.
    std::vector<Taps> Table() const {
        std::vector<Taps> table(static_cast<std::size_t>(Length()));
        for (int i = 0; i < Length(); ++i) {
            table[static_cast<std::size_t>(i)] = At(i);
        }
        return table;
    }

private:
    int m_source;
    int m_half;
    double m_weightScale;
};

// Reduces `count` output pixels from `first` on of one source row. Blue and red travel
// together in the 16-bit halves of one word, green and alpha in another: the weighted sum
// of a channel is at most 255 * 256, so the halves never carry into each other.
template <bool kStraight>
void ReduceRow(const std::uint32_t* source, const AxisReduction& axis, const Taps* taps, int first,
               int count, std::uint32_t* blueRed, std::uint32_t* alphaGreen) {
    const auto pixel = [source](int x) {
        const std::uint32_t p = source[x];
        if constexpr (kStraight) {
            return PremultiplyAsPainter(p);
        } else {
            return p;
        }
    };
    if (axis.Pairs()) {
        // Weights 128 and 128: the pair's sum times 128.
        for (int i = 0; i < count; ++i) {
            const std::uint32_t a = pixel(2 * (first + i));
            const std::uint32_t b = pixel(2 * (first + i) + 1);
            blueRed[i] = ((a & 0x00FF00FFu) + (b & 0x00FF00FFu)) << 7;
            alphaGreen[i] = (((a >> 8) & 0x00FF00FFu) + ((b >> 8) & 0x00FF00FFu)) << 7;
        }
        return;
    }
    for (int i = 0; i < count; ++i) {
        const Taps& tap = taps[first + i];
        std::uint32_t br = 0;
        std::uint32_t ag = 0;
        for (int t = 0; t < tap.count; ++t) {
            const std::uint32_t p = pixel(tap.first + t);
            br += (p & 0x00FF00FFu) * tap.weight[t];
            ag += ((p >> 8) & 0x00FF00FFu) * tap.weight[t];
        }
        blueRed[i] = br;
        alphaGreen[i] = ag;
    }
}

// A channel's weighted sum (weights summing to 256 twice: at most 255 * 65536) rounded
// back to 8 bits.
std::uint32_t Channel(std::uint32_t sum) {
    return (sum + 32768) >> 16;
}

// One output pixel of HalveEvenLevel: the rounded mean of a 2 x 2 block.
template <bool kStraight>
std::uint32_t MeanOfFour(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    if constexpr (kStraight) {
        if ((a & b & c & d) < 0xFF000000u) {
            a = PremultiplyAsPainter(a);
            b = PremultiplyAsPainter(b);
            c = PremultiplyAsPainter(c);
            d = PremultiplyAsPainter(d);
        }
    }
    const std::uint32_t blueRed =
        (a & 0x00FF00FFu) + (b & 0x00FF00FFu) + (c & 0x00FF00FFu) + (d & 0x00FF00FFu) + 0x00020002u;
    const std::uint32_t greenAlpha = ((a >> 8) & 0x00FF00FFu) + ((b >> 8) & 0x00FF00FFu) +
                                     ((c >> 8) & 0x00FF00FFu) + ((d >> 8) & 0x00FF00FFu) +
                                     0x00020002u;
    return ((blueRed >> 2) & 0x00FF00FFu) | ((greenAlpha << 6) & 0xFF00FF00u);
}

// The common case of Reduced, both sides even: every output pixel is the rounded mean of a
// 2 x 2 block, the same result the general weights give, at a fraction of the cost. Two
// channels share a word; four 8-bit values sum to at most 1020, so the halves never carry.
template <bool kStraight, class Fetch>
void HalveEvenLevel(Fetch row, std::uint32_t* out, int width, int firstRow, int lastRow) {
    for (int y = firstRow; y < lastRow; ++y) {
        const std::uint32_t* top = row(2 * y);
        const std::uint32_t* bottom = row(2 * y + 1);
        std::uint32_t* line = out + static_cast<std::int64_t>(y) * width;
        int x = 0;
#if defined(__SSE2__)
        // Four output pixels at a time, each channel's sum of four in 16 bits (at most
        // 1022): the same (sum + 2) >> 2 as MeanOfFour. Straight pixels go this way only
        // when all eight are opaque, so that they need no premultiplying.
        const __m128i zero = _mm_setzero_si128();
        const __m128i two = _mm_set1_epi16(2);
        for (; x + 4 <= width; x += 4) {
            const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 2 * x));
            const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 2 * x + 4));
            const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + 2 * x));
            const __m128i b1 =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + 2 * x + 4));
            if constexpr (kStraight) {
                const __m128i all = _mm_and_si128(_mm_and_si128(t0, t1), _mm_and_si128(b0, b1));
                const __m128i opaque = _mm_cmpeq_epi8(_mm_or_si128(all, _mm_set1_epi32(0x00FFFFFF)),
                                                      _mm_set1_epi32(-1));
                if (_mm_movemask_epi8(opaque) != 0xFFFF) {
                    for (int k = x; k < x + 4; ++k) {
                        line[k] = MeanOfFour<kStraight>(top[2 * k], top[2 * k + 1], bottom[2 * k],
                                                        bottom[2 * k + 1]);
                    }
                    continue;
                }
            }
            const __m128i s0 =
                _mm_add_epi16(_mm_unpacklo_epi8(t0, zero), _mm_unpacklo_epi8(b0, zero));
            const __m128i s1 =
                _mm_add_epi16(_mm_unpackhi_epi8(t0, zero), _mm_unpackhi_epi8(b0, zero));
            const __m128i s2 =
                _mm_add_epi16(_mm_unpacklo_epi8(t1, zero), _mm_unpacklo_epi8(b1, zero));
            const __m128i s3 =
                _mm_add_epi16(_mm_unpackhi_epi8(t1, zero), _mm_unpackhi_epi8(b1, zero));
            // s0 holds source columns 0 and 1, s1 columns 2 and 3: output pixel 0 is the sum
            // of s0's two halves, pixel 1 of s1's.
            const __m128i first =
                _mm_add_epi16(_mm_unpacklo_epi64(s0, s1), _mm_unpackhi_epi64(s0, s1));
            const __m128i second =
                _mm_add_epi16(_mm_unpacklo_epi64(s2, s3), _mm_unpackhi_epi64(s2, s3));
            const __m128i packed = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(first, two), 2),
                                                    _mm_srli_epi16(_mm_add_epi16(second, two), 2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x), packed);
        }
#endif
        for (; x < width; ++x) {
            line[x] =
                MeanOfFour<kStraight>(top[2 * x], top[2 * x + 1], bottom[2 * x], bottom[2 * x + 1]);
        }
    }
}

// Output rows firstRow ... lastRow - 1 of a level half the size of the source, whose rows
// `row` gives (straight alpha when kStraight, else premultiplied).
template <bool kStraight, class Fetch>
void ReduceRows(Fetch row, const AxisReduction& across, const AxisReduction& down, int sourceWidth,
                int sourceHeight, std::uint32_t* pixels, int width, int firstRow, int lastRow) {
    if (sourceWidth % 2 == 0 && sourceHeight % 2 == 0) {
        HalveEvenLevel<kStraight>(row, pixels, width, firstRow, lastRow);
        return;
    }
    // Rows of horizontally reduced sums: up to three source rows feed one output row.
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(3 * 2 * kReduceChunk));
    const std::vector<Taps> columns = across.Pairs() ? std::vector<Taps>{} : across.Table();
    for (int y = firstRow; y < lastRow; ++y) {
        const Taps rows = down.At(y);
        std::uint32_t* out = pixels + static_cast<std::int64_t>(y) * width;
        for (int x0 = 0; x0 < width; x0 += kReduceChunk) {
            const int count = std::min(kReduceChunk, width - x0);
            for (int t = 0; t < rows.count; ++t) {
                std::uint32_t* blueRed = sums.data() + 2 * t * kReduceChunk;
                ReduceRow<kStraight>(row(rows.first + t), across, columns.data(), x0, count,
                                     blueRed, blueRed + kReduceChunk);
            }
            for (int i = 0; i < count; ++i) {
                std::uint32_t blue = 0, green = 0, red = 0, alpha = 0;
                for (int t = 0; t < rows.count; ++t) {
                    const std::uint32_t weight = rows.weight[t];
                    const std::uint32_t br = sums[2 * t * kReduceChunk + i];
                    const std::uint32_t ag = sums[(2 * t + 1) * kReduceChunk + i];
                    blue += (br & 0xFFFFu) * weight;
                    red += (br >> 16) * weight;
                    green += (ag & 0xFFFFu) * weight;
                    alpha += (ag >> 16) * weight;
                }
                // Every channel went through the same weights as alpha and is rounded the
                // same way, so colour never exceeds alpha: the result stays premultiplied.
                out[x0 + i] =
                    Channel(alpha) << 24 | Channel(red) << 16 | Channel(green) << 8 | Channel(blue);
            }
        }
    }
}

} // namespace

int HalvedLength(int sourceLength) {
    return AxisReduction(sourceLength).Length();
}

std::pair<int, int> HalvedSourceRows(int sourceHeight, int firstRow, int lastRow) {
    const AxisReduction down(sourceHeight);
    const Taps last = down.At(lastRow - 1);
    return {down.At(firstRow).first, last.first + last.count};
}

std::uint32_t PremultiplyAsPainter(std::uint32_t pixel) {
    if (pixel >= 0xFF000000u) {
        return pixel;
    }
    const std::uint32_t a = pixel >> 24;
    std::uint32_t t = (pixel & 0x00FF00FFu) * a;
    t = ((t + ((t >> 8) & 0x00FF00FFu) + 0x00800080u) >> 8) & 0x00FF00FFu;
    std::uint32_t g = ((pixel >> 8) & 0xFFu) * a;
    g = (g + ((g >> 8) & 0xFFu) + 0x80u) & 0xFF00u;
    return a << 24 | g | t;
}

void HalveRows(const SourceRow& row, bool straight, int sourceWidth, int sourceHeight,
               std::uint32_t* out, int firstRow, int lastRow) {
    const AxisReduction across(sourceWidth);
    const AxisReduction down(sourceHeight);
    const int width = across.Length();
    if (straight) {
        ReduceRows<true>(row, across, down, sourceWidth, sourceHeight, out, width, firstRow,
                         lastRow);
    } else {
        ReduceRows<false>(row, across, down, sourceWidth, sourceHeight, out, width, firstRow,
                          lastRow);
    }
}

} // namespace mistrand::imaging
