/*
 * Serves any band of a picture from a reader that gives its rows only once and in order, by
 * holding a sliding window of decoded rows. Row m_low is at the front of m_rows, and m_low +
 * m_rows.size() is the row the reader gives next. ReadRows decodes what is lacking itself, or once
 * ReadAhead has started the thread, waits on m_changed for it. ReleaseBefore moves the window on,
 * and ReadRest empties it for good, so it comes last.
 */
#include "imaging/RowWindow.h"

#include <algorithm>
#include <cstring>

namespace mistrand::imaging {

RowWindow::RowWindow(std::unique_ptr<SequentialRows> reader) : m_reader(std::move(reader)) {}

RowWindow::~RowWindow() {
    StopReadingAhead();
}

void RowWindow::ReadAhead(std::size_t bytes) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ahead.joinable()) {
        return;
    }
    // At 1000 pixels wide a row takes 4000 bytes, so 1,000,000 bytes allow 250 rows. Both floors
    // of 1 matter: no division by zero, and room for at least one row.
    const std::size_t rowBytes = std::max<std::size_t>(1, static_cast<std::size_t>(Width()) * 4);
    m_aheadRows = std::max<std::size_t>(1, bytes / rowBytes);
    m_ahead = std::thread([this] { DecodeAhead(); });
}

void RowWindow::StopReadingAhead() const {
    {
        // Set under the lock, so the thread cannot miss it between its check and its wait. The
        // join comes after unlocking, as the thread needs the lock to finish.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_ahead.joinable()) {
        m_ahead.join();
    }
}

std::vector<std::uint8_t> RowWindow::TakeRow() const {
    std::vector<std::uint8_t> row;
    if (!m_spare.empty()) {
        row = std::move(m_spare.back());
        m_spare.pop_back();
    }
    return row;
}

void RowWindow::DecodeAhead() {
    const std::size_t rowBytes = static_cast<std::size_t>(Width()) * 4;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const int next = m_low + static_cast<int>(m_rows.size());
        if (m_stop || m_failed || next >= Height()) {
            break;
        }
        const std::int64_t room = std::int64_t{m_low} + static_cast<std::int64_t>(m_aheadRows);
        // A request beyond the budget wins: with m_low 0, room for 4 and m_wanted 10, decoding
        // goes on to row 9. Otherwise ReadRows would wait forever.
        if (next >= std::max<std::int64_t>(room, m_wanted)) {
            m_changed.wait(lock);
            continue;
        }
        std::vector<std::uint8_t> row = TakeRow();
        // Unlocked while decoding, so held rows can be copied or released meanwhile. A release
        // raises m_low by as many rows as it removes, so `next` stays right.
        lock.unlock();
        bool read = false;
        std::string reason;
        try {
            row.resize(rowBytes);
            read = m_reader->ReadRow(row.data(), reason);
        } catch (const std::bad_alloc&) {
            reason = "not enough memory for the rows";
        }
        lock.lock();
        if (!read) {
            m_failed = true;
            m_reason = reason;
        } else {
            m_rows.push_back(std::move(row));
            m_peak = std::max(m_peak, m_rows.size());
        }
        m_changed.notify_all();
    }
    m_changed.notify_all();
}

bool RowWindow::MayHaveAlpha() const {
    return m_reader->MayHaveAlpha();
}

// Takes no lock, because ReadAhead calls it with m_mutex already held.
int RowWindow::Width() const {
    return m_reader->Width();
}

int RowWindow::Height() const {
    return m_reader->Height();
}

std::shared_ptr<const ColorProfile> RowWindow::Profile() const {
    return m_reader->Profile();
}

// With `keep` false m_rows must be empty, since raising m_low would renumber rows still held.
bool RowWindow::DecodeUntil(int last, bool keep) const {
    const std::size_t rowBytes = static_cast<std::size_t>(Width()) * 4;
    while (!m_failed && m_low + static_cast<int>(m_rows.size()) < last) {
        std::vector<std::uint8_t> row = TakeRow();
        row.resize(rowBytes);
        if (!m_reader->ReadRow(row.data(), m_reason)) {
            m_failed = true;
            break;
        }
        if (keep) {
            m_rows.push_back(std::move(row));
            m_peak = std::max(m_peak, m_rows.size());
        } else {
            ++m_low;
            m_spare.push_back(std::move(row));
        }
    }
    return !m_failed;
}

void RowWindow::ReadRows(int first, int count, std::uint8_t* out, std::size_t stride) const {
    const std::size_t rowBytes = static_cast<std::size_t>(Width()) * 4;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_failed && first < m_low) {
        m_failed = true;
        m_reason = "row " + std::to_string(first) + " was asked for after it was let go";
    }
    if (first < 0 || count < 0 || first + count > Height()) {
        m_failed = true;
        m_reason = "rows asked for outside the picture";
    }
    if (m_ahead.joinable()) {
        // The thread decodes as far as the furthest row asked for.
        m_wanted = std::max(m_wanted, first + count);
        m_changed.notify_all();
        m_changed.wait(lock, [&] {
            return m_failed || m_stop || m_low + static_cast<int>(m_rows.size()) >= first + count;
        });
        if (!m_failed && m_low + static_cast<int>(m_rows.size()) < first + count) {
            m_failed = true;
            m_reason = "rows asked for after the reading stopped";
        }
    } else {
        DecodeUntil(first + count);
    }
    for (int i = 0; i < count; ++i, out += stride) {
        // After a failure even rows still held come out as zeros.
        if (m_failed) {
            std::memset(out, 0, rowBytes);
        } else {
            // With m_low 8, row 11 is at index 3.
            const auto& row = m_rows[static_cast<std::size_t>(first + i - m_low)];
            std::memcpy(out, row.data(), rowBytes);
        }
    }
}

void RowWindow::ReleaseBefore(int row) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Stops at the last row held, even when `row` lies further on.
    while (m_low < row && !m_rows.empty()) {
        m_spare.push_back(std::move(m_rows.front()));
        m_rows.pop_front();
        ++m_low;
    }
    // A few spare rows are enough to reuse; the rest go back.
    if (m_spare.size() > 64) {
        m_spare.resize(64);
    }
    // A higher m_low gives a waiting thread room again.
    m_changed.notify_all();
}

void RowWindow::ReadRest() const {
    // The reader is this thread's from here on.
    StopReadingAhead();
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Held rows count as passed, which leaves m_low at the reader's next row.
    m_low += static_cast<int>(m_rows.size());
    m_rows.clear();
    m_spare.clear();
    DecodeUntil(Height(), false);
}

bool RowWindow::Failed() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
}

std::string RowWindow::FailureReason() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_reason;
}

// Counts rows in the window, not spare buffers.
std::size_t RowWindow::PeakRows() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_peak;
}

} // namespace mistrand::imaging
