#include "framework/JobRunner.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace mistrand {

JobRunner::JobRunner(QObject* parent) : QObject(parent) {
    m_tick.setInterval(kProgressIntervalMs);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        if (m_progress != nullptr) {
            emit Progressed(m_progress->Fraction(), m_clock.elapsed());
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
    QEventLoop loop;
    QFutureWatcher<void> watcher;
    connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run([&job, &failure] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    if (!watcher.isFinished()) {
        loop.exec();
    }
    // The loop also ends when the application quits (that ends every loop): the job is
    // finished all the same before anything goes, so no file is left half-written.
    watcher.waitForFinished();

    m_tick.stop();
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

} // namespace mistrand
