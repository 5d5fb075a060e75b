/*
 * Computes the alpha bytes that fade a picture's border, leaving the colour bytes alone. The
 * constructor of RectangleMaskRows turns the edge curve into small byte tables for the sides and
 * corners, and Write only copies from them, choosing by a row's distance from the opaque inner
 * rectangle. BuildRectangleMask applies this to a whole picture in parallel bands of rows. The
 * tables do not change after construction, which is what lets the bands share one object.
 */
#include "engine/EdgeMask.h"

#include "engine/AlphaRuns.h"
#include "engine/SourcePicture.h"
#include "imaging/Parallel.h"

#include <algorithm>
#include <cmath>

namespace mistrand {

namespace {

// Works out 2x^2 as ((2x / 10)^2 / 0.01) / 2. Folding the steps together could round differently
// and change alpha bytes.
float HalfCurve(float x) {
    float t = x * kCurveTenth;
    t = t * 2.0f;
    t = t * t;
    t = t / kCurveTenthSquared;
    return t * 0.5f;
}

} // namespace

float EaseInOutQuad(float x) {
    if (x < 0.0f) {
        return 0.0f;
    }
    if (x <= 0.5f) {
        return HalfCurve(x);
    }
    if (x <= 1.0f) {
        return 1.0f - HalfCurve(1.0f - x);
    }
    return 1.0f;
}

std::uint8_t CurveToAlpha(float v) {
    // Expects v in 0..1: 0.5 gives 128, and 1 gives 255.5, cut to 255.
    return static_cast<std::uint8_t>(static_cast<int>(v * 255.0f + 0.5f));
}

std::vector<float> BuildSquareTable(std::int32_t width, std::int32_t height) {
    const std::int32_t largest = std::max(width, height);
    // Indices run to half the larger side, hence the + 1 before rounding up to a multiple of 4: a
    // side of 10 needs 6 entries and gets 8.
    const std::size_t count = (static_cast<std::size_t>(std::max(largest, 0) / 2 + 1) + 3) / 4 * 4;
    std::vector<float> squares(count);
    for (std::size_t k = 0; k < count; ++k) {
        const float f = static_cast<float>(k);
        squares[k] = f * f;
    }
    return squares;
}

RectangleMaskRows::RectangleMaskRows(std::int32_t pictureWidth, std::int32_t pictureHeight,
                                     std::int32_t width, std::span<const float> squares)
    : m_width(static_cast<std::size_t>(std::max(pictureWidth, 0))),
      m_height(static_cast<std::size_t>(std::max(pictureHeight, 0))) {
    // With at most half the smaller side, opposite bands cannot overlap: a 100 x 40 picture with
    // width 30 gets 20. Write relies on this for its unsigned subtractions.
    const std::int32_t w = std::max(0, std::min(width, std::min(pictureWidth, pictureHeight) / 2));
    m_edge = static_cast<std::size_t>(w);
    if (w == 0) {
        return;
    }
    std::vector<float> localSquares;
    // The corner loop reads squares[w], so the table needs at least w + 1 entries. localSquares is
    // declared outside this block because the span goes on pointing into it.
    if (squares.size() <= static_cast<std::size_t>(w)) {
        localSquares = BuildSquareTable(pictureWidth, pictureHeight);
        squares = localSquares;
    }
    const std::size_t n = m_edge;
    // Dividing by w + 1 keeps the outermost pixel of a side above zero on the curve. For w = 3 the
    // ramp is 223, 128, 32.
    const float N = static_cast<float>(w) + 1.0f;

    // m_ramp[a - 1] is the band value a pixels outside the opaque inner rectangle.
    m_ramp.resize(n);
    for (std::int32_t a = 1; a <= w; ++a) {
        m_ramp[a - 1] = CurveToAlpha(EaseInOutQuad(1.0f - static_cast<float>(a) / N));
    }
    // Corner rows: m_cornerOut[(a - 1) * n + (b - 1)] = Q(a, b) read outward (b = 1 ... w),
    // m_cornerIn the same row read inward (b = w ... 1), as the left corners need it.
    m_cornerOut.resize(n * n);
    m_cornerIn.resize(n * n);
    for (std::size_t a = 1; a <= n; ++a) {
        // The distance is the same with a and b swapped, so half the square is computed and stored
        // twice. Beyond N the curve's argument is negative and the alpha is 0, which rounds the
        // corner.
        for (std::size_t b = a; b <= n; ++b) {
            const float d = std::sqrt(squares[a] + squares[b]);
            const std::uint8_t q = CurveToAlpha(EaseInOutQuad(1.0f - d / N));
            m_cornerOut[(a - 1) * n + (b - 1)] = q;
            m_cornerOut[(b - 1) * n + (a - 1)] = q;
        }
    }
    for (std::size_t a = 0; a < n; ++a) {
        std::reverse_copy(m_cornerOut.begin() + static_cast<std::ptrdiff_t>(a * n),
                          m_cornerOut.begin() + static_cast<std::ptrdiff_t>((a + 1) * n),
                          m_cornerIn.begin() + static_cast<std::ptrdiff_t>(a * n));
    }
    m_rampIn.assign(m_ramp.rbegin(), m_ramp.rend());
}

void RectangleMaskRows::Write(std::int32_t firstRow, std::int32_t lastRow, std::uint8_t* rows,
                              std::size_t stride) const {
    const std::size_t W = m_width;
    const std::size_t H = m_height;
    const std::size_t n = m_edge;
    const std::size_t middle = W - 2 * n;
    for (std::size_t y = static_cast<std::size_t>(std::max(firstRow, 0));
         y < static_cast<std::size_t>(std::max(lastRow, 0)) && y < H; ++y) {
        // rows points at firstRow, not at the top of the picture, so the offset counts from there;
        // firstRow must not be negative.
        std::uint8_t* row = rows + (y - static_cast<std::size_t>(firstRow)) * stride;
        if (n == 0) {
            engine_detail::SetAlphaRun(row, W, 255);
            continue;
        }
        // Runs from n on the picture's first and last rows down to 1 next to the inner rectangle,
        // and stays 0 between the bands.
        std::size_t outside = 0; // av: pixels outside the inner rectangle vertically
        if (y < n) {
            outside = n - y;
        } else if (y >= H - n) {
            outside = n - (H - 1 - y);
        }
        if (outside == 0) {
            engine_detail::SetAlphaBytes(row, m_rampIn.data(), n);
            engine_detail::SetAlphaRun(row + 4 * n, middle, 255);
            engine_detail::SetAlphaBytes(row + 4 * (W - n), m_ramp.data(), n);
        } else {
            // The corner tables start at distance 1, so row outside - 1 holds this distance.
            // Between the corners only the vertical distance counts, and a single ramp value fills
            // the run.
            const std::size_t q = (outside - 1) * n;
            engine_detail::SetAlphaBytes(row, m_cornerIn.data() + q, n);
            engine_detail::SetAlphaRun(row + 4 * n, middle, m_ramp[outside - 1]);
            engine_detail::SetAlphaBytes(row + 4 * (W - n), m_cornerOut.data() + q, n);
        }
    }
}

void BuildRectangleMask(SourcePicture& source, std::int32_t width, std::span<const float> squares) {
    const std::int32_t w0 = source.Width();
    const std::int32_t h0 = source.Height();
    // Without a picture, or with a stride or buffer too small for its size, nothing is written.
    if (source.PixelCount() <= 0 || source.Stride() < w0 * 4 ||
        source.Bytes().size() < static_cast<std::size_t>(source.Stride()) * h0) {
        return;
    }
    const std::size_t stride = static_cast<std::size_t>(source.Stride());
    std::uint8_t* base = source.PixelData();
    const RectangleMaskRows mask(w0, h0, width, squares);
    // Each band writes only its own rows and reads the shared tables, so no locking is needed.
    imaging::ParallelBands(h0, imaging::RowGrain(w0), [&](int firstRow, int lastRow) {
        mask.Write(firstRow, lastRow, base + static_cast<std::size_t>(firstRow) * stride, stride);
    });
}

} // namespace mistrand
