#include "engine/EdgeMask.h"

#include "engine/AlphaRuns.h"
#include "engine/SourcePicture.h"
#include "imaging/Parallel.h"

#include <algorithm>
#include <cmath>

namespace mistrand {

namespace {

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
    return static_cast<std::uint8_t>(static_cast<int>(v * 255.0f + 0.5f));
}

std::vector<float> BuildSquareTable(std::int32_t width, std::int32_t height) {
    const std::int32_t largest = std::max(width, height);
    const std::size_t count = (static_cast<std::size_t>(std::max(largest, 0) / 2 + 1) + 3) / 4 * 4;
    std::vector<float> squares(count);
    for (std::size_t k = 0; k < count; ++k) {
        const float f = static_cast<float>(k);
        squares[k] = f * f;
    }
    return squares;
}

void BuildRectangleMask(SourcePicture& source, std::int32_t width, std::span<const float> squares) {
    const std::int32_t w0 = source.Width();
    const std::int32_t h0 = source.Height();
    if (source.PixelCount() <= 0 || source.Stride() < w0 * 4 ||
        source.Bytes().size() < static_cast<std::size_t>(source.Stride()) * h0) {
        return;
    }
    const std::size_t W = static_cast<std::size_t>(w0);
    const std::size_t H = static_cast<std::size_t>(h0);
    const std::size_t stride = static_cast<std::size_t>(source.Stride());
    std::uint8_t* base = source.PixelData();

    const std::int32_t w = std::max(0, std::min(width, std::min(w0, h0) / 2));
    if (w == 0) {
        imaging::ParallelBands(h0, imaging::RowGrain(w0), [&](int firstRow, int lastRow) {
            for (int y = firstRow; y < lastRow; ++y) {
                engine_detail::SetAlphaRun(base + static_cast<std::size_t>(y) * stride, W, 255);
            }
        });
        return;
    }
    std::vector<float> localSquares;
    if (squares.size() <= static_cast<std::size_t>(w)) {
        localSquares = BuildSquareTable(w0, h0);
        squares = localSquares;
    }
    const std::size_t n = static_cast<std::size_t>(w);
    const float N = static_cast<float>(w) + 1.0f;

    // ramp[a - 1] is the band value a pixels outside the opaque inner rectangle.
    std::vector<std::uint8_t> ramp(n);
    for (std::int32_t a = 1; a <= w; ++a) {
        ramp[a - 1] = CurveToAlpha(EaseInOutQuad(1.0f - static_cast<float>(a) / N));
    }
    // Corner rows: cornerOut[(a - 1) * n + (b - 1)] = Q(a, b) read outward (b = 1 ... w),
    // cornerIn the same row read inward (b = w ... 1), as the left corners need it.
    std::vector<std::uint8_t> cornerOut(n * n);
    std::vector<std::uint8_t> cornerIn(n * n);
    for (std::size_t a = 1; a <= n; ++a) {
        for (std::size_t b = a; b <= n; ++b) {
            const float d = std::sqrt(squares[a] + squares[b]);
            const std::uint8_t q = CurveToAlpha(EaseInOutQuad(1.0f - d / N));
            cornerOut[(a - 1) * n + (b - 1)] = q;
            cornerOut[(b - 1) * n + (a - 1)] = q;
        }
    }
    for (std::size_t a = 0; a < n; ++a) {
        std::reverse_copy(cornerOut.begin() + static_cast<std::ptrdiff_t>(a * n),
                          cornerOut.begin() + static_cast<std::ptrdiff_t>((a + 1) * n),
                          cornerIn.begin() + static_cast<std::ptrdiff_t>(a * n));
    }
    std::vector<std::uint8_t> rampIn(ramp.rbegin(), ramp.rend());

    const std::size_t middle = W - 2 * n;
    imaging::ParallelBands(h0, imaging::RowGrain(w0), [&](int firstRow, int lastRow) {
        for (std::size_t y = static_cast<std::size_t>(firstRow);
             y < static_cast<std::size_t>(lastRow); ++y) {
            std::uint8_t* row = base + y * stride;
            std::size_t outside = 0; // av: pixels outside the inner rectangle vertically
            if (y < n) {
                outside = n - y;
            } else if (y >= H - n) {
                outside = n - (H - 1 - y);
            }
            if (outside == 0) {
                engine_detail::SetAlphaBytes(row, rampIn.data(), n);
                engine_detail::SetAlphaRun(row + 4 * n, middle, 255);
                engine_detail::SetAlphaBytes(row + 4 * (W - n), ramp.data(), n);
            } else {
                const std::size_t q = (outside - 1) * n;
                engine_detail::SetAlphaBytes(row, cornerIn.data() + q, n);
                engine_detail::SetAlphaRun(row + 4 * n, middle, ramp[outside - 1]);
                engine_detail::SetAlphaBytes(row + 4 * (W - n), cornerOut.data() + q, n);
            }
        }
    });
}

} // namespace mistrand
