#pragma once

// Writing the alpha byte of runs of 32-bit pixels without touching their colour bytes.
// These loops carry almost all of a mask's time on a large picture, so they work on
// 16-byte blocks where SSE2 is there (it is on every x86-64).

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mistrand {

namespace engine_detail {

// Alpha of `count` pixels starting at `pixels` becomes `alpha`.
inline void SetAlphaRun(std::uint8_t* pixels, std::size_t count, std::uint8_t alpha) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
    const __m128i add = _mm_set1_epi32(static_cast<int>(std::uint32_t{alpha} << 24));
    for (; i + 4 <= count; i += 4) {
        auto* p = reinterpret_cast<__m128i*>(pixels + 4 * i);
        const __m128i v = _mm_loadu_si128(p);
        _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(v, keep), add));
    }
#endif
    for (; i < count; ++i) {
        pixels[4 * i + 3] = alpha;
    }
}

// Alpha of pixel i becomes alphas[i], for i below `count`.
inline void SetAlphaBytes(std::uint8_t* pixels, const std::uint8_t* alphas, std::size_t count) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alphas + i));
        const __m128i lo = _mm_unpacklo_epi8(zero, a); // alpha in the high byte of 16 bits
        const __m128i hi = _mm_unpackhi_epi8(zero, a);
        const __m128i parts[4] = {_mm_unpacklo_epi16(zero, lo), _mm_unpackhi_epi16(zero, lo),
                                  _mm_unpacklo_epi16(zero, hi), _mm_unpackhi_epi16(zero, hi)};
        for (int k = 0; k < 4; ++k) {
            auto* p = reinterpret_cast<__m128i*>(pixels + 4 * (i + 4 * k));
            const __m128i v = _mm_loadu_si128(p);
            _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(v, keep), parts[k]));
        }
    }
#endif
    for (; i < count; ++i) {
        pixels[4 * i + 3] = alphas[i];
    }
}

} // namespace engine_detail

} // namespace mistrand
