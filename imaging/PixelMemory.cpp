#include "imaging/PixelMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace mistrand::imaging {

namespace {

// Blocks from this size on are mapped and pooled; below it the heap serves well.
constexpr std::size_t kPooledFrom = std::size_t{4} << 20;
// The huge page size of x86-64 and most other 64-bit systems; blocks are multiples of it
// and start on it, so the kernel can back all of a block with huge pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Free blocks kept for reuse, at most: two outputs take turns (the one on screen and the
// next one), with the preview's copies beside them.
constexpr std::size_t kKeptBlocks = 4;
constexpr std::size_t kKeptBytes = std::size_t{1} << 30;

std::size_t RoundUp(std::size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

void* MapAligned(std::size_t size) {
    // Mapped with one huge page to spare, then trimmed to a huge page boundary.
    void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) {
        munmap(raw, aligned - start);
    }
    const std::uintptr_t end = start + size + kHugePage;
    if (end > aligned + size) {
        munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    }
    void* block = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
    madvise(block, size, MADV_HUGEPAGE); // only advice: without it the block still works
#endif
    return block;
}

struct Pool {
    std::mutex mutex;
    std::unordered_map<void*, std::size_t> live;     // block -> mapped size
    std::vector<std::pair<void*, std::size_t>> kept; // oldest first
    std::size_t keptBytes = 0;
    std::size_t mappings = 0;

    // Takes a kept block of exactly `size` bytes, or null. Caller holds the mutex.
    void* TakeKept(std::size_t size) {
        for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
            if (it->second == size) {
                void* block = it->first;
                keptBytes -= size;
                kept.erase(std::next(it).base());
                return block;
            }
        }
        return nullptr;
    }

    // Unmaps kept blocks, oldest first, until at most `blocks` of them with at most
    // `bytes` in all remain. Caller holds the mutex.
    void Shrink(std::size_t blocks, std::size_t bytes) {
        while (!kept.empty() && (kept.size() > blocks || keptBytes > bytes)) {
            munmap(kept.front().first, kept.front().second);
            keptBytes -= kept.front().second;
            kept.erase(kept.begin());
        }
    }
};

Pool& ThePool() {
    static Pool* pool = new Pool; // never destroyed: blocks may be freed during exit
    return *pool;
}

} // namespace

std::uint8_t* AllocatePixels(std::size_t bytes, bool zeroed) {
    if (bytes < kPooledFrom) {
        const std::size_t size = bytes == 0 ? 1 : bytes;
        return static_cast<std::uint8_t*>(zeroed ? std::calloc(size, 1) : std::malloc(size));
    }
    if (bytes > SIZE_MAX - 2 * kHugePage) {
        return nullptr;
    }
    const std::size_t size = RoundUp(bytes);
    Pool& pool = ThePool();
    std::unique_lock lock(pool.mutex);
    void* block = pool.TakeKept(size);
    bool fresh = false;
    if (block == nullptr) {
        // Blocks of other sizes are unlikely to be asked for again soon; they make room.
        pool.Shrink(pool.kept.size(), kKeptBytes > size ? kKeptBytes - size : 0);
        block = MapAligned(size);
        if (block == nullptr) {
            pool.Shrink(0, 0);
            block = MapAligned(size);
        }
        if (block == nullptr) {
            return nullptr;
        }
        ++pool.mappings;
        fresh = true;
    }
    pool.live.emplace(block, size);
    lock.unlock();
    // A fresh mapping reads as zeros already and is left untouched until it is written.
    if (zeroed && !fresh) {
        std::memset(block, 0, bytes);
    }
    return static_cast<std::uint8_t*>(block);
}

void FreePixels(std::uint8_t* pixels) {
    if (pixels == nullptr) {
        return;
    }
    Pool& pool = ThePool();
    {
        const std::lock_guard lock(pool.mutex);
        const auto it = pool.live.find(pixels);
        if (it != pool.live.end()) {
            const std::size_t size = it->second;
            pool.live.erase(it);
            pool.kept.emplace_back(pixels, size);
            pool.keptBytes += size;
            // The newest block always stays, however large.
            pool.Shrink(kKeptBlocks, std::max(kKeptBytes, size));
            return;
        }
    }
    std::free(pixels);
}

void AdviseHugePages(void* memory, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t first = (start + kHugePage - 1) / kHugePage * kHugePage;
    const std::uintptr_t last = (start + bytes) / kHugePage * kHugePage;
    if (memory != nullptr && last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)memory;
    (void)bytes;
#endif
}

void ReleaseKeptPixels() {
    Pool& pool = ThePool();
    const std::lock_guard lock(pool.mutex);
    pool.Shrink(0, 0);
}

PixelPoolCounts PixelPoolState() {
    Pool& pool = ThePool();
    const std::lock_guard lock(pool.mutex);
    return {pool.live.size(), pool.kept.size(), pool.keptBytes, pool.mappings};
}

} // namespace mistrand::imaging
