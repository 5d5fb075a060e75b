// The JPEG writer alone on a large picture whose rows are made as the writer asks for them
// and forgotten once it lets them go, so that what the process holds at its peak is the
// writer's own: run it under /usr/bin/time -v and read "Maximum resident set size".
//   mistrand_jpeg_peak [WIDTH HEIGHT [QUALITY]]     (default 16000 x 16000, quality 90)
// Prints the time the encoding took, the file's size and the most rows held at once.

#include "imaging/Codec.h"
#include "imaging/RowSource.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <vector>

using namespace mistrand;

namespace {

// A photo-like picture: soft shapes over a fine texture and a little grain, so that its
// blocks have about as many coefficients as a photo's at the usual qualities. Rows are
// made on demand; asking for a row the writer has let go counts as a fault.
class MadeRows : public imaging::RowSource {
public:
    MadeRows(int width, int height) : m_width(width), m_height(height) {
        m_across.resize(static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x) {
            m_across[static_cast<std::size_t>(x)] =
                static_cast<float>(50 * std::sin(x / 97.0) + 20 * std::sin(x / 7.3));
        }
    }
    int Width() const override { return m_width; }
    int Height() const override { return m_height; }
    bool HasAlpha() const override { return false; }
    void ReadRows(int first, int count, std::uint8_t* out, std::size_t stride) const override {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (first < m_released) {
                ++m_faults;
            }
            m_highest = std::max(m_highest, first + count);
            m_mostHeld = std::max(m_mostHeld, m_highest - m_released);
        }
        for (int i = 0; i < count; ++i, out += stride) {
            const int y = first + i;
            const double down = 40 * std::cos(y / 131.0) + 15 * std::sin(y / 5.9);
            std::uint32_t grain = static_cast<std::uint32_t>(y) * 2654435761u;
            for (int x = 0; x < m_width; ++x) {
                grain = grain * 1664525u + 1013904223u;
                const double base = 128 + m_across[static_cast<std::size_t>(x)] + down;
                for (int c = 0; c < 3; ++c) {
                    const int noise = static_cast<int>((grain >> (8 * c + 8)) & 31) - 15;
                    const int value = static_cast<int>(base) + noise + c * 9 - 9;
                    out[x * 4 + c] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
                }
                out[x * 4 + 3] = 255;
            }
        }
    }
    void ReleaseBefore(int row) const override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_released = std::max(m_released, row);
    }
    int Faults() const { return m_faults; }
    int MostHeld() const { return m_mostHeld; }

private:
    int m_width;
    int m_height;
    std::vector<float> m_across;
    mutable std::mutex m_mutex;
    mutable int m_released = 0;
    mutable int m_highest = 0;
    mutable int m_mostHeld = 0;
    mutable int m_faults = 0;
};

} // namespace

int main(int argc, char** argv) {
    const int width = argc > 2 ? std::atoi(argv[1]) : 16000;
    const int height = argc > 2 ? std::atoi(argv[2]) : 16000;
    const int quality = argc > 3 ? std::atoi(argv[3]) : 90;
    const MadeRows rows(width, height);
    std::size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    const bool written = imaging::EncodeToWriter(rows, "image/jpeg",
                                                 [&bytes](std::span<const std::uint8_t> piece) {
                                                     bytes += piece.size();
                                                     return true;
                                                 },
                                                 {.quality = quality});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%d x %d, quality %d: %s in %.2f s, %zu bytes, at most %d rows held, %d faults\n",
                width, height, quality, written ? "written" : "FAILED", took.count(), bytes,
                rows.MostHeld(), rows.Faults());
    return written && rows.Faults() == 0 ? 0 : 1;
}
