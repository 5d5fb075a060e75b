#pragma once

#include <cstddef>
#include <cstdint>

namespace mistrand::imaging {

// Raw memory for pixels (zeroed or not), released with FreePixels. Null on failure.
//
// Large blocks (whole pictures) come from their own mappings, backed by transparent huge
// pages where the kernel offers them, and a freed one is kept for the next request of the
// same size instead of going back to the system: every change of a setting needs a new
// output of the same size as the last, and touching fresh memory for the first time costs
// far more than writing it again. Small blocks are ordinary heap memory.
std::uint8_t* AllocatePixels(std::size_t bytes, bool zeroed = true);
void FreePixels(std::uint8_t* pixels);

// Asks for transparent huge pages under the part of [memory, memory + bytes) that whole
// huge pages cover: for a large buffer made elsewhere (a byte array a file is encoded
// into), so that its first writes cost what writes to pixel memory cost. Only advice.
void AdviseHugePages(void* memory, std::size_t bytes);

// Gives every kept large block back to the system (a new picture of another size makes
// them useless).
void ReleaseKeptPixels();

// What the large-block pool holds, for tests: blocks handed out and blocks kept free, and
// how many mappings it has made since the program started.
struct PixelPoolCounts {
    std::size_t live = 0;
    std::size_t kept = 0;
    std::size_t keptBytes = 0;
    std::size_t mappings = 0;
};
PixelPoolCounts PixelPoolState();

} // namespace mistrand::imaging
