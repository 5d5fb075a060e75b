#pragma once

#include "imaging/RowSource.h"

#include <cstddef>
#include <cstdint>
#include <future>
#include <vector>

namespace mistrand::imaging {

// A band of rows read from a RowSource: rows first ... first + rows - 1, 4 bytes a pixel.
struct PipelineBand {
    int first = 0;
    int rows = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> pixels;
    const std::uint8_t* Row(int y) const {
        return pixels.data() + stride * static_cast<std::size_t>(y);
    }
};

// Hands out a source's rows band by band, from the top, reading the next band on another thread
// while the caller works on the current one: a writer that compresses on one core gets its rows
// composed on the other.
class BandPipeline {
public:
    BandPipeline(const RowSource& source, int bandRows);
    ~BandPipeline();
    BandPipeline(const BandPipeline&) = delete;
    BandPipeline& operator=(const BandPipeline&) = delete;

    // The next band; it stays valid until the next call. Called once per band at most.
    const PipelineBand& Next();

private:
    void Start(int index, PipelineBand& band);

    const RowSource& m_source;
    int m_bandRows;
    int m_bands;
    int m_next = 0;
    PipelineBand m_buffers[2];
    std::future<void> m_pending;
};

} // namespace mistrand::imaging
