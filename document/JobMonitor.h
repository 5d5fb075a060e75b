#pragma once

#include "framework/JobProgress.h"
#include "imaging/Codec.h"

namespace mistrand {

// What an encoder of a job reads and tells, passed on to the job's progress: the cancel
// asked for in the window, and the encoder's own progress once it has every row.
class JobMonitor : public imaging::EncodeMonitor {
public:
    explicit JobMonitor(JobProgress& progress) : m_progress(progress) {}
    bool StopRequested() const override { return m_progress.IsCancelRequested(); }
    void SetEncoderShare(double share) override { m_progress.SetEncoderShare(share); }
    void EncoderProgressed(double fraction) override { m_progress.SetEncoderFraction(fraction); }
    void EncoderBusy() override { m_progress.SetUnmeasured(); }

private:
    JobProgress& m_progress;
};

} // namespace mistrand
