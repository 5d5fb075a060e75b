/*
 * Builds the main window around one map of actions keyed by command id, which the menus and the
 * tool bar share. A triggered action goes to RunCommand, which offers it to the document first,
 * then does exit, copy and paste in the window and emits the remaining known ones as
 * ApplicationCommand. States come back through RefreshCommandStates, which runs after a command,
 * before a menu opens, and on a title or clipboard change. Menus must be created before the tool
 * bar, because creating them is what fills the map.
 */
#include "app/CMainFrame.h"

#include "app/CommandTexts.h"
#include "document/CMistrandDoc.h"
#include "framework/CommandIds.h"
#include "view/CMistrandView.h"
#include "view/CSliderTipWnd.h"
#include "view/CScrollHookDialogBar.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Finds the hint text of a command by linear search. An unlisted id gives an empty string rather
// than null, so MakeAction can convert and split the result without a check.
const char* CommandText(int id) {
    for (const CCommandText& entry : kCommandTexts) {
        if (entry.id == id) {
            return entry.text;
        }
    }
    return "";
}

// Commands whose work is done somewhere yet: a command nobody handles stays disabled.
bool IsHandledByWindow(int id) {
    // RefreshCommandStates and RunCommand both rely on this list: an id the document does not
    // answer for is enabled, and passed on to the application, only if it is here. A new window or
    // application command has to be added.
    return id == cmd::ID_FILE_OPEN || id == cmd::ID_APP_EXIT || id == cmd::ID_APP_ABOUT ||
           id == ID_HOMEPAGE || id == cmd::ID_EDIT_COPY || id == cmd::ID_EDIT_PASTE;
}

} // namespace

// The document is kept as a plain pointer and not owned, so it must outlive the window. It may be
// null, which the title, command and close code checks for.
CMainFrame::CMainFrame(CMistrandDoc* document, IBackgroundSource* backgrounds,
                       QWidget* parent)
    : QMainWindow(parent), m_document(document),
      m_view(new CMistrandView(document, backgrounds, this)) {
    setObjectName(QStringLiteral("mistrand"));
    CreateMenus();
    CreateToolBar();
    CreatePreviewBar();
    setCentralWidget(m_view);
    m_idleLabel = new QLabel(Text(kIdleText), this);
    statusBar()->addWidget(m_idleLabel, 1);
    setContextMenuPolicy(Qt::NoContextMenu); // the bars are not movable or hideable
    CleanUpTempPng();
    // Paste follows what the clipboard offers, not only when a menu opens. The clipboard
    // is not asked now: its owner may be a stopped program, and the window would wait on
    // it before it ever showed.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
        // Kept, so that later refreshes can set Paste without asking the clipboard's owner again.
        m_clipboardOffersPicture = ClipboardOffersPicture();
        RefreshCommandStates();
    });
    connect(m_view, &CMistrandView::DropRefused, this,
            [this](const QString& reason) { ShowRefusal(kDropRefusedText, reason); });
    OnUpdateFrameTitle(); // also sets every command's state
}

CMainFrame::~CMainFrame() {
    CleanUpTempPng();
}

QComboBox* CMainFrame::ZoomBox() const {
    return m_bar->ZoomBox();
}

QSlider* CMainFrame::WidthSlider() const {
    return m_bar->WidthSlider();
}

