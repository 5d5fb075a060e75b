#pragma once

// JPEG files written with libjpeg directly, in the layouts our own encoder never writes
// (progressive, arithmetic-coded, restart markers, grayscale, CMYK and YCCK, 4:4:4), for
// the tests of the JPEG decoder.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

// After <cstdio>, which it needs.
#include <jpeglib.h>

namespace mistrand::testsupport {

struct JpegLayout {
    J_COLOR_SPACE input = JCS_RGB;
    int components = 3;
    bool progressive = false;
    bool arithmetic = false;
    int restartRows = 0;
    bool fullChroma = false;            // 4:4:4
    J_COLOR_SPACE stored = JCS_UNKNOWN; // as written; JCS_UNKNOWN: the library's default
    std::vector<std::uint8_t> icc = {}; // a profile for the APP2 segments; empty: none
    int quality = 85;
    // The first component's sampling factors; 0: the library's (2 x 2 for YCbCr).
    int lumaH = 0;
    int lumaV = 0;
    // Sequential, each component in a scan of its own.
    bool scanPerComponent = false;
};

// Sample `channel` (0 ... components - 1) of pixel (x, y), in the layout's input space.
using ChannelFunction = std::uint8_t (*)(int x, int y, int channel);

// A w x h JPEG at the layout's quality.
std::vector<std::uint8_t> MakeJpeg(int w, int h, const JpegLayout& layout, ChannelFunction channel);

// Fills `row` with row y of the picture in the layout's input space (components bytes a
// pixel).
using RowFunction = std::function<void(int y, std::uint8_t* row)>;
// The same with the picture given a row at a time.
std::vector<std::uint8_t> MakeJpegFromRows(int w, int h, const JpegLayout& layout,
                                           const RowFunction& rows);

} // namespace mistrand::testsupport
