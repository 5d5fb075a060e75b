#pragma once

// Plain, pixel-by-pixel versions of the two edge masks, written as directly from their
// definitions as possible and with no tables, runs or mirroring tricks. The library's
// versions must give the same bytes.

#include <cstdint>
#include <vector>

namespace mistrand {

namespace reference {

// Alpha bytes (W * H, rows from the top) the rectangle mask gives for `width`.
std::vector<std::uint8_t> RectangleMask(int W, int H, int width);

// Alpha bytes the ellipse mask gives for `width`, starting from the alpha bytes `initial`
// (the mask leaves very thin pictures unchanged).
std::vector<std::uint8_t> EllipseMask(int W, int H, int width, std::vector<std::uint8_t> initial);

} // namespace reference

} // namespace mistrand