// Gives null for an id that MakeAction has not registered. The shortcut and tool bar code uses the
// result unchecked, so those ids must have been made first.
QAction* CMainFrame::Action(int id) const {
    const auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

// Creates the action, owned by the window, and registers it under its id. Use each id once: a
// second call would replace the map entry, and the earlier action would still run but no longer
// have its state refreshed.
QAction* CMainFrame::MakeAction(int id, const char* text, const char* icon) {
    QAction* action = new QAction(Text(text), this);
    const QString texts = Text(CommandText(id));
    // The text holds the status bar hint, then a newline, then the tool tip: "a\nb" gives the hint
    // "a" and the tip "b". Without a newline all of it is the hint, and Qt derives the tip from
    // the action's own text.
    const qsizetype newline = texts.indexOf(QLatin1Char('\n'));
    action->setStatusTip(newline < 0 ? texts : texts.left(newline));
    if (newline >= 0) {
        action->setToolTip(texts.mid(newline + 1));
    }
    if (icon != nullptr) {
        action->setIcon(QIcon(QString::fromLatin1(icon)));
    }
    connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
    m_actions[id] = action;
    return action;
}

void CMainFrame::CreateMenus() {
    QMenu* file = menuBar()->addMenu(Text("ファイル(&F)"));
    file->addAction(MakeAction(cmd::ID_FILE_OPEN, "開く(&O)...", ":/toolbar/open.xpm"));
    file->addAction(MakeAction(cmd::ID_FILE_SAVE_AS, "名前を付けて保存(&A)...",
                               ":/toolbar/save_as.xpm"));
    file->addSeparator();
    file->addAction(MakeAction(cmd::ID_APP_EXIT, "アプリケーションの終了(&X)"));

    QMenu* edit = menuBar()->addMenu(Text("編集(&E)"));
    edit->addAction(MakeAction(cmd::ID_EDIT_UNDO, "元に戻す(&U)", ":/toolbar/undo.xpm"));
    edit->addAction(MakeAction(cmd::ID_EDIT_REDO, "やり直し(R)", ":/toolbar/redo.xpm"));
    edit->addSeparator();
    edit->addAction(MakeAction(cmd::ID_EDIT_COPY, "コピー(&C)", ":/toolbar/copy.xpm"));
    edit->addAction(MakeAction(cmd::ID_EDIT_PASTE, "貼り付け(&P)", ":/toolbar/paste.xpm"));
    edit->addSeparator();
    QAction* rectangle = MakeAction(cmd::ID_SHAPE_RECTANGLE, "四角形(&1)", ":/toolbar/rectangle.xpm");
    QAction* ellipse = MakeAction(cmd::ID_SHAPE_ELLIPSE, "楕円形(&2)", ":/toolbar/ellipse.xpm");
    // There is no action group to make these two exclusive. A click toggles the clicked one by
    // itself, and the refresh at the end of RunCommand then sets both marks from the document's
    // state.
    for (QAction* radio : {rectangle, ellipse}) {
        radio->setCheckable(true);
        edit->addAction(radio);
    }
    edit->addSeparator();
    edit->addAction(MakeAction(cmd::ID_EDGE_COLOR, "ふちの色(&0)", ":/toolbar/edge_color.xpm"));
    // Not added to a menu: it is made here because the tool bar looks it up by id.
    MakeAction(cmd::ID_EDIT_CUT, "切り取り", ":/toolbar/cut.xpm");

    QMenu* help = menuBar()->addMenu(Text("ヘルプ(&H)"));
    help->addAction(MakeAction(ID_HOMEPAGE, "ホームページ(&H)"));
    help->addAction(MakeAction(cmd::ID_APP_ABOUT, "バージョン情報(&A)..."));

    Action(cmd::ID_FILE_OPEN)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    Action(cmd::ID_EDIT_UNDO)->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)});
    Action(cmd::ID_EDIT_REDO)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    Action(cmd::ID_EDIT_COPY)->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)});
    Action(cmd::ID_EDIT_PASTE)->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)});

    // States are asked for again just before a menu opens.
    for (QMenu* menu : {file, edit, help}) {
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::RefreshCommandStates);
    }
}

QToolBar* CMainFrame::AddFixedToolBar(const char* title) {
    QToolBar* bar = addToolBar(Text(title));
    bar->setMovable(false);
    bar->setFloatable(false);
    return bar;
}

void CMainFrame::CreateToolBar() {
    QToolBar* toolBar = AddFixedToolBar("ツールバー");
    toolBar->setIconSize(QSize(16, 15));
    // One row for each group of buttons; 0 pads a row to three and is skipped below. Separators go
    // only between groups, so these five rows get four.
    const int groups[][3] = {{cmd::ID_FILE_OPEN, cmd::ID_FILE_SAVE_AS, 0},
                             {cmd::ID_EDIT_UNDO, cmd::ID_EDIT_REDO, 0},
                             {cmd::ID_EDIT_CUT, cmd::ID_EDIT_COPY, cmd::ID_EDIT_PASTE},
                             {cmd::ID_SHAPE_RECTANGLE, cmd::ID_SHAPE_ELLIPSE, 0},
                             {cmd::ID_EDGE_COLOR, 0, 0}};
    bool first = true;
    for (const auto& group : groups) {
        if (!first) {
            toolBar->addSeparator();
        }
        first = false;
        for (int id : group) {
            if (id != 0) {
                // The same action object as in the menu, so one change of state shows in both
                // places.
                toolBar->addAction(Action(id));
            }
        }
    }
}

void CMainFrame::CreatePreviewBar() {
    // Puts the preview controls on a row of their own under the tool bar.
    addToolBarBreak();
    QToolBar* previewBar = AddFixedToolBar("プレビュー");
    m_bar = new CScrollHookDialogBar(previewBar);
    previewBar->addWidget(m_bar);
    m_tip = std::make_unique<CSliderTipWnd>();
    m_view->AttachToolBar(m_bar, m_tip.get());
    // The window's accelerators act on the document wherever the focus is; the zoom box's
    // edit field would otherwise keep Ctrl+Z and the others for its own text.
    m_bar->ZoomBox()->installEventFilter(this);
}

