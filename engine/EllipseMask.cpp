#include "engine/EdgeMask.h"

#include "engine/AlphaRuns.h"
#include "engine/SourcePicture.h"
#include "imaging/Parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Where the compiler can build single functions for AVX2 and the processor is asked at run
// time, the inside values are also taken eight at a time.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define MISTRAND_ELLIPSE_AVX2 1
#include <immintrin.h>
#endif

// The ellipse is worked out for the upper-right quarter only, in a small plane of alpha
// bytes, by a scan along rows (toward the ellipse's left and right ends) and one along
// columns (toward its top and bottom), and then mirrored into the picture. Each scan
// stops at the first fully opaque pixel and fills the rest of its line, so the curve is
// evaluated only in a band about `width` pixels wide around the rim.

namespace mistrand {

namespace {

// Lines of the quarter worth a thread: each costs a few hundred curve evaluations at most.
constexpr int kLinesPerBand = 64;

struct Geometry {
    float rx, ry, kx, ky, rx2, ry2, N, ox, oy;
    int qw, qh, cw, ch;
    bool eightWide; // inside values eight at a time (AVX2)
};

std::atomic<bool> g_allowEightWide{true};

struct RimDistance {
    bool outside;
    bool centre; // the exact centre, where the direction (and so the distance) is undefined
    float dist;
};

// Distance from (X, Y) to the ellipse along the ray from the centre, as the row scan takes
// it. The column form below is the same with the axes exchanged; the two round slightly
// differently and each scan must use its own.
RimDistance RowForm(const Geometry& g, float X, float Y) {
    const float P = Y * g.kx;
    const float s = X * X + P * P;
    const float r = std::sqrt(s);
    if (r == 0.0f) {
        return {false, true, 0.0f};
    }
    const float f = g.rx / r;
    const float dx = X - f * X;
    const float dy = (P - f * P) * g.ky;
    return {s > g.rx2, false, std::sqrt(dy * dy + dx * dx)};
}

RimDistance ColumnForm(const Geometry& g, float X, float Y) {
    const float Q = X * g.ky;
    const float s = Y * Y + Q * Q;
    const float r = std::sqrt(s);
    if (r == 0.0f) {
        return {false, true, 0.0f};
    }
    const float f = g.ry / r;
    const float dy = Y - f * Y;
    const float dx = (Q - f * Q) * g.kx;
    return {s > g.ry2, false, std::sqrt(dy * dy + dx * dx)};
}

float InsideValue(const Geometry& g, float dist) {
    return EaseInOutQuad((dist + 1.0f) / g.N) * 255.0f;
}

float OutsideValue(const Geometry& g, float dist) {
    return EaseInOutQuad((1.0f - dist) / g.N) * ((1.0f - dist) * 255.0f);
}

// Nearest integer, halves away from zero (the values are never negative).
int RoundAlpha(float v) {
    return static_cast<int>(std::round(v));
}

// One line of the quarter plane: a row (step 1) or a column (step = plane width).
struct Line {
    std::uint8_t* start; // position `origin`
    std::ptrdiff_t step;
    int origin = 0;
    std::uint8_t& operator[](int p) const { return start[(p - origin) * step]; }

