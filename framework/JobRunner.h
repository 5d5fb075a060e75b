#pragma once

#include "framework/JobProgress.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace mistrand {

// Runs the document's long jobs (encoding a large output) on a worker thread while the
// event loop goes on, so the window paints and answers meanwhile. Whoever shows the work
// listens to its signals: Started, then Progressed at the start, every tenth of a second
// and at the end, then Finished.
// Run returns only once the job has ended, so the document's commands read as plain
// sequences; a cancel asked for meanwhile reaches the job through its JobProgress.
class JobRunner : public QObject {
    Q_OBJECT

public:
    // How often Progressed is signalled while a job runs.
    static constexpr int kProgressIntervalMs = 100;
    // How long a job asked to stop because the program ends may take to do so before the
    // program ends without it (StopOrEnd, and a quit while a job runs).
    static constexpr int kStopGraceMs = 400;

    explicit JobRunner(QObject* parent = nullptr);
    ~JobRunner() override;
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Runs `job` on a worker thread and returns when it has ended, handling events
    // meanwhile; an exception the job throws is thrown here. The job touches nothing the
    // event loop's thread uses meanwhile. A job started while one runs runs here and now.
    // When the application quits meanwhile (which ends every event loop) the job is asked
    // to stop, and given kStopGraceMs before the forced end, if there is one, ends the
    // program; without one Run waits for the job.
    void Run(const std::function<void()>& job, JobProgress& progress);
    bool IsRunning() const { return m_progress != nullptr; }
    // Asks the running job to stop where it can; nothing without one.
    void Cancel();
    // What ends the program at once when a job that was asked to stop for the program's end
    // does not (some encoders cannot be stopped inside their library): it cleans up what a
    // normal end would and does not return.
    void SetForcedEnd(std::function<void()> end) { m_forcedEnd = std::move(end); }
    // The program is to end: asks the running job to stop, and ends the program by the
    // forced end should the job still run kStopGraceMs later. Nothing without a job.
    void StopOrEnd();

signals:
    // A job started; `description` says what it does in the user's words.
    void Started(const QString& description);
    // How far the running job has come (0 ... 1; nothing while it cannot say) and how long
    // it has run.
    void Progressed(std::optional<double> fraction, qint64 elapsedMs);
    // The job ended, however it ended; Run returns right after.
    void Finished();

private:
    JobProgress* m_progress = nullptr;
    QElapsedTimer m_clock;
    QTimer m_tick;
    std::function<void()> m_forcedEnd;
    // Since the running job was asked to stop for the program's end.
    QElapsedTimer m_stopClock;
    QTimer m_stopDeadline;
};

} // namespace mistrand
