// Every writer stops when its monitor asks, at the points it can: between bands of rows,
// within the work an encoder does after the rows, and on each side of what its library does
// in one call. A monitor that never asks changes no byte, and the encoders that work on
// after the rows say how far they have come.

#include "imaging/Codec.h"
#include "imaging/RowSource.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

using namespace mistrand;

namespace {

enum class StopWhen {
    Never,
    FirstRows,      // once the first rows have been read
    LastRows,       // once every row has been read
    EncoderReports, // once the encoder says how far its own work has come, or that it began
};

class StoppingMonitor : public imaging::EncodeMonitor {
public:
    explicit StoppingMonitor(StopWhen when) : when(when) {}
    bool StopRequested() const override { return stop; }
    void SetEncoderShare(double share) override { this->share = share; }
    void EncoderProgressed(double fraction) override {
        ++progressCalls;
        if (fraction < lastProgress) {
            ++backwards;
        }
        lastProgress = fraction;
        stop = stop || when == StopWhen::EncoderReports;
    }
    void EncoderBusy() override {
        ++busyCalls;
        stop = stop || when == StopWhen::EncoderReports;
    }

    const StopWhen when;
    std::atomic<bool> stop{false};
    std::atomic<double> share{0.0};
    std::atomic<int> progressCalls{0};
    std::atomic<int> busyCalls{0};
    std::atomic<int> backwards{0};
    std::atomic<double> lastProgress{0.0};
};

// The rows of a bitmap that count what is read and ask the monitor to stop at its moment.
class WatchedRows : public imaging::RowSource {
public:
    WatchedRows(const imaging::Bitmap& bitmap, StoppingMonitor& monitor)
        : m_rows(bitmap), m_monitor(monitor), m_seen(static_cast<std::size_t>(bitmap.Height())) {}
    int Width() const override { return m_rows.Width(); }
    int Height() const override { return m_rows.Height(); }
    bool HasAlpha() const override { return m_rows.HasAlpha(); }
    void ReadRows(int first, int count, std::uint8_t* out, std::size_t stride) const override {
        m_rows.ReadRows(first, count, out, stride);
        const std::lock_guard lock(m_mutex);
        for (int y = first; y < first + count; ++y) {
            rowsRead += m_seen[static_cast<std::size_t>(y)] ? 0 : 1;
            m_seen[static_cast<std::size_t>(y)] = true;
        }
        if (m_monitor.when == StopWhen::FirstRows ||
            (m_monitor.when == StopWhen::LastRows && rowsRead == Height())) {
            m_monitor.stop = true;
        }
    }

    // The rows read at least once (a writer may read a row twice).
    mutable int rowsRead = 0;

private:
    imaging::BitmapRows m_rows;
    StoppingMonitor& m_monitor;
    mutable std::mutex m_mutex;
    mutable std::vector<bool> m_seen;
};

struct Format {
    const char* mime;
    // Whether a stop after the first rows keeps the rest from being read (WebP reads its
    // picture in one pass before its encoder starts, and stops only then).
    bool stopsWithinRows;
    // Whether it has work after the last row, which a stop then ends (BMP has none: a stop
    // that comes as its last rows are read may or may not be seen).
    bool worksAfterRows;
    // How it tells its own progress after the rows: WebP in steps, AVIF only that it began.
    bool reportsProgress;
    bool reportsBusy;
};

constexpr Format kFormats[] = {
    {"image/png", true, true, false, false},  {"image/jpeg", true, true, false, false},
    {"image/bmp", true, false, false, false}, {"image/webp", false, true, true, false},
    {"image/avif", true, true, false, true},
};

class EncodeStop : public testing::TestWithParam<Format> {
protected:
    // Tall enough for many bands in every writer; one worker, so that the bands come one
    // after another and a stop shows in what was read.
    static constexpr int kWidth = 384;
    static constexpr int kHeight = 1536;
    testsupport::Workers m_workers{1};
    std::unique_ptr<imaging::Bitmap> m_picture =
        testsupport::MakeArgb(kWidth, kHeight, testsupport::PatternPixel);

    struct Run {
        bool encoded = false;
        std::vector<std::uint8_t> bytes;
        int rowsRead = 0;
    };
    Run Encode(StoppingMonitor& monitor) {
        WatchedRows rows(*m_picture, monitor);
        imaging::EncodeOptions options;
        options.monitor = &monitor;
        Run run;
        run.encoded = imaging::EncodeToWriter(
            rows, GetParam().mime,
            [&run](std::span<const std::uint8_t> bytes) {
                run.bytes.insert(run.bytes.end(), bytes.begin(), bytes.end());
                return true;
            },
            options);
        run.rowsRead = rows.rowsRead; // the writer's threads have ended
        return run;
    }
};

TEST_P(EncodeStop, AMonitorThatNeverStopsChangesNoByteAndHearsTheEncodersProgress) {
    StoppingMonitor monitor(StopWhen::Never);
    const Run run = Encode(monitor);
    ASSERT_TRUE(run.encoded);
    const auto plain = imaging::EncodeToMemory(*m_picture, GetParam().mime);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(run.bytes == *plain) << "the file differs with a monitor";
    if (GetParam().reportsProgress) {
        EXPECT_GT(monitor.share, 0.0);
        EXPECT_GT(monitor.progressCalls, 1);
        EXPECT_EQ(monitor.lastProgress, 1.0);
        EXPECT_EQ(monitor.backwards, 0);
    } else {
        EXPECT_EQ(monitor.progressCalls, 0);
    }
    EXPECT_EQ(monitor.busyCalls, GetParam().reportsBusy ? 1 : 0);
}

TEST_P(EncodeStop, AStopAfterTheFirstRowsEndsTheEncodingWithAFailure) {
    StoppingMonitor monitor(StopWhen::FirstRows);
    const Run run = Encode(monitor);
    EXPECT_FALSE(run.encoded);
    if (GetParam().stopsWithinRows) {
        EXPECT_LT(run.rowsRead, kHeight / 2);
    }
    // Nothing of the encoder's own work began.
    EXPECT_EQ(monitor.progressCalls, 0);
    EXPECT_EQ(monitor.busyCalls, 0);
}

TEST_P(EncodeStop, AStopOnceEveryRowIsReadEndsTheWorkAfterThem) {
    if (!GetParam().worksAfterRows) {
        GTEST_SKIP() << "nothing to stop after the rows";
    }
    StoppingMonitor monitor(StopWhen::LastRows);
    EXPECT_FALSE(Encode(monitor).encoded);
}

TEST_P(EncodeStop, AStopWhileTheEncoderWorksOnItsOwnEndsIt) {
    if (!GetParam().reportsProgress && !GetParam().reportsBusy) {
        GTEST_SKIP() << "measured by its rows alone";
    }
    StoppingMonitor monitor(StopWhen::EncoderReports);
    const Run run = Encode(monitor);
    EXPECT_FALSE(run.encoded);
    // WebP's hook aborts at its first report rather than at the end.
    EXPECT_LE(monitor.progressCalls, 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, EncodeStop, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& info) {
                             std::string name = info.param.mime + 6; // after "image/"
                             return name;
                         });

} // namespace
