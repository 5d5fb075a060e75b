#include "app/MainWindow.h"

#include "app/PixelArtIcon.h"

#include "document/Document.h"
#include "framework/UserPrompts.h"
#include "view/PreviewBar.h"
#include "view/PreviewBarController.h"
#include "view/PreviewView.h"
#include "view/WidthTip.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace mistrand {

namespace {

// The user's language for a text of the window's tables (the Japanese source text when no
// translation is loaded).
QString WindowText(const char* text) {
    return QCoreApplication::translate(kWindowContext, text);
}

QString CommandText(const char* text) {
    return QCoreApplication::translate(kCommandContext, text);
}

} // namespace

MainWindow::MainWindow(Document* document, BackgroundSource* backgrounds, QWidget* parent)
    : QMainWindow(parent), m_document(document),
      m_view(new PreviewView(document, backgrounds, this)) {
    setObjectName(QStringLiteral("mistrand"));
    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreatePreviewBar(backgrounds);
    setCentralWidget(m_view);
    m_idleLabel = new QLabel(WindowText(kIdleText), this);
    statusBar()->addWidget(m_idleLabel, 1);
    m_jobProgress = new QProgressBar(this);
    m_jobProgress->setRange(0, 100);
    m_jobProgress->setMaximumWidth(fontMetrics().averageCharWidth() * 30);
    statusBar()->addPermanentWidget(m_jobProgress);
    m_jobProgress->hide();
    m_cancelJob = new QPushButton(WindowText(kCancelJobText), this);
    statusBar()->addPermanentWidget(m_cancelJob);
    m_cancelJob->hide();
    connect(m_cancelJob, &QPushButton::clicked, this, &MainWindow::CancelJob);
    m_cancelJobKey = new QAction(this);
    m_cancelJobKey->setShortcut(QKeySequence(Qt::Key_Escape));
    m_cancelJobKey->setEnabled(false);
    addAction(m_cancelJobKey);
    connect(m_cancelJobKey, &QAction::triggered, this, &MainWindow::CancelJob);
    setContextMenuPolicy(Qt::NoContextMenu); // the bars are not movable or hideable
    CleanUpTempPng();
    // Paste follows what the clipboard offers, not only when a menu opens. The clipboard
    // is not asked now: its owner may be a stopped program, and the window would wait on
    // it before it ever showed.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
        m_clipboardOffersPicture = ClipboardOffersPicture();
        UpdateCommands();
    });
    connect(m_view, &PreviewView::DropRefused, this,
            [this](const QString& reason) { ShowRefusal(kDropRefusedText, reason); });
    if (m_document != nullptr) {
        // Every change of the document goes through its title (the modified mark).
        connect(m_document, &DocumentBase::TitleChanged, this, &MainWindow::OnUpdateWindowTitle);
        connect(m_document, &DocumentBase::BusyChanged, this, &MainWindow::UpdateCommands);
        connect(m_document, &DocumentBase::ContentsReplaced, this, [this] {
            m_keepAlphaHintPending = true;
            HintAtKeepingAlpha();
        });
        connect(m_document, &DocumentBase::Changed, this, &MainWindow::HintAtKeepingAlpha);
        m_document->SetJobRunner(&m_jobs);
    }
    connect(&m_jobs, &JobRunner::Started, this, &MainWindow::OnJobStarted);
    connect(&m_jobs, &JobRunner::Progressed, this, &MainWindow::OnJobProgressed);
    connect(&m_jobs, &JobRunner::Finished, this, &MainWindow::OnJobFinished);
    OnUpdateWindowTitle(); // also sets every command's state
    // The picture given at start-up came in before the window was made.
    m_keepAlphaHintPending = m_document != nullptr;
    HintAtKeepingAlpha();
}

MainWindow::~MainWindow() {
    if (m_document != nullptr) {
        m_document->SetJobRunner(nullptr);
    }
    // The controller watches the bar's widgets: it goes before they do.
    delete m_barController;
    CleanUpTempPng();
}

QComboBox* MainWindow::ZoomBox() const {
    return m_bar->ZoomBox();
}

QSlider* MainWindow::WidthSlider() const {
    return m_bar->WidthSlider();
}

QAction* MainWindow::Action(Command command) const {
    const auto it = m_actions.find(command);
    return it == m_actions.end() ? nullptr : it->second;
}

template <typename Slot> void MainWindow::OnCommand(Command command, Slot slot) {
    connect(Action(command), &QAction::triggered, this, [this, slot] {
        RestoreStatusText(); // what the last refusal said is over
        slot();
        UpdateCommands();
    });
}