// Compares the key with the shortcuts of all registered actions, including disabled ones, which
// the KeyPress case in eventFilter depends on. The keypad flag is removed first, so Ctrl with the
// keypad's Insert matches Ctrl+Insert.
bool CMainFrame::IsAccelerator(const QKeyEvent& event) const {
    const QKeySequence pressed(
        QKeyCombination(event.modifiers() & ~Qt::KeypadModifier, Qt::Key(event.key())));
    for (const auto& [id, action] : m_actions) {
        if (action->shortcuts().contains(pressed)) {
            return true;
        }
    }
    return false;
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride &&
        IsAccelerator(*static_cast<QKeyEvent*>(event))) {
        // Not claimed by the field: the window's shortcut runs the command.
        event->ignore();
        // Qt sends ShortcutOverride before it tries shortcuts, and a widget that accepts it gets
        // the key as ordinary input. Returning true keeps the event from the field, so it cannot
        // accept it.
        return true;
    }
    if (event->type() == QEvent::KeyPress && IsAccelerator(*static_cast<QKeyEvent*>(event))) {
        // Only reaches the field when the command is disabled: the key still belongs to
        // the window, so the field does not act on it either.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::OnUpdateFrameTitle() {
    QString caption;
    if (m_document != nullptr) {
        caption = QString::fromStdString(m_document->GetTitle());
        if (m_document->IsModified()) {
            caption += QStringLiteral(" *");
        }
        caption += QStringLiteral(" - ");
    }
    caption += Text(kAppName);
    if (windowTitle() != caption) {
        setWindowTitle(caption);
    }
    // Runs even if the caption stayed the same, since command states can change without it.
    RefreshCommandStates();
}

// Each action's state comes from one of three places: the remembered clipboard answer for Paste,
// the document for commands it handles and for Copy, and otherwise the window's own list.
void CMainFrame::RefreshCommandStates() {
    for (const auto& [id, action] : m_actions) {
        CCmdUI ui;
        bool known = false;
        if (id == cmd::ID_EDIT_PASTE) {
            // With no answer from the clipboard yet, Paste counts as available.
            ui.Enable(m_clipboardOffersPicture.value_or(true));
            known = true;
        } else if (m_document != nullptr &&
                   (m_document->HandlesCommand(id) || id == cmd::ID_EDIT_COPY)) {
            // Copy is carried out here, with the document's own state for it.
            known = m_document->OnUpdateCommandUI(id, ui);
        }
        if (!known) {
            ui.Enable(IsHandledByWindow(id));
        }
        action->setEnabled(ui.enabled);
        if (action->isCheckable()) {
            // setChecked does not emit triggered, so setting the mark here cannot run the command
            // again.
            action->setChecked(ui.radio);
        }
    }
}

// The reason is put in full-width brackets after the text, and an empty reason leaves the text
// alone.
void CMainFrame::ShowRefusal(const char* what, const QString& reason) {
    QString text = Text(what);
    if (!reason.isEmpty()) {
        text += QStringLiteral("（") + reason + QStringLiteral("）");
    }
    m_idleLabel->setText(text);
}

void CMainFrame::RunCommand(int id) {
    // Has to come before the command runs: a refusal shown by the command itself would otherwise
    // be wiped at once.
    m_idleLabel->setText(Text(kIdleText)); // what the last refusal said is over
    // The document must both claim the command and report it done. If OnCommand returns false, the
    // window's branches below still get their turn.
    const bool handled =
        m_document != nullptr && m_document->HandlesCommand(id) && m_document->OnCommand(id);
    if (!handled) {
        if (id == cmd::ID_APP_EXIT) {
            // Goes through closeEvent, so exit can still be called off there.
            close();
        } else if (id == cmd::ID_EDIT_COPY) {
            OnEditCopy();
        } else if (id == cmd::ID_EDIT_PASTE) {
            OnEditPaste();
        } else if (IsHandledByWindow(id)) {
            emit ApplicationCommand(id);
        }
    }
    RefreshCommandStates();
}

// A false result from SaveModified keeps the window open; without a document the window closes
// unasked.
void CMainFrame::closeEvent(QCloseEvent* event) {
    if (m_document != nullptr && !m_document->SaveModified()) {
        event->ignore();
        return;
    }
    event->accept();
}
