#pragma once

#include "imaging/ColorProfile.h"
#include "imaging/RowSource.h"
#include "imaging/SequentialRows.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mistrand::imaging {

// A file read in order as a RowSource that decodes its rows as they are asked for and
// keeps only those a writer may still ask for again: from the row it last released on.
// Rows come as the whole decode makes them (straight BGRA). A request for a row already
// released, or a file damaged on the way, fails the source: Failed() turns true and the
// rows handed out from then on are zeros, so a caller must check it once the writer is
// done and throw the file away.
class RowWindow : public RowSource {
public:
    // `reader` must have started.
    explicit RowWindow(std::unique_ptr<SequentialRows> reader);
    ~RowWindow() override;
    RowWindow(const RowWindow&) = delete;
    RowWindow& operator=(const RowWindow&) = delete;

    // Whether the file can hold transparency (an alpha channel or a transparent colour).
    bool MayHaveAlpha() const;
    // From now on a thread of its own decodes ahead of the rows asked for, holding at most
    // about `bytes` beyond the first row kept (more when a reader asks for more), so that
    // the decoding goes on while the writer works on what it has.
    void ReadAhead(std::size_t bytes);

    int Width() const override;
    int Height() const override;
    bool HasAlpha() const override { return MayHaveAlpha(); }
    void ReadRows(int first, int count, std::uint8_t* out, std::size_t stride) const override;
    std::shared_ptr<const ColorProfile> Profile() const override;
    void ReleaseBefore(int row) const override;

    // Decodes the rows nobody asked for (those an output's margins leave out), keeping
    // none, so that damage there fails the source as it fails the whole decode.
    void ReadRest() const;
    bool Failed() const;
    std::string FailureReason() const;
    // The most rows held at once so far.
    std::size_t PeakRows() const;

private:
    // Decodes on until row `last` - 1 is held, or with `keep` false passed (each row let go
    // at once); false when the file fails first. With the lock held.
    bool DecodeUntil(int last, bool keep = true) const;
    // The read-ahead thread's work, and its end.
    void DecodeAhead();
    void StopReadingAhead() const;
    // A row buffer, from the spares when there is one. With the lock held.
    std::vector<std::uint8_t> TakeRow() const;

    std::unique_ptr<SequentialRows> m_reader;
    mutable std::mutex m_mutex;
    mutable std::deque<std::vector<std::uint8_t>> m_rows; // rows [m_low, m_low + size)
    mutable std::vector<std::vector<std::uint8_t>> m_spare;
    mutable int m_low = 0;
    mutable bool m_failed = false;
    mutable std::string m_reason;
    mutable std::size_t m_peak = 0;
    // Reading ahead: the rows it may hold beyond m_low, the end of the rows asked for, and
    // the thread (which alone uses the reader while it runs).
    mutable std::condition_variable m_changed;
    std::size_t m_aheadRows = 0;
    mutable int m_wanted = 0;
    mutable bool m_stop = false;
    mutable std::thread m_ahead;
};

} // namespace mistrand::imaging
