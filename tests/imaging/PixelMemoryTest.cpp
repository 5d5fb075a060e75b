/*
 * Checks that picture memory is reused, that band loops cover their work, and that a pipeline
 * delivers rows in order. The PixelMemory tests watch one pool through PixelPoolState(), so those
 * that count blocks call ReleaseKeptPixels() first to start from an empty pool, and again at the
 * end. The ParallelBands tests fix the worker count with a Workers object and then record which
 * indexes ran and on which threads. The BandPipeline test pulls bands from a numbered source until
 * the whole height has arrived.
 */
#include "imaging/PixelMemory.h"
#include "imaging/BandPipeline.h"
#include "imaging/Parallel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace mistrand;

namespace {

using testsupport::Workers;

constexpr std::size_t kLarge = std::size_t{24} << 20; // pooled: a whole picture

TEST(PixelMemory, AFreedLargeBlockServesTheNextRequestOfItsSize) {
    imaging::ReleaseKeptPixels();
    std::uint8_t* first = imaging::AllocatePixels(kLarge, false);
    ASSERT_NE(first, nullptr);
    // Leaves non-zero bytes behind, so the zeroed request further down can only pass if the reused
    // block is really cleared.
    std::memset(first, 0x5A, kLarge);
    const std::size_t mappings = imaging::PixelPoolState().mappings;
    imaging::FreePixels(first);
    // Exactly one, which holds only because the pool was emptied at the start of the test.
    EXPECT_EQ(imaging::PixelPoolState().kept, 1u);

    // Same size, not zeroed: the very block, no new mapping.
    std::uint8_t* again = imaging::AllocatePixels(kLarge, false);
    EXPECT_EQ(again, first);
    EXPECT_EQ(imaging::PixelPoolState().mappings, mappings);
    imaging::FreePixels(again);

    // Asked for zeroed, a reused block is cleared whole.
    std::uint8_t* zeroed = imaging::AllocatePixels(kLarge, true);
    EXPECT_EQ(zeroed, first);
    EXPECT_TRUE(std::all_of(zeroed, zeroed + kLarge, [](std::uint8_t b) { return b == 0; }));
    imaging::FreePixels(zeroed);

    imaging::ReleaseKeptPixels();
    EXPECT_EQ(imaging::PixelPoolState().kept, 0u);
    EXPECT_EQ(imaging::PixelPoolState().keptBytes, 0u);
}

TEST(PixelMemory, OtherSizesGetBlocksOfTheirOwnAndFewBlocksAreKept) {
    imaging::ReleaseKeptPixels();
    std::uint8_t* a = imaging::AllocatePixels(kLarge, false);
    imaging::FreePixels(a);
    std::uint8_t* b = imaging::AllocatePixels(2 * kLarge, true);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_EQ(b[2 * kLarge - 1], 0); // a fresh mapping reads as zeros
    imaging::FreePixels(b);
    std::vector<std::uint8_t*> many;
    // Eight sizes from 24 to 52 MiB in steps of 4, all live at once, so freeing them offers the
    // pool more blocks than the four it may keep.
    for (int i = 0; i < 8; ++i) {
        many.push_back(imaging::AllocatePixels(kLarge + std::size_t(i) * (4u << 20), false));
    }
    for (std::uint8_t* block : many) {
        imaging::FreePixels(block);
    }
    const imaging::PixelPoolCounts counts = imaging::PixelPoolState();
    EXPECT_LE(counts.kept, 4u);
    EXPECT_EQ(counts.live, 0u);
    imaging::ReleaseKeptPixels();
}

TEST(PixelMemory, SmallBlocksAndNullAreHandled) {
    std::uint8_t* small = imaging::AllocatePixels(100, true);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small[99], 0);
    imaging::FreePixels(small);
    imaging::FreePixels(nullptr);
    std::uint8_t* empty = imaging::AllocatePixels(0, false);
    EXPECT_NE(empty, nullptr);
    imaging::FreePixels(empty);
    // Rounding this size up would wrap round to a small number, so the request has to fail with
    // null instead of returning a short block.
    EXPECT_EQ(imaging::AllocatePixels(SIZE_MAX, false), nullptr);
}

TEST(ParallelBands, EveryIndexOnceInContiguousBandsWhateverTheWorkers) {
    for (int workers : {1, 2, 3, 4, 8}) {
        const Workers scope(workers);
        for (int count : {0, 1, 5, 7, 100, 1001}) {
            std::vector<int> seen(static_cast<std::size_t>(count), 0);
            std::mutex mutex;
            std::set<std::thread::id> threads;
            // Counting into `seen` needs no lock because an index belongs to one band; the set of
            // thread ids is shared between bands and does. A count of 0 leaves `seen` empty, and
            // the check below then holds trivially.
            imaging::ParallelBands(count, 1, [&](int first, int last) {
                ASSERT_LE(first, last);
                for (int i = first; i < last; ++i) {
                    ++seen[static_cast<std::size_t>(i)]; // bands never overlap
                }
                const std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            });
            EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }))
                << workers << " workers, " << count;
            EXPECT_LE(threads.size(), static_cast<std::size_t>(std::max(workers, 1)));
        }
    }
}

TEST(ParallelBands, SmallWorkAndWorkInsideABandStayOnTheirThread) {
    const Workers scope(4);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> foreign{0};
    // Ten items are fewer than the 64 given as the second argument, so the work is not split even
    // with four workers.
    imaging::ParallelBands(10, 64,
                           [&](int, int) { foreign += std::this_thread::get_id() != caller; });
    EXPECT_EQ(foreign.load(), 0);

    std::atomic<int> inner{0};
    std::atomic<int> innerForeign{0};
    imaging::ParallelBands(4, 1, [&](int, int) {
        const std::thread::id outer = std::this_thread::get_id();
        imaging::ParallelBands(1000, 1, [&](int first, int last) {
            inner += last - first;
            innerForeign += std::this_thread::get_id() != outer;
        });
    });
    // Four outer items in bands of one give four callbacks of 1000 inner items. Fewer outer bands
    // would lower the sum: two would give 2000.
    EXPECT_EQ(inner.load(), 4000);
    EXPECT_EQ(innerForeign.load(), 0);
}

TEST(BandPipeline, HandsOutEveryRowOnceInOrder) {
    // Heights below, equal to and one above the band size, then one that leaves a short last band:
    // 200 is 28 bands of 7 and 4 rows over. The first pair names its type so that the others can
    // be deduced.
    for (auto [height, band] : {std::pair{1, 64}, {64, 64}, {65, 64}, {200, 7}}) {
        const testsupport::NumberedRows rows(3, height);
        imaging::BandPipeline pipeline(rows, band);
        std::vector<int> order;
        while (static_cast<int>(order.size()) < height) {
            const imaging::PipelineBand& b = pipeline.Next();
            // An empty band would add nothing to `order`, and the loop would not end.
            ASSERT_GT(b.rows, 0);
            for (int y = 0; y < b.rows; ++y) {
                ASSERT_EQ(b.Row(y)[0], (b.first + y) & 0xFF);
                order.push_back(b.first + y);
            }
        }
        for (int i = 0; i < height; ++i) {
            ASSERT_EQ(order[static_cast<std::size_t>(i)], i)
                << height << " rows, bands of " << band;
        }
    }
}

} // namespace