void MainWindow::CreateActions() {
    for (const CommandSpec& spec : kCommands) {
        auto* action = new QAction(CommandText(spec.menuText), this);
        const QString prompt = CommandText(spec.prompt);
        const qsizetype newline = prompt.indexOf(QLatin1Char('\n'));
        action->setStatusTip(newline < 0 ? prompt : prompt.left(newline));
        if (newline >= 0) {
            action->setToolTip(prompt.mid(newline + 1));
            // What a tool-bar button is called (a screen reader says it): the short name of
            // the tool tip, not the menu text with its access key.
            action->setIconText(prompt.mid(newline + 1));
        }
        if (spec.icon != nullptr) {
            action->setIcon(MakePixelArtIcon(QString::fromLatin1(spec.icon)));
        }
        m_actions[spec.command] = action;
    }
    Action(Command::ShapeRectangle)->setCheckable(true);
    Action(Command::ShapeEllipse)->setCheckable(true);
    Action(Command::KeepAlpha)->setCheckable(true);
    Action(Command::FileOpen)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    // The desktops' own key for Save As; there is no plain Save to take Ctrl+S.
    Action(Command::FileSaveAs)->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    Action(Command::EditUndo)
        ->setShortcuts(
            {QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)});
    Action(Command::EditRedo)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    Action(Command::EditCopy)
        ->setShortcuts(
            {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)});
    Action(Command::EditPaste)
        ->setShortcuts(
            {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)});

    // What each command does. Cut has nothing to cut: it stays disabled.
    OnCommand(Command::FileOpen, [this] { emit OpenRequested(); });
    OnCommand(Command::FileSaveAs, [this] { m_document->SaveOutputAs(); });
    OnCommand(Command::AppExit, [this] { close(); });
    OnCommand(Command::EditUndo, [this] { m_document->Undo(); });
    OnCommand(Command::EditRedo, [this] { m_document->Redo(); });
    OnCommand(Command::EditCopy, [this] { OnEditCopy(); });
    OnCommand(Command::EditPaste, [this] { OnEditPaste(); });
    OnCommand(Command::ShapeRectangle, [this] { m_document->SetShape(Shape::Rectangle); });
    OnCommand(Command::ShapeEllipse, [this] { m_document->SetShape(Shape::Ellipse); });
    OnCommand(Command::EdgeColor, [this] { m_document->OnEdgeColor(); });
    OnCommand(Command::KeepAlpha,
              [this] { m_document->SetKeepAlpha(!m_document->CurrentSettings().keepAlpha); });
    OnCommand(Command::Homepage, [this] { emit HomepageRequested(); });
    OnCommand(Command::AppAbout, [this] { emit AboutRequested(); });
}

void MainWindow::UpdateCommands() {
    // While a job writes the output, nothing may change the document or start another job;
    // leaving the program waits for the job (closeEvent).
    const bool idle = m_document == nullptr || !m_document->IsBusy();
    const bool document = m_document != nullptr && idle;
    const bool picture = document && m_document->HasSource();
    const auto enable = [this](Command command, bool on) { Action(command)->setEnabled(on); };
    enable(Command::FileOpen, idle);
    enable(Command::AppExit, true);
    enable(Command::Homepage, true);
    enable(Command::AppAbout, true);
    enable(Command::EditCut, false);
    enable(Command::FileSaveAs, picture);
    enable(Command::EditCopy, picture);
    enable(Command::EdgeColor, picture && m_document->HasEdgeColorDialog());
    enable(Command::ShapeRectangle, picture);
    enable(Command::ShapeEllipse, picture);
    enable(Command::KeepAlpha, picture);
    enable(Command::EditUndo, document && m_document->History().CanUndo());
    enable(Command::EditRedo, document && m_document->History().CanRedo());
    // Before the clipboard was ever asked, Paste stays enabled.
    enable(Command::EditPaste, idle && m_clipboardOffersPicture.value_or(true));
    const Shape shape = document ? m_document->CurrentSettings().shape : Shape::Rectangle;
    Action(Command::ShapeRectangle)->setChecked(shape == Shape::Rectangle);
    Action(Command::ShapeEllipse)->setChecked(shape == Shape::Ellipse);
    Action(Command::KeepAlpha)->setChecked(document && m_document->CurrentSettings().keepAlpha);
}

void MainWindow::CreateMenus() {
    QMenu* file = menuBar()->addMenu(QCoreApplication::translate("MainWindow", "ファイル(&F)"));
    file->addAction(Action(Command::FileOpen));
    file->addAction(Action(Command::FileSaveAs));
    file->addSeparator();
    file->addAction(Action(Command::AppExit));

    QMenu* edit = menuBar()->addMenu(QCoreApplication::translate("MainWindow", "編集(&E)"));
    edit->addAction(Action(Command::EditUndo));
    edit->addAction(Action(Command::EditRedo));
    edit->addSeparator();
    edit->addAction(Action(Command::EditCopy));
    edit->addAction(Action(Command::EditPaste));
    edit->addSeparator();
    edit->addAction(Action(Command::ShapeRectangle));
    edit->addAction(Action(Command::ShapeEllipse));
    edit->addSeparator();
    edit->addAction(Action(Command::EdgeColor));
    edit->addAction(Action(Command::KeepAlpha));

    QMenu* help = menuBar()->addMenu(QCoreApplication::translate("MainWindow", "ヘルプ(&H)"));
    help->addAction(Action(Command::Homepage));
    help->addAction(Action(Command::AppAbout));

    // States are set again just before a menu opens.
    for (QMenu* menu : {file, edit, help}) {
        connect(menu, &QMenu::aboutToShow, this, &MainWindow::UpdateCommands);
    }
}

