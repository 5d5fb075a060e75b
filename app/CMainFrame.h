#pragma once

#include <QMainWindow>

#include <map>
#include <memory>
#include <optional>

class CMistrandDoc;
class CMistrandView;
class CScrollHookDialogBar;
class CSliderTipWnd;
class IBackgroundSource;
class QAction;
class QComboBox;
class QKeyEvent;
class QLabel;
class QSlider;
class QToolBar;
class QToolButton;

// The program's window: menu, tool bar, the bar of preview controls, the preview and a
// one-pane status bar. Commands go to the document first, then to the window and the
// application; their enabled and radio states come from the same handlers.
class CMainFrame : public QMainWindow {
    Q_OBJECT

public:
    CMainFrame(CMistrandDoc* document, IBackgroundSource* backgrounds,
               QWidget* parent = nullptr);
    ~CMainFrame() override;

    CMistrandView* View() const { return m_view; }
    QAction* Action(int id) const;
    CScrollHookDialogBar* Bar() const { return m_bar; }
    CSliderTipWnd* Tip() const { return m_tip.get(); }
    QComboBox* ZoomBox() const;
    QSlider* WidthSlider() const;
    QLabel* IdleLabel() const { return m_idleLabel; }

    // Writes the caption: "title *" when modified, then " - " and the program's name.
    void OnUpdateFrameTitle();
    // Asks every command's handler whether it is enabled (and marked) now.
    void RefreshCommandStates();
    // Runs a command as the menu does.
    void RunCommand(int id);

    // The clipboard commands (ClipboardCommands.cpp).
    void OnEditCopy();
    void OnEditPaste();
    // Whether the clipboard offers a form Paste reads. This asks the clipboard's owner,
    // which may be a program that does not answer: never at start-up.
    static bool ClipboardOffersPicture();
    // Says in the status bar that a paste or drop brought no picture, and why; the next
    // command puts the idle text back.
    void ShowRefusal(const char* what, const QString& reason);
    // Deletes the temporary PNG of an earlier copy unless the clipboard still names it.
    static void CleanUpTempPng();

signals:
    // Commands the application handles (Open, About, Homepage).
    void ApplicationCommand(int id);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether the key is one of the window's accelerators (Ctrl+Z, Ctrl+Y, ...).
    bool IsAccelerator(const QKeyEvent& event) const;
    QAction* MakeAction(int id, const char* text, const char* icon = nullptr);
    // A bar fixed in place: neither movable nor floatable.
    QToolBar* AddFixedToolBar(const char* title);
    void CreateMenus();
    void CreateToolBar();
    void CreatePreviewBar();

    // What the clipboard offers, asked when its owner changes (a new owner is answering)
    // and when Paste runs; unknown at start-up, when Paste stays enabled.
    std::optional<bool> m_clipboardOffersPicture;
    CMistrandDoc* m_document;
    CMistrandView* m_view;
    std::map<int, QAction*> m_actions;
    CScrollHookDialogBar* m_bar = nullptr;
    std::unique_ptr<CSliderTipWnd> m_tip;
    QLabel* m_idleLabel = nullptr;
};