    // Positions first ... last (ascending) become `value`. Rows are filled with memset:
    // these fills cover most of the quarter, so they must not go byte by byte.
    void Fill(int first, int last, std::uint8_t value) const {
        if (first > last) {
            return;
        }
        if (step == 1) {
            std::memset(start + (first - origin), value,
                        static_cast<std::size_t>(last - first + 1));
            return;
        }
        for (int p = first; p <= last; ++p) {
            start[(p - origin) * step] = value;
        }
    }
};

// From the rim outward: anti-aliased rim pixels, then zeros to the picture's border.
template <class Distance>
void OutwardRun(const Geometry& g, Line line, int first, int last, Distance distance) {
    for (int p = first; p <= last; ++p) {
        const RimDistance d = distance(p);
        if (d.outside && d.dist >= 1.0f) {
            line.Fill(p, last, 0);
            return;
        }
        int alpha = 255;
        if (d.outside) {
            alpha = RoundAlpha(OutsideValue(g, d.dist));
        } else if (!d.centre) {
            alpha = RoundAlpha(InsideValue(g, d.dist));
        }
        line[p] = static_cast<std::uint8_t>(alpha);
    }
}

#if defined(__SSE2__)
// Four inside values at once, each lane computed by the very operations (and in the very
// order) RowForm or ColumnForm and InsideValue use for one pixel, so every byte matches:
// single-precision add, multiply, divide and square root round the same in a vector lane
// as alone. `along` holds the coordinate that varies along the line (X of a row, Y of a
// column); `across` is the fixed one scaled (P = Y kx of a row, Q = X ky of a column),
// `radius` and `scale` the matching rx, ky (rows) or ry, kx (columns). Lanes at the exact
// centre come out 255.
__m128i InsideAlphas4(const Geometry& g, __m128 along, float across, float radius, float scale) {
    const __m128 b = _mm_set1_ps(across);
    const __m128 s = _mm_add_ps(_mm_mul_ps(along, along), _mm_set1_ps(across * across));
    const __m128 r = _mm_sqrt_ps(s);
    const __m128 centre = _mm_cmpeq_ps(r, _mm_setzero_ps());
    const __m128 f = _mm_div_ps(_mm_set1_ps(radius), r);
    const __m128 d1 = _mm_sub_ps(along, _mm_mul_ps(f, along));
    const __m128 d2 = _mm_mul_ps(_mm_sub_ps(b, _mm_mul_ps(f, b)), _mm_set1_ps(scale));
    const __m128 dist = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(d2, d2), _mm_mul_ps(d1, d1)));
    // EaseInOutQuad((dist + 1) / N), piece by piece.
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 x = _mm_div_ps(_mm_add_ps(dist, one), _mm_set1_ps(g.N));
    const __m128 isLow = _mm_cmple_ps(x, _mm_set1_ps(0.5f));
    const __m128 isHigh = _mm_andnot_ps(isLow, _mm_cmple_ps(x, one));
    const __m128 isNegative = _mm_cmplt_ps(x, _mm_setzero_ps());
    // Each lane needs only one of the two halves: x below one half, 1 - x above. Taking the
    // argument per lane first saves the second half's divide.
    const __m128 v = _mm_or_ps(_mm_and_ps(isLow, x), _mm_andnot_ps(isLow, _mm_sub_ps(one, x)));
    __m128 t = _mm_mul_ps(v, _mm_set1_ps(kCurveTenth));
    t = _mm_mul_ps(t, _mm_set1_ps(2.0f));
    t = _mm_mul_ps(t, t);
    t = _mm_div_ps(t, _mm_set1_ps(kCurveTenthSquared));
    const __m128 half = _mm_mul_ps(t, _mm_set1_ps(0.5f));
    __m128 curve = _mm_or_ps(_mm_and_ps(isLow, half), _mm_and_ps(isHigh, _mm_sub_ps(one, half)));
    // Above 1 the curve is 1; NaN cannot occur (dist is finite and not negative).
    curve = _mm_or_ps(curve, _mm_andnot_ps(_mm_or_ps(isLow, isHigh), one));
    curve = _mm_andnot_ps(isNegative, curve);
    const __m128 value = _mm_add_ps(_mm_mul_ps(curve, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f));
    const __m128i alpha = _mm_cvttps_epi32(value);
    return _mm_or_si128(_mm_and_si128(_mm_castps_si128(centre), _mm_set1_epi32(255)),
                        _mm_andnot_si128(_mm_castps_si128(centre), alpha));
}
#endif

// What InwardRun needs of a line for its four-at-a-time part: where the line lies.
struct LineForm {
    float offset; // added to a position to give the coordinate along the line
    float across; // P (rows) or Q (columns)
    float radius; // rx (rows) or ry (columns)
    float scale;  // ky (rows) or kx (columns)
};

