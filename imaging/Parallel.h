#pragma once

#include <algorithm>
#include <functional>

namespace mistrand::imaging {

// The cores this process may run on (its CPU affinity), at least 1.
int AvailableCores();
// How many threads the pixel loops and the encoders use: the cores this process may run
// on (at most 8) unless set.
int WorkerCount();
// 0 goes back to the machine's cores. The results never depend on it: every loop split
// this way gives each thread rows of its own, computed as the single thread would.
void SetWorkerCount(int count);

// Runs work(first, last) over [0, count) cut into contiguous bands, one per worker, the
// calling thread taking the first. No band is shorter than `grain` (less work than that
// is not worth a thread), so small counts run on the calling thread alone. Returns after
// every band is done.
void ParallelBands(int count, int grain, const std::function<void(int, int)>& work);

// The least number of rows of this width worth a thread of their own: about a quarter of
// a million pixels, far more work than starting a thread costs.
inline int RowGrain(long long pixelsPerRow) {
    constexpr long long kPixelsPerBand = 1 << 18;
    return static_cast<int>(
        pixelsPerRow >= kPixelsPerBand ? 1 : kPixelsPerBand / std::max(pixelsPerRow, 1LL));
}

} // namespace mistrand::imaging
