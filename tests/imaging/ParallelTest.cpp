// How many workers the pixel loops and the encoders get.

#include "imaging/Parallel.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace mistrand;

namespace {

// A thread held to some cores (as taskset or a container's cpuset holds a process) counts
// those, not the machine's; a count that is set wins.
TEST(WorkerCount, FollowsTheCoresTheThreadMayRunOn) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            cores.push_back(cpu);
        }
    }
    EXPECT_EQ(imaging::WorkerCount(), std::min(static_cast<int>(cores.size()), 8));
    for (const int allowed : {1, 2}) {
        if (static_cast<int>(cores.size()) < allowed) {
            continue;
        }
        int counted = 0;
        int set = 0;
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (int i = 0; i < allowed; ++i) {
                CPU_SET(cores[static_cast<std::size_t>(i)], &some);
            }
            ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
            counted = imaging::WorkerCount();
            imaging::SetWorkerCount(5);
            set = imaging::WorkerCount();
            imaging::SetWorkerCount(0);
        }).join();
        EXPECT_EQ(counted, allowed);
        EXPECT_EQ(set, 5);
    }
}

} // namespace