#if defined(MISTRAND_ELLIPSE_AVX2)
// InsideAlphas4 for positions p, p - 1, ..., p - 7 at once, lane by lane the same
// operations; the alphas go to `out` in that order. Built for AVX2 alone (not FMA: a fused
// multiply-add would round differently), and called only where the processor has it.
__attribute__((target("avx2"))) void InsideAlphas8(const Geometry& g, int p, const LineForm& form,
                                                   std::int32_t* out) {
    const auto at = [&](int k) { return static_cast<float>(p - k) + form.offset; };
    const __m256 along = _mm256_setr_ps(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 b = _mm256_set1_ps(form.across);
    const __m256 s =
        _mm256_add_ps(_mm256_mul_ps(along, along), _mm256_set1_ps(form.across * form.across));
    const __m256 r = _mm256_sqrt_ps(s);
    const __m256 centre = _mm256_cmp_ps(r, zero, _CMP_EQ_OQ);
    const __m256 f = _mm256_div_ps(_mm256_set1_ps(form.radius), r);
    const __m256 d1 = _mm256_sub_ps(along, _mm256_mul_ps(f, along));
    const __m256 d2 =
        _mm256_mul_ps(_mm256_sub_ps(b, _mm256_mul_ps(f, b)), _mm256_set1_ps(form.scale));
    const __m256 dist = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(d2, d2), _mm256_mul_ps(d1, d1)));
    const __m256 x = _mm256_div_ps(_mm256_add_ps(dist, one), _mm256_set1_ps(g.N));
    const __m256 isLow = _mm256_cmp_ps(x, _mm256_set1_ps(0.5f), _CMP_LE_OQ);
    const __m256 isHigh = _mm256_andnot_ps(isLow, _mm256_cmp_ps(x, one, _CMP_LE_OQ));
    const __m256 isNegative = _mm256_cmp_ps(x, zero, _CMP_LT_OQ);
    const __m256 v = _mm256_blendv_ps(_mm256_sub_ps(one, x), x, isLow);
    __m256 t = _mm256_mul_ps(v, _mm256_set1_ps(kCurveTenth));
    t = _mm256_mul_ps(t, _mm256_set1_ps(2.0f));
    t = _mm256_mul_ps(t, t);
    t = _mm256_div_ps(t, _mm256_set1_ps(kCurveTenthSquared));
    const __m256 half = _mm256_mul_ps(t, _mm256_set1_ps(0.5f));
    __m256 curve = _mm256_blendv_ps(_mm256_sub_ps(one, half), half, isLow);
    curve = _mm256_blendv_ps(one, curve, _mm256_or_ps(isLow, isHigh));
    curve = _mm256_andnot_ps(isNegative, curve);
    const __m256 value =
        _mm256_add_ps(_mm256_mul_ps(curve, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f));
    const __m256i alpha = _mm256_blendv_epi8(_mm256_cvttps_epi32(value), _mm256_set1_epi32(255),
                                             _mm256_castps_si256(centre));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), alpha);
}

bool ProcessorHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}
#endif

