#pragma once

// Pictures halved in size for small zooms: each output pixel a weighted mean of the source
// pixels it covers, in premultiplied 0xAARRGGBB words.

#include <cstdint>
#include <functional>
#include <utility>

namespace mistrand::imaging {

// A side of the halved picture: half the source's, rounded down; a side of 1 stays 1.
int HalvedLength(int sourceLength);

// The source rows [first, end) that output rows [firstRow, lastRow) are made from.
std::pair<int, int> HalvedSourceRows(int sourceHeight, int firstRow, int lastRow);

// Straight alpha to premultiplied, rounded as Qt's painter rounds, so that a reduced level
// and the full size drawn by the painter agree. Opaque pixels stay as they are.
std::uint32_t PremultiplyAsPainter(std::uint32_t pixel);

// Source row y of a picture being halved (at least HalvedSourceRows' range is asked for).
using SourceRow = std::function<const std::uint32_t*(int y)>;

// Output rows firstRow ... lastRow - 1 of the picture halved, premultiplied, into `out`:
// the whole halved picture's memory, rows of HalvedLength(sourceWidth) words without gaps. The
// source rows are straight alpha when `straight`, else premultiplied. Even lengths average pairs;
// an odd length 2m + 1 becomes m pixels, each an exact box average over (2m + 1) / m source pixels
// (three taps), so the halved picture covers the same area and nothing shifts when it is stretched
// back over it.
void HalveRows(const SourceRow& row, bool straight, int sourceWidth, int sourceHeight,
               std::uint32_t* out, int firstRow, int lastRow);

} // namespace mistrand::imaging
