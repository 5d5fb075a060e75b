// What the window shows of the document's long jobs: the busy cursor, their progress in the
// status bar, and a close asked for meanwhile, carried out once the job has finished.

#include "app/MainWindow.h"

#include "document/Document.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

namespace mistrand {

void MainWindow::OnJobStarted(const QString& description) {
    m_jobDescription = description;
    // The window answers meanwhile: the arrow with the busy sign, not the wait cursor.
    QApplication::setOverrideCursor(Qt::BusyCursor);
}

void MainWindow::OnJobProgressed(double fraction, qint64 elapsedMs) {
    if (elapsedMs < kProgressDelayMs) {
        return;
    }
    if (fraction < 1.0) {
        m_jobProgress->setRange(0, 100);
        m_jobProgress->setValue(static_cast<int>(fraction * 100));
    } else {
        // Every row is in and the encoder is finishing (WebP and AVIF encode only then): a
        // busy bar rather than a 100 % that does not end.
        m_jobProgress->setRange(0, 0);
    }
    if (m_jobProgress->isHidden()) {
        m_idleLabel->setText(m_jobDescription);
        m_jobProgress->show();
    }
}

void MainWindow::OnJobFinished() {
    QApplication::restoreOverrideCursor();
    if (!m_jobProgress->isHidden()) {
        m_jobProgress->hide();
        m_idleLabel->setText(QString::fromUtf8(kIdleText));
    }
    if (m_closeWhenIdle) {
        // Not at once: the command that ran the job goes on (a failed save has a message to
        // show first).
        QTimer::singleShot(0, this, &MainWindow::CloseWhenIdle);
    }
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