// From just inside the rim toward the centre line, down to `limit`. Positions are taken
// four at a time while four remain (every one of them gets the inside value, rounded by
// adding 0.5 and truncating), then one at a time (outside pixels skipped, rounded to
// nearest). The first opaque pixel ends the run: it and every position beyond it down to
// the limit are opaque. They are left for the caller to fill, and the first of them is
// returned (limit - 1 when the run found none).
template <class Distance>
int InwardRun(const Geometry& g, Line line, int start, int limit, const LineForm& form,
              Distance distance) {
    int p = start;
#if defined(MISTRAND_ELLIPSE_AVX2)
    // Eight at a time are two of the four-at-a-time steps below: the same positions, values
    // and rounding, so where the run ends does not depend on the width taken.
    if (g.eightWide) {
        for (; p >= limit + 7; p -= 8) {
            alignas(32) std::int32_t alphas[8];
            InsideAlphas8(g, p, form, alphas);
            for (int k = 0; k < 8; ++k) {
                if (alphas[k] >= 255) {
                    return p - k;
                }
                line[p - k] = static_cast<std::uint8_t>(alphas[k]);
            }
        }
    }
#endif
    for (; p >= limit + 3; p -= 4) {
#if defined(__SSE2__)
        const float first = static_cast<float>(p) + form.offset;
        const __m128 along = _mm_setr_ps(first, static_cast<float>(p - 1) + form.offset,
                                         static_cast<float>(p - 2) + form.offset,
                                         static_cast<float>(p - 3) + form.offset);
        alignas(16) std::int32_t alphas[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(alphas),
                        InsideAlphas4(g, along, form.across, form.radius, form.scale));
        (void)distance;
#endif
        for (int k = 0; k < 4; ++k) {
#if defined(__SSE2__)
            const int alpha = alphas[k];
#else
            const RimDistance d = distance(p - k);
            const int alpha = d.centre ? 255 : static_cast<int>(InsideValue(g, d.dist) + 0.5f);
#endif
            if (alpha >= 255) {
                return p - k;
            }
            line[p - k] = static_cast<std::uint8_t>(alpha);
        }
    }
    for (; p >= limit; --p) {
        const RimDistance d = distance(p);
        if (d.outside) {
            continue;
        }
        const int alpha = d.centre ? 255 : RoundAlpha(InsideValue(g, d.dist));
        if (alpha >= 255) {
            return p;
        }
        line[p] = static_cast<std::uint8_t>(alpha);
    }
    return limit - 1;
}

// Where the rim meets row j of the quarter (xe) and column c (ye), as the scans take it.
float RowEnd(const Geometry& g, int j) {
    const float Y = static_cast<float>(j) + g.oy;
    const float P = Y * g.kx;
    const float t = g.rx2 - P * P;
    return t > 0.0f ? std::sqrt(t) : 0.0f;
}

float ColumnEnd(const Geometry& g, int c) {
    const float X = static_cast<float>(c) + g.ox;
    const float Q = X * g.ky;
    const float t = g.ry2 - Q * Q;
    return t > 0.0f ? std::sqrt(t) : 0.0f;
}

// The first line whose rim end lies more than a pixel from the previous line's: from
// there on the rim runs too steeply for lines of this direction to meet it well.
template <class End> int LinesDone(int last, float start, End end) {
    float prev = start;
    for (int k = 0; k <= last; ++k) {
        const float e = end(k);
        if (prev - e > 1.0f) {
            return k;
        }
        prev = e;
    }
    return last + 1;
}

// The quarter plane has (qw + 1) columns and (qh + 1) rows: column offset i from the
// centre column rightward, row offset j from the centre row upward. Rows below rowsDone
// are made by the row scan, the rest by the column scan, and every line depends on nothing
// but its own position, so lines are shared out among the workers.
int RowsDone(const Geometry& g) {
    return LinesDone(g.qh, static_cast<float>(g.qw), [&g](int j) { return RowEnd(g, j); });
}

// Quarter row j (below RowsDone) by the row scan.
void ScanRow(const Geometry& g, int j, std::uint8_t* out) {
    const float Y = static_cast<float>(j) + g.oy;
    const int i0 = static_cast<int>(RowEnd(g, j) - g.ox);
    const Line row{out, 1};
    const auto distance = [&](int i) { return RowForm(g, static_cast<float>(i) + g.ox, Y); };
    OutwardRun(g, row, i0, g.qw, distance);
    const LineForm form{g.ox, Y * g.kx, g.rx, g.ky};
    row.Fill(0, InwardRun(g, row, i0 - 1, 0, form, distance), 255);
}

int ColumnsDone(const Geometry& g) {
    return LinesDone(g.qw, static_cast<float>(g.qh), [&g](int c) { return ColumnEnd(g, c); });
}

