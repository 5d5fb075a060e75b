// What the window shows of the document's long jobs: the busy cursor, their progress in the
// status bar with a button that stops them (and Esc), and a close asked for meanwhile,
// carried out once the job has finished.

#include "app/MainWindow.h"

#include "document/Document.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace mistrand {

void MainWindow::OnJobStarted(const QString& description) {
    m_jobDescription = description;
    m_cancelJob->setEnabled(true);
    m_cancelJobKey->setEnabled(true);
    // Said at once, though the bar waits: the status bar never calls the window idle while
    // it works.
    m_idleLabel->setText(m_jobDescription);
    // The window answers meanwhile: the arrow with the busy sign, not the wait cursor.
    QApplication::setOverrideCursor(Qt::BusyCursor);
}

void MainWindow::OnJobProgressed(std::optional<double> fraction, qint64 elapsedMs) {
    if (elapsedMs < kProgressDelayMs) {
        return;
    }
    if (fraction && *fraction < 1.0) {
        m_jobProgress->setRange(0, 100);
        m_jobProgress->setValue(static_cast<int>(*fraction * 100));
    } else {
        // The encoder cannot say how far it has come (AVIF), or every row is in and it is
        // finishing: a busy bar rather than a percentage that stands still.
        m_jobProgress->setRange(0, 0);
    }
    if (m_jobProgress->isHidden()) {
        m_jobProgress->show();
        m_cancelJob->show();
    }
}

void MainWindow::OnJobFinished() {
    QApplication::restoreOverrideCursor();
    m_cancelJobKey->setEnabled(false);
    m_cancelJob->setEnabled(false);
    m_cancelJob->hide();
    m_jobProgress->hide();
    RestoreStatusText();
    if (m_closeWhenIdle) {
        // Not at once: the command that ran the job goes on (a failed save has a message to
        // show first).
        QTimer::singleShot(0, this, &MainWindow::CloseWhenIdle);
    }
}

void MainWindow::CancelJob() {
    if (!m_jobs.IsRunning() || !m_cancelJob->isEnabled()) {
        return;
    }
    m_jobs.Cancel();
    // Most jobs stop within a band of rows; an encoder that can only stop between its
    // library's steps (AVIF) takes longer, and the status bar says meanwhile what is
    // happening.
    m_cancelJob->setEnabled(false);
    m_cancelJobKey->setEnabled(false);
    m_idleLabel->setText(QCoreApplication::translate(kWindowContext, kCancellingText));
}

void MainWindow::RestoreStatusText() {
    if (!m_jobs.IsRunning()) {
        m_idleLabel->setText(QCoreApplication::translate(kWindowContext, kIdleText));
    } else {
        m_idleLabel->setText(m_cancelJob->isEnabled()
                                 ? m_jobDescription
                                 : QCoreApplication::translate(kWindowContext, kCancellingText));
    }
}

void MainWindow::EndWithoutAsking() {
    m_ending = true;
    if (m_jobs.IsRunning()) {
        CancelJob();
        m_jobs.StopOrEnd();
        m_closeWhenIdle = true;
        return;
    }
    close();
}

void MainWindow::CloseWhenIdle() {
    if (!m_closeWhenIdle || (m_document != nullptr && m_document->IsBusy())) {
        return; // a job's end calls again
    }
    if (QWidget* modal = QApplication::activeModalWidget()) {
        // A message or dialog is waiting for its answer: the close follows once it is gone.
        if (m_awaitedModal != modal) {
            m_awaitedModal = modal;
            connect(modal, &QObject::destroyed, this,
                    [this] { QTimer::singleShot(0, this, &MainWindow::CloseWhenIdle); });
        }
        return;
    }
    m_closeWhenIdle = false;
    close();
}

} // namespace mistrand