QToolBar* MainWindow::AddFixedToolBar(const QString& title) {
    QToolBar* bar = addToolBar(title);
    bar->setMovable(false);
    bar->setFloatable(false);
    return bar;
}

void MainWindow::CreateToolBar() {
    QToolBar* toolBar = AddFixedToolBar(QCoreApplication::translate("MainWindow", "ツールバー"));
    toolBar->setIconSize(QSize(16, 15));
    const std::vector<std::vector<Command>> groups = {
        {Command::FileOpen, Command::FileSaveAs},
        {Command::EditUndo, Command::EditRedo},
        {Command::EditCut, Command::EditCopy, Command::EditPaste},
        {Command::ShapeRectangle, Command::ShapeEllipse},
        {Command::EdgeColor}};
    for (const auto& group : groups) {
        if (&group != &groups.front()) {
            toolBar->addSeparator();
        }
        for (const Command command : group) {
            toolBar->addAction(Action(command));
        }
    }
}

void MainWindow::CreatePreviewBar(BackgroundSource* backgrounds) {
    addToolBarBreak();
    QToolBar* previewBar = AddFixedToolBar(QCoreApplication::translate("MainWindow", "プレビュー"));
    m_bar = new PreviewBar(previewBar);
    previewBar->addWidget(m_bar);
    // A tooltip window of this one, so that every window system places it beside the thumb.
    m_tip = new WidthTip(this);
    m_barController = new PreviewBarController(m_bar, m_tip, m_view, m_document, backgrounds, this);
    // The window's accelerators act on the document wherever the focus is; the zoom box's
    // edit field would otherwise keep Ctrl+Z and the others for its own text.
    m_bar->ZoomBox()->installEventFilter(this);
}

bool MainWindow::IsAccelerator(const QKeyEvent& event) const {
    const QKeySequence pressed(
        QKeyCombination(event.modifiers() & ~Qt::KeypadModifier, Qt::Key(event.key())));
    for (const auto& [id, action] : m_actions) {
        if (action->shortcuts().contains(pressed)) {
            return true;
        }
    }
    return false;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride &&
        IsAccelerator(*static_cast<QKeyEvent*>(event))) {
        // Not claimed by the field: the window's shortcut runs the command.
        event->ignore();
        return true;
    }
    if (event->type() == QEvent::KeyPress && IsAccelerator(*static_cast<QKeyEvent*>(event))) {
        // Only reaches the field when the command is disabled: the key still belongs to
        // the window, so the field does not act on it either.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::OnUpdateWindowTitle() {
    QString caption;
    if (m_document != nullptr) {
        caption = QString::fromStdString(m_document->GetTitle());
        if (m_document->IsModified()) {
            caption += QStringLiteral(" *");
        }
        caption += QStringLiteral(" - ");
    }
    caption += WindowText(kAppName);
    if (windowTitle() != caption) {
        setWindowTitle(caption);
    }
    UpdateCommands();
}

void MainWindow::ShowRefusal(const char* what, const QString& reason) {
    QString text = WindowText(what);
    if (!reason.isEmpty()) {
        //: What could not be read (%1) and why (%2), in the status bar.
        text = QCoreApplication::translate("MainWindow", "%1（%2）").arg(text, reason);
    }
    m_idleLabel->setText(text);
}

void MainWindow::HintAtKeepingAlpha() {
    // A photo still being decoded has no whole picture yet: it is looked at once it has.
    if (!m_keepAlphaHintPending || m_document->Source() == nullptr) {
        return;
    }
    m_keepAlphaHintPending = false;
    if (m_document->Source()->HasOwnAlpha() && !m_document->CurrentSettings().keepAlpha) {
        m_idleLabel->setText(WindowText(kKeepAlphaHintText));
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_document != nullptr && m_document->IsBusy()) {
        event->ignore();
        if (m_ending || m_askingAboutJob || m_closeWhenIdle) {
            return; // already decided, or being asked
        }
        if (!m_document->IsSaving()) {
            // A copy: the clipboard's contents would go with the program anyway.
            m_jobs.Cancel();
            m_closeWhenIdle = true;
            return;
        }
        // The user chooses: stop the save and end now, or let the file be finished and
        // close after it.
        m_askingAboutJob = true;
        const MessageAnswer answer = m_document->Prompts().ShowMessage(
            WindowText(kCloseDuringSaveText).toStdString(), MessageButtons::StopOrWait);
        m_askingAboutJob = false;
        if (answer == MessageAnswer::Stop) {
            EndWithoutAsking();
        } else {
            m_closeWhenIdle = true; // also when the save ended while the question was up
        }
        return;
    }
    if (m_ending) {
        event->accept(); // the user or the system has ordered the end: nothing is asked
        return;
    }
    if (m_document != nullptr && !m_document->SaveModified()) {
        event->ignore();
        return;
    }
    event->accept();
}

} // namespace mistrand