// The lowest quarter row the column scan writes: rowsDone, or lower where a column's rim
// end lies below it (the column scan, made after the row scan, then has the last word).
int LowestColumnRow(const Geometry& g, int rowsDone) {
    int lowest = rowsDone;
    for (int c = 0; c < ColumnsDone(g); ++c) {
        lowest = std::min(lowest, static_cast<int>(ColumnEnd(g, c) - g.oy));
    }
    return std::max(lowest, 0);
}

// The column scan's part of the quarter, over rows the row scan already made: into
// `plane`, whose first row is quarter row `planeRow` (LowestColumnRow or lower).
void ScanColumns(const Geometry& g, int rowsDone, int planeRow, std::uint8_t* plane) {
    const std::ptrdiff_t pw = g.qw + 1;
    const int columnsDone = ColumnsDone(g); // T
    std::vector<std::int32_t> opaqueTop(static_cast<std::size_t>(g.qw) + 1, rowsDone - 1);
    imaging::ParallelBands(columnsDone, kLinesPerBand, [&](int firstColumn, int lastColumn) {
        for (int c = firstColumn; c < lastColumn; ++c) {
            const float X = static_cast<float>(c) + g.ox;
            const int k0 = static_cast<int>(ColumnEnd(g, c) - g.oy);
            const Line column{plane + c, pw, planeRow};
            const auto distance = [&](int k) {
                return ColumnForm(g, X, static_cast<float>(k) + g.oy);
            };
            OutwardRun(g, column, k0, g.qh, distance);
            const LineForm form{g.oy, X * g.ky, g.ry, g.kx};
            opaqueTop[static_cast<std::size_t>(c)] =
                InwardRun(g, column, k0 - 1, rowsDone, form, distance);
        }
    });
    // The opaque ends of the columns, filled row by row: walking a column touches a new
    // cache line for every pixel, and these fills cover a large part of the quarter. The
    // corner beyond both scans lies outside the ellipse.
    const int rows = g.qh + 1 - rowsDone;
    imaging::ParallelBands(rows, kLinesPerBand, [&](int firstRow, int lastRow) {
        for (int k = rowsDone + firstRow; k < rowsDone + lastRow; ++k) {
            std::uint8_t* row = plane + (k - planeRow) * pw;
            int c = 0;
#if defined(__SSE2__)
            // Sixteen columns at a time: the comparison gives 0xFF where the column is
            // opaque at this row and 0 elsewhere, and OR-ing that in writes exactly the 255s.
            const __m128i above = _mm_set1_epi32(k - 1);
            for (; c + 16 <= columnsDone; c += 16) {
                const auto* top = reinterpret_cast<const __m128i*>(opaqueTop.data() + c);
                const __m128i a = _mm_cmpgt_epi32(_mm_loadu_si128(top), above);
                const __m128i b = _mm_cmpgt_epi32(_mm_loadu_si128(top + 1), above);
                const __m128i d = _mm_cmpgt_epi32(_mm_loadu_si128(top + 2), above);
                const __m128i e = _mm_cmpgt_epi32(_mm_loadu_si128(top + 3), above);
                const __m128i mask = _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(d, e));
                auto* out = reinterpret_cast<__m128i*>(row + c);
                _mm_storeu_si128(out, _mm_or_si128(_mm_loadu_si128(out), mask));
            }
#endif
            for (; c < columnsDone; ++c) {
                if (k <= opaqueTop[static_cast<std::size_t>(c)]) {
                    row[c] = 255;
                }
            }
            if (columnsDone <= g.qw) {
                std::memset(row + columnsDone, 0, static_cast<std::size_t>(g.qw + 1 - columnsDone));
            }
        }
    });
}

// The whole quarter plane.
void BuildQuarter(const Geometry& g, std::uint8_t* plane) {
    const std::ptrdiff_t pw = g.qw + 1;
    const int rowsDone = RowsDone(g); // R
    imaging::ParallelBands(rowsDone, kLinesPerBand, [&](int firstRow, int lastRow) {
        for (int j = firstRow; j < lastRow; ++j) {
            ScanRow(g, j, plane + j * pw);
        }
    });
    ScanColumns(g, rowsDone, 0, plane);
}

