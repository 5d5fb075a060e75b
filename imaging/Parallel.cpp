#include "imaging/Parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <sched.h>

namespace mistrand::imaging {

namespace {

constexpr int kMostWorkers = 8;

std::atomic<int> g_workerCount{0};

// Set on every thread while it runs a band: a loop inside a band (composing the rows a
// writer's band asks for, say) runs on that thread alone instead of starting more.
thread_local bool t_inBand = false;

struct BandScope {
    bool previous = t_inBand;
    BandScope() { t_inBand = true; }
    ~BandScope() { t_inBand = previous; }
};

int MachineCores() {
    return std::clamp(AvailableCores(), 1, kMostWorkers);
}

} // namespace

int AvailableCores() {
    // A process held to some of the machine's cores (taskset, a container's cpuset) gains
    // nothing from more threads than it has cores, and each costs memory (an encoder keeps
    // buffers for every thread it is given). The machine's count where the system does not
    // say.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    int cores = 0;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        cores = CPU_COUNT(&allowed);
    }
    if (cores <= 0) {
        cores = static_cast<int>(std::thread::hardware_concurrency());
    }
    return std::max(cores, 1);
}

int WorkerCount() {
    const int set = g_workerCount.load(std::memory_order_relaxed);
    return set > 0 ? set : MachineCores();
}

void SetWorkerCount(int count) {
    g_workerCount.store(std::max(count, 0), std::memory_order_relaxed);
}

void ParallelBands(int count, int grain, const std::function<void(int, int)>& work) {
    if (count <= 0) {
        return;
    }
    const int bands = t_inBand ? 1 : std::clamp(count / std::max(grain, 1), 1, WorkerCount());
    if (bands == 1) {
        work(0, count);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(bands) - 1);
    const auto bandStart = [count, bands](int band) {
        return static_cast<int>(static_cast<long long>(count) * band / bands);
    };
    for (int band = 1; band < bands; ++band) {
        threads.emplace_back([&work, first = bandStart(band), last = bandStart(band + 1)] {
            const BandScope scope;
            work(first, last);
        });
    }
    {
        const BandScope scope;
        work(0, bandStart(1));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

} // namespace mistrand::imaging
