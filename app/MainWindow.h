#pragma once

#include "app/CommandSpec.h"
#include "framework/JobRunner.h"

#include <QMainWindow>
#include <QPointer>

#include <map>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QKeyEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QToolBar;
class QToolButton;

namespace mistrand {

class Document;
class PreviewView;
class PreviewBarController;
class PreviewBar;
class WidthTip;
class BackgroundSource;

// The program's window: menu, tool bar, the bar of preview controls, the preview and a
// one-pane status bar. Each command's action runs its slot (the document's, the window's,
// or a signal to the application); UpdateCommands sets every action's state in one place.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow(Document* document, BackgroundSource* backgrounds, QWidget* parent = nullptr);
    ~MainWindow() override;

    PreviewView* View() const { return m_view; }
    QAction* Action(Command command) const;
    PreviewBar* Bar() const { return m_bar; }
    WidthTip* Tip() const { return m_tip; }
    QComboBox* ZoomBox() const;
    QSlider* WidthSlider() const;
    QLabel* IdleLabel() const { return m_idleLabel; }

    // Writes the caption: "title *" when modified, then " - " and the program's name.
    void OnUpdateWindowTitle();
    // Sets whether each command can be chosen now, and the shape's mark.
    void UpdateCommands();

    // The clipboard commands (MainWindowClipboard.cpp).
    void OnEditCopy();
    void OnEditPaste();
    // Whether the clipboard offers a form Paste reads. This asks the clipboard's owner,
    // which may be a program that does not answer: never at start-up.
    static bool ClipboardOffersPicture();
    // Says in the status bar that a paste or drop brought no picture, and why; the next
    // command puts the idle text back.
    void ShowRefusal(const char* what, const QString& reason);
    // Once a new picture is whole: a picture with transparency of its own, while the switch
    // that keeps it is off, gets a word in the status bar that the switch exists.
    void HintAtKeepingAlpha();
    // Deletes the temporary PNG of an earlier copy unless the clipboard still names it.
    static void CleanUpTempPng();

    // The document's long jobs run through this runner (MainWindowJobs.cpp: what the window
    // shows of them); once a job has taken kProgressDelayMs the status bar shows how far it
    // has come.
    JobRunner& Jobs() { return m_jobs; }
    static constexpr int kProgressDelayMs = 500;
    QProgressBar* JobProgressBar() const { return m_jobProgress; }
    // Beside the progress, shown with it: stops the running job, as Esc does.
    QPushButton* CancelJobButton() const { return m_cancelJob; }
    // The program is to end now, without the save question (a signal, or the answer to stop
    // a save on closing): a running job is asked to stop, and the window closes once it
    // has, or the program ends without it when it cannot stop within the runner's grace.
    void EndWithoutAsking();

signals:
    // The commands the application carries out.
    void OpenRequested();
    void HomepageRequested();
    void AboutRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether the key is one of the window's accelerators (Ctrl+Z, Ctrl+Y, ...).
    bool IsAccelerator(const QKeyEvent& event) const;
    void CreateActions();
    // Runs `slot` when the command is chosen, after putting the idle text back.
    template <typename Slot> void OnCommand(Command command, Slot slot);
    // A bar fixed in place: neither movable nor floatable.
    QToolBar* AddFixedToolBar(const QString& title);
    void CreateMenus();
    void CreateToolBar();
    void CreatePreviewBar(BackgroundSource* backgrounds);
    // What the window shows of a job: the busy cursor from its start, its progress in the
    // status bar once it has taken kProgressDelayMs, nothing once it has finished.
    void OnJobStarted(const QString& description);
    void OnJobProgressed(std::optional<double> fraction, qint64 elapsedMs);
    void OnJobFinished();
    // Esc and the cancel button: asks the running job to stop, and says so.
    void CancelJob();
    // What the status bar's label says when no refusal is shown: the idle text, or what the
    // running job does (or that it is stopping).
    void RestoreStatusText();
    // Closes the window once no job runs and no message is waiting for an answer; a message
    // still up is waited for until it goes.
    void CloseWhenIdle();

    // What the clipboard offers, asked when its owner changes (a new owner is answering)
    // and when Paste runs; unknown at start-up, when Paste stays enabled.
    std::optional<bool> m_clipboardOffersPicture;
    Document* m_document;
    PreviewView* m_view;
    std::map<Command, QAction*> m_actions;
    PreviewBar* m_bar = nullptr;
    PreviewBarController* m_barController = nullptr;
    WidthTip* m_tip = nullptr; // a child window: deleted with this one
    QLabel* m_idleLabel = nullptr;
    QProgressBar* m_jobProgress = nullptr;
    QPushButton* m_cancelJob = nullptr;
    QAction* m_cancelJobKey = nullptr; // Esc while a job runs
    JobRunner m_jobs;
    QString m_jobDescription;
    // The message or dialog a close waits for, once it has been seen.
    QPointer<QWidget> m_awaitedModal;
    // The window was asked to close while a job ran.
    bool m_closeWhenIdle = false;
    bool m_keepAlphaHintPending = false; // a new picture came in and was not looked at yet
    // The program is ending without the save question (EndWithoutAsking).
    bool m_ending = false;
    // The question whether to stop a save on closing is up.
    bool m_askingAboutJob = false;
};

} // namespace mistrand