// dst[i] = src[n - 1 - i]: the left half of every mirrored row.
void ReverseBytes(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 16 - i));
        v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
        v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
    }
#endif
    for (; i < n; ++i) {
        dst[i] = src[n - 1 - i];
    }
}

// A full alpha row in five parts: transparent, fading in, opaque, fading out, transparent.
// The uniform parts are written without reading an alpha row, which is most of a row in the
// middle of a large picture.
struct MirroredRow {
    std::size_t width;    // W
    std::size_t zeros;    // at each end
    std::size_t opaqueAt; // the opaque part: [opaqueAt, opaqueEnd)
    std::size_t opaqueEnd;
    std::size_t centre; // cw: where the right half (the quarter row as it is) starts
};

// The parts of the row mirrored from `quarter` (its left half is the quarter reversed, its
// right half starts at column cw).
MirroredRow RunsOf(const std::uint8_t* quarter, std::size_t pw, int cw, int W) {
    std::size_t opaque = 0; // leading 255s of the quarter row: the centre outward
#if defined(__SSE2__)
    const __m128i full = _mm_set1_epi8(static_cast<char>(0xFF));
    while (opaque + 16 <= pw &&
           _mm_movemask_epi8(_mm_cmpeq_epi8(
               _mm_loadu_si128(reinterpret_cast<const __m128i*>(quarter + opaque)), full)) ==
               0xFFFF) {
        opaque += 16;
    }
#endif
    while (opaque < pw && quarter[opaque] == 255) {
        ++opaque;
    }
    std::size_t zeros = 0; // trailing zeros: the picture's edge inward
#if defined(__SSE2__)
    while (zeros + 16 <= pw - opaque &&
           _mm_movemask_epi8(_mm_cmpeq_epi8(
               _mm_loadu_si128(reinterpret_cast<const __m128i*>(quarter + pw - 16 - zeros)),
               _mm_setzero_si128())) == 0xFFFF) {
        zeros += 16;
    }
#endif
    while (zeros < pw - opaque && quarter[pw - 1 - zeros] == 0) {
        ++zeros;
    }
    const std::size_t start = pw - opaque;
    const std::size_t end = static_cast<std::size_t>(cw) + opaque;
    return {static_cast<std::size_t>(W), zeros, start, std::max(start, end),
            static_cast<std::size_t>(cw)};
}

// Writes the alpha bytes of one picture row. The right fading part is the quarter row's
// own bytes, the left one those bytes reversed (`reversed` holds them). The fading parts
// may meet or overlap at the centre column of an odd width, where both hold the same byte.
void WriteRow(std::uint8_t* pixels, const std::uint8_t* quarter, const std::uint8_t* reversed,
              const MirroredRow& runs) {
    const std::size_t rampEnd = runs.width - runs.zeros;
    engine_detail::SetAlphaRun(pixels, runs.zeros, 0);
    if (runs.opaqueAt > runs.zeros) { // never less: the zeros end where the quarter fades
        engine_detail::SetAlphaBytes(pixels + 4 * runs.zeros, reversed, runs.opaqueAt - runs.zeros);
    }
    engine_detail::SetAlphaRun(pixels + 4 * runs.opaqueAt, runs.opaqueEnd - runs.opaqueAt, 255);
    if (rampEnd > runs.opaqueEnd) {
        engine_detail::SetAlphaBytes(pixels + 4 * runs.opaqueEnd,
                                     quarter + (runs.opaqueEnd - runs.centre),
                                     rampEnd - runs.opaqueEnd);
    }
    engine_detail::SetAlphaRun(pixels + 4 * rampEnd, runs.zeros, 0);
}

