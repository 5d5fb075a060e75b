#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace mistrand {

// How far a long job (encoding a large output) has come: the thread doing it counts the
// rows it has handed to the encoder, the window reads the count to show a percentage. An
// encoder that works on after it has every row (WebP) says how far that work has come; one
// that cannot say (AVIF) makes the job's progress unmeasured from then on. A cancel asked
// for from the window's thread is read by the job where it can stop.
class JobProgress {
public:
    JobProgress(std::string description, std::int64_t total)
        : m_description(std::move(description)), m_total(std::max<std::int64_t>(total, 0)) {}
    JobProgress(const JobProgress&) = delete;
    JobProgress& operator=(const JobProgress&) = delete;

    // What the job does, in the user's words ("画像を保存しています...").
    const std::string& Description() const { return m_description; }
    // The counter the job adds its rows to.
    std::atomic<std::int64_t>& Done() { return m_done; }
    // 0 ... 1, or nothing while the job cannot say. A writer may read a row twice (a
    // filter looks at the row above): the count can pass the total a little, and is then
    // taken as all. With an encoder's share the rows fill the rest of the way.
    std::optional<double> Fraction() const {
        if (m_unmeasured.load(std::memory_order_relaxed)) {
            return std::nullopt;
        }
        const double share = m_encoderShare.load(std::memory_order_relaxed);
        const double encoder = m_encoderFraction.load(std::memory_order_relaxed);
        return RowFraction() * (1.0 - share) + encoder * share;
    }

    // The part (0 ... 1) of the whole job that the encoder's own work takes once every row
    // is in; said before the first row.
    void SetEncoderShare(double share) {
        m_encoderShare.store(std::clamp(share, 0.0, 1.0), std::memory_order_relaxed);
    }
    // How far (0 ... 1) that work has come.
    void SetEncoderFraction(double fraction) {
        m_encoderFraction.store(std::clamp(fraction, 0.0, 1.0), std::memory_order_relaxed);
    }
    // From now on the job cannot say how far it has come.
    void SetUnmeasured() { m_unmeasured.store(true, std::memory_order_relaxed); }

    // Asks the job to stop; the job decides where it can.
    void RequestCancel() { m_cancel.store(true, std::memory_order_relaxed); }
    bool IsCancelRequested() const { return m_cancel.load(std::memory_order_relaxed); }

private:
    double RowFraction() const {
        if (m_total == 0) {
            return 1.0;
        }
        const std::int64_t done = m_done.load(std::memory_order_relaxed);
        return static_cast<double>(std::min(done, m_total)) / static_cast<double>(m_total);
    }

    std::string m_description;
    std::int64_t m_total;
    std::atomic<std::int64_t> m_done{0};
    std::atomic<double> m_encoderShare{0.0};
    std::atomic<double> m_encoderFraction{0.0};
    std::atomic<bool> m_unmeasured{false};
    std::atomic<bool> m_cancel{false};
};

} // namespace mistrand
