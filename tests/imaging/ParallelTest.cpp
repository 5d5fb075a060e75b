// How many workers the pixel loops and the encoders get.

#include "imaging/Parallel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace mistrand;

namespace {

// A thread held to some cores (as taskset or a container's cpuset holds a process) counts
// those, not the machine's; a count that is set wins.
TEST(WorkerCount, FollowsTheCoresTheThreadMayRunOn) {
    const std::vector<int> cores = testsupport::AllowedCpus();
    EXPECT_EQ(imaging::WorkerCount(), std::min(static_cast<int>(cores.size()), 8));
    for (const int allowed : {1, 2}) {
        if (static_cast<int>(cores.size()) < allowed) {
            continue;
        }
        int counted = 0;
        int set = 0;
        testsupport::RunOnCpus(cores, allowed, [&] {
            counted = imaging::WorkerCount();
            imaging::SetWorkerCount(5);
            set = imaging::WorkerCount();
            imaging::SetWorkerCount(0);
        });
        EXPECT_EQ(counted, allowed);
        EXPECT_EQ(set, 5);
    }
}

} // namespace
