#include "imaging/BandPipeline.h"

#include <algorithm>

namespace mistrand::imaging {

BandPipeline::BandPipeline(const RowSource& source, int bandRows)
    : m_source(source), m_bandRows(std::max(bandRows, 1)),
      m_bands((std::max(source.Height(), 0) + m_bandRows - 1) / m_bandRows) {
    if (m_bands > 0) {
        Start(0, m_buffers[0]);
    }
}

BandPipeline::~BandPipeline() {
    // The running read writes into m_buffers, so it has to end before the members are destroyed.
    if (m_pending.valid()) {
        m_pending.wait();
    }
}

void BandPipeline::Start(int index, PipelineBand& band) {
    band.first = index * m_bandRows;
    band.rows = std::min(m_bandRows, m_source.Height() - band.first);
    band.stride = static_cast<std::size_t>(m_source.Width()) * 4;
    band.pixels.resize(band.stride * static_cast<std::size_t>(band.rows));
    m_pending = std::async(std::launch::async, [this, &band] {
        m_source.ReadRows(band.first, band.rows, band.pixels.data(), band.stride);
    });
}

const PipelineBand& BandPipeline::Next() {
    PipelineBand& band = m_buffers[m_next % 2];
    // Waits for the read and rethrows what ReadRows threw.
    m_pending.get();
    ++m_next;
    if (m_next < m_bands) {
        Start(m_next, m_buffers[m_next % 2]);
    }
    return band;
}

} // namespace mistrand::imaging
