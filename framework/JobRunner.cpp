#include "framework/JobRunner.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <exception>
#include <semaphore>

namespace mistrand {

JobRunner::JobRunner(QObject* parent) : QObject(parent) {
    m_tick.setInterval(kProgressIntervalMs);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        if (m_progress != nullptr) {
            emit Progressed(m_progress->Fraction(), m_clock.elapsed());
        }
    });
    m_stopDeadline.setSingleShot(true);
    connect(&m_stopDeadline, &QTimer::timeout, this, [this] {
        if (IsRunning() && m_forcedEnd) {
            m_forcedEnd();
        }
    });
}

// Run cannot be on the stack while its runner goes (it is a member function of it), so no
// job outlives its runner.
JobRunner::~JobRunner() = default;

void JobRunner::Run(const std::function<void()>& job, JobProgress& progress) {
    if (IsRunning()) {
        job();
        return;
    }
    m_progress = &progress;
    m_clock.start();
    emit Started(QString::fromStdString(progress.Description()));
    emit Progressed(progress.Fraction(), 0);
    m_tick.start();

    std::exception_ptr failure;
    // Given once the job has ended, for a wait with a limit.
    std::binary_semaphore ended(0);
    QEventLoop loop;
    QFutureWatcher<void> watcher;
    connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run([&job, &failure, &ended] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        ended.release();
    }));
    if (!watcher.isFinished()) {
        loop.exec();
    }
    if (!watcher.isFinished()) {
        // The loop also ends when the application quits (that ends every loop): the program
        // is ending, so the job stops where it can. One that cannot within the grace is left
        // to the forced end, which removes what it was writing; without one it is waited for.
        progress.RequestCancel();
        if (m_forcedEnd) {
            const qint64 spent = m_stopClock.isValid() ? m_stopClock.elapsed() : 0;
            const auto left = std::chrono::milliseconds(std::max<qint64>(kStopGraceMs - spent, 0));
            if (!ended.try_acquire_for(left)) {
                m_forcedEnd();
            }
        }
    }
    watcher.waitForFinished();

    m_tick.stop();
    m_stopDeadline.stop();
    m_stopClock.invalidate();
    emit Progressed(progress.Fraction(), m_clock.elapsed());
    m_progress = nullptr;
    emit Finished();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void JobRunner::Cancel() {
    if (m_progress != nullptr) {
        m_progress->RequestCancel();
    }
}

void JobRunner::StopOrEnd() {
    if (!IsRunning()) {
        return;
    }
    Cancel();
    if (!m_stopClock.isValid()) {
        m_stopClock.start();
        m_stopDeadline.start(kStopGraceMs);
    }
}

} // namespace mistrand