// Quarter row `quarter` as a row of the W-pixel picture: its runs, and the row's left fading
// part (quarter bytes pw - 1 - k for the row's columns k) into `reversed`.
MirroredRow Mirror(const std::uint8_t* quarter, std::size_t pw, int cw, int W,
                   std::uint8_t* reversed) {
    const MirroredRow runs = RunsOf(quarter, pw, cw, W);
    ReverseBytes(quarter + (pw - runs.opaqueAt), runs.opaqueAt - runs.zeros, reversed);
    return runs;
}

// The ellipse of a W x H picture (both above 2) faded over `width` pixels.
Geometry GeometryOf(std::int32_t W, std::int32_t H, std::int32_t width) {
    Geometry g{};
    g.rx = static_cast<float>(W - 1) * 0.5f;
    g.ry = static_cast<float>(H - 1) * 0.5f;
    g.kx = g.rx / g.ry;
    g.ky = g.ry / g.rx;
    g.rx2 = g.rx * g.rx;
    g.ry2 = g.ry * g.ry;
    g.N = static_cast<float>(std::max(width, 0)) + 1.0f;
    g.ox = W % 2 == 1 ? 0.0f : 0.5f;
    g.oy = H % 2 == 1 ? 0.0f : 0.5f;
    g.qw = (W - 1) / 2;
    g.qh = (H - 1) / 2;
    g.cw = W / 2;
    g.ch = H / 2;
    g.eightWide = false;
#if defined(MISTRAND_ELLIPSE_AVX2)
    g.eightWide = g_allowEightWide.load(std::memory_order_relaxed) && ProcessorHasAvx2();
#endif

    return g;
}

} // namespace

namespace engine_detail {

void AllowEightWideEllipse(bool allow) {
    g_allowEightWide.store(allow, std::memory_order_relaxed);
}

} // namespace engine_detail

bool BuildEllipseMask(SourcePicture& source, std::int32_t width) {
    const std::int32_t W = source.Width();
    const std::int32_t H = source.Height();
    if (source.PixelCount() <= 0 || source.Stride() < W * 4 ||
        source.Bytes().size() < static_cast<std::size_t>(source.Stride()) * H) {
        return false;
    }
    if (W <= 2 || H <= 2) {
        return false;
    }
    const Geometry g = GeometryOf(W, H, width);
    const std::size_t pw = static_cast<std::size_t>(g.qw) + 1;
    // Every byte of the quarter is written by the scans, so it starts uninitialised. It is
    // pixel memory: a large picture's quarter is megabytes, and the next mask reuses it.
    struct FreePlane {
        void operator()(std::uint8_t* p) const { imaging::FreePixels(p); }
    };
    const std::unique_ptr<std::uint8_t[], FreePlane> plane(
        imaging::AllocatePixels(pw * (static_cast<std::size_t>(g.qh) + 1), false));
    if (plane == nullptr) {
        return false; // without memory for the plane the picture keeps the alpha it has
    }
    BuildQuarter(g, plane.get());

    // Mirror: each quarter row becomes a full alpha row (reversed on the left half),
    // written to its row above the centre and the matching row below.
    const std::size_t stride = static_cast<std::size_t>(source.Stride());
    imaging::ParallelBands(g.qh + 1, imaging::RowGrain(2LL * W), [&](int firstRow, int lastRow) {
        std::vector<std::uint8_t> reversed(pw);
        for (int j = firstRow; j < lastRow; ++j) {
            const std::uint8_t* quarter = plane.get() + static_cast<std::size_t>(j) * pw;
            const MirroredRow runs = Mirror(quarter, pw, g.cw, W, reversed.data());
            const std::size_t upper = static_cast<std::size_t>(g.qh - j);
            const std::size_t lower = static_cast<std::size_t>(g.ch + j);
            WriteRow(source.PixelData() + upper * stride, quarter, reversed.data(), runs);
            if (lower != upper) {
                WriteRow(source.PixelData() + lower * stride, quarter, reversed.data(), runs);
            }
        }
    });
    return true;
}

struct EllipseMaskRows::Curve {
    Geometry g;
    int width; // the picture's
    std::size_t pw;
};

