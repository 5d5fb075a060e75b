// The document's long jobs in the window: run on a thread of their own, with their progress
// in the status bar.

#include "app/MainWindow.h"

#include "document/Document.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <atomic>
#include <exception>
#include <thread>

namespace mistrand {

void MainWindow::RunJob(const std::function<void()>& job, const JobProgress& progress) {
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        done.store(true, std::memory_order_release);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] {
        if (clock.elapsed() >= kProgressDelayMs) {
            ShowJobProgress(progress);
        }
    });
    tick.start(100);
    // The window answers meanwhile: the arrow with the busy sign, not the wait cursor.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    if (!done.load(std::memory_order_acquire)) {
        loop.exec();
    }
    // The loop also ends when the application quits (that ends every loop): the job is
    // finished all the same before anything goes, so no file is left half-written.
    worker.join();
    tick.stop();
    QApplication::restoreOverrideCursor();
    HideJobProgress();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void MainWindow::ShowJobProgress(const JobProgress& progress) {
    const double fraction = progress.Fraction();
    if (fraction < 1.0) {
        m_jobProgress->setRange(0, 100);
        m_jobProgress->setValue(static_cast<int>(fraction * 100));
    } else {
        // Every row is in and the encoder is finishing (WebP and AVIF encode only then): a
        // busy bar rather than a 100 % that does not end.
        m_jobProgress->setRange(0, 0);
    }
    if (m_jobProgress->isHidden()) {
        m_idleLabel->setText(QString::fromStdString(progress.Description()));
        m_jobProgress->show();
    }
}

void MainWindow::HideJobProgress() {
    if (!m_jobProgress->isHidden()) {
        m_jobProgress->hide();
        m_idleLabel->setText(QString::fromUtf8(kIdleText));
    }
}

void MainWindow::OnBusyChanged() {
    UpdateCommands();
    if (m_closeWhenIdle && m_document != nullptr && !m_document->IsBusy()) {
        // Not at once: a message about the job (a failed save) may follow first.
        QTimer::singleShot(0, this, &MainWindow::CloseWhenIdle);
    }
}

void MainWindow::CloseWhenIdle() {
    if (!m_closeWhenIdle) {
        return;
    }
    if ((m_document != nullptr && m_document->IsBusy()) ||
        QApplication::activeModalWidget() != nullptr) {
        QTimer::singleShot(100, this, &MainWindow::CloseWhenIdle);
        return;
    }
    m_closeWhenIdle = false;
    close();
}

} // namespace mistrand