EllipseMaskRows::~EllipseMaskRows() = default;
EllipseMaskRows::EllipseMaskRows(EllipseMaskRows&&) noexcept = default;

EllipseMaskRows::EllipseMaskRows(std::int32_t pictureWidth, std::int32_t pictureHeight,
                                 std::int32_t width) {
    if (pictureWidth <= 2 || pictureHeight <= 2) {
        return;
    }
    const Geometry g = GeometryOf(pictureWidth, pictureHeight, width);
    const std::size_t pw = static_cast<std::size_t>(g.qw) + 1;
    // The rows the row scan alone makes are made again for each band that needs them;
    // the column scan's part (the top and bottom of the ellipse, where the rim runs flat)
    // is made once, in a plane of its own, and kept as each row's fading bytes alone: the
    // opaque run before them and the zeros after them are counts.
    const int rowsDone = RowsDone(g);
    m_firstKept = LowestColumnRow(g, rowsDone);
    const std::size_t keptRows = static_cast<std::size_t>(g.qh + 1 - m_firstKept);
    struct FreePlane {
        void operator()(std::uint8_t* p) const { imaging::FreePixels(p); }
    };
    const std::unique_ptr<std::uint8_t[], FreePlane> plane(
        imaging::AllocatePixels(std::max<std::size_t>(1, pw * keptRows), false));
    if (plane == nullptr) {
        return;
    }
    for (int j = m_firstKept; j < rowsDone; ++j) {
        ScanRow(g, j, plane.get() + static_cast<std::size_t>(j - m_firstKept) * pw);
    }
    ScanColumns(g, rowsDone, m_firstKept, plane.get());
    m_rows.resize(keptRows);
    for (std::size_t j = 0; j < keptRows; ++j) {
        const std::uint8_t* row = plane.get() + j * pw;
        std::size_t opaque = 0;
        while (opaque < pw && row[opaque] == 255) {
            ++opaque;
        }
        std::size_t end = pw;
        while (end > opaque && row[end - 1] == 0) {
            --end;
        }
        m_rows[j] = {opaque, end, m_bytes.size()};
        m_bytes.insert(m_bytes.end(), row + opaque, row + end);
    }
    m_bytes.shrink_to_fit();
    m_curve = std::make_unique<Curve>(Curve{g, pictureWidth, pw});
}

void EllipseMaskRows::Write(std::int32_t firstRow, std::int32_t lastRow, std::uint8_t* rows,
                            std::size_t stride) const {
    if (!Ok()) {
        return;
    }
    const Geometry& g = m_curve->g;
    const std::size_t pw = m_curve->pw;
    std::vector<std::uint8_t> quarter(pw);
    std::vector<std::uint8_t> reversed(pw);
    for (std::int32_t y = firstRow; y < lastRow; ++y, rows += stride) {
        // Rows above the centre row take the quarter row as far above it, rows below as far
        // below it, as the whole mask mirrors them.
        const int j = y <= g.qh ? g.qh - y : y - g.ch;
        if (j < m_firstKept) {
            ScanRow(g, j, quarter.data());
        } else {
            const QuarterRow& part = m_rows[static_cast<std::size_t>(j - m_firstKept)];
            std::memset(quarter.data(), 255, part.opaque);
            // A row may have no fading bytes at all (and the kept bytes none either).
            std::copy(m_bytes.begin() + static_cast<std::ptrdiff_t>(part.offset),
                      m_bytes.begin() +
                          static_cast<std::ptrdiff_t>(part.offset + part.end - part.opaque),
                      quarter.begin() + static_cast<std::ptrdiff_t>(part.opaque));
            std::memset(quarter.data() + part.end, 0, pw - part.end);
        }
        const MirroredRow runs = Mirror(quarter.data(), pw, g.cw, m_curve->width, reversed.data());
        WriteRow(rows, quarter.data(), reversed.data(), runs);
    }
}

} // namespace mistrand
