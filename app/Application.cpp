#include "app/Application.h"

#include "app/AboutDialog.h"
#include "app/AppIcon.h"
#include "app/CommandSpec.h"
#include "app/MainWindow.h"
#include "app/QtPrompts.h"
#include "colordlg/EdgeColorDialog.h"
#include "document/Document.h"
#include "framework/DocumentSequence.h"
#include "io/PictureFiles.h"
#include "io/SafeFile.h"
#include "view/CheckerPattern.h"
#include "view/PreviewView.h"

#include <QDesktopServices>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QSettings>
#include <QTranslator>
#include <QUrl>

#include <cstdio>
#include <cstring>

#include <unistd.h>

// Qt's resource initialiser must be named from outside any namespace.
static void InitResources() {
    Q_INIT_RESOURCE(resources);
}

namespace mistrand {

namespace {

// Qt's own texts in the interface's language. The file type "Folder" of the file dialogs
// moved to a context of its own that some catalogues (the Japanese one among them) do not
// carry yet; they have the same word for the file dialog, which is where it is shown.
class QtTextsTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        QString text = QTranslator::translate(context, sourceText, disambiguation, n);
        if (text.isEmpty() && context != nullptr &&
            std::strcmp(context, "QAbstractFileIconProvider") == 0) {
            text = QTranslator::translate("QFileDialog", sourceText, nullptr, n);
        }
        return text;
    }
};

} // namespace

void Application::UseJapaneseLocale() {
    // Qt takes the system locale from the environment once, on first use. Reading it under
    // a Japanese LC_ALL and putting the variable back keeps the C library's locale and the
    // environment of the programs started from here as they were.
    const bool wasSet = qEnvironmentVariableIsSet("LC_ALL");
    const QByteArray saved = qgetenv("LC_ALL");
    qputenv("LC_ALL", "ja_JP.UTF-8");
    (void)QLocale::system();
    if (wasSet) {
        qputenv("LC_ALL", saved);
    } else {
        qunsetenv("LC_ALL");
    }
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    // The resources live in a static library: name them so the linker keeps them.
    InitResources();
    setApplicationName(QStringLiteral("mistrand"));
    setApplicationVersion(QString::fromLatin1(kVersionText));
    setDesktopFileName(QStringLiteral("example.quillmoor.Mistrand"));
    // Nothing is stored between runs, and that includes what Qt keeps for us (the file
    // dialogs' last folder and column layout): Qt's settings of this process live in a
    // private folder (mode 0700, made afresh) that goes with the program.
    if (m_qtSettingsDir.isValid()) {
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
            QSettings::setPath(format, QSettings::UserScope, m_qtSettingsDir.path());
        }
        m_qtSettingsLock = std::make_unique<FolderLock>(
            std::filesystem::path(m_qtSettingsDir.path().toStdString()));
    }
    // Folders that killed runs could not remove themselves.
    RemoveStaleFolders(std::filesystem::path(QDir::tempPath().toStdString()),
                       applicationName().toStdString());
    UseLanguage(QLocale::system().uiLanguages());
}

QLocale::Language Application::InterfaceLanguage(const QStringList& uiLanguages) {
    // The first choice decides; a later one is only the user's fallback where a program
    // lacks the first, and English is what this one has besides Japanese.
    if (!uiLanguages.isEmpty() && QLocale(uiLanguages.first()).language() == QLocale::Japanese) {
        return QLocale::Japanese;
    }
    return QLocale::English;
}

void Application::UseLanguage(const QStringList& uiLanguages) {
    const auto drop = [](QTranslator*& translator) {
        if (translator != nullptr) {
            removeTranslator(translator);
            delete translator;
            translator = nullptr;
        }
    };
    drop(m_ownTexts);
    drop(m_qtTexts);
    const QLocale::Language language = InterfaceLanguage(uiLanguages);
    // Our texts are written in Japanese: only the other languages load a translation.
    if (language != QLocale::Japanese) {
        auto* own = new QTranslator(this);
        if (own->load(QStringLiteral(":/i18n/mistrand_en.qm"))) {
            installTranslator(own);
            m_ownTexts = own;
        } else {
            delete own;
        }
    }
    // Qt's dialogs (file dialogs, standard buttons) in the same language: Japanese with
    // ours, else the user's first language where Qt has a catalogue for it, and Qt's
    // built-in English where not. A later choice of the user's is not tried, so that Qt's
    // texts never come in a third language.
    const QLocale first = language == QLocale::Japanese
                              ? QLocale(QLocale::Japanese, QLocale::Japan)
                              : QLocale(uiLanguages.value(0, QStringLiteral("en")));
    auto* qt = new QtTextsTranslator(this);
    if (qt->load(first, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        installTranslator(qt);
        m_qtTexts = qt;
    } else {
        delete qt;
    }
}

Application::~Application() {
    // The window and its view use the document: they go first.
    m_window.reset();
    m_document.reset();
}

QSize Application::DefaultFrameSize() {
    const QScreen* screen = primaryScreen();
    return screen != nullptr ? screen->availableGeometry().size() * 3 / 4 : QSize(0, 0);
}

QSize Application::ScreenPixels(QSize logical) {
    const QScreen* screen = primaryScreen();
    return PreviewView::DeviceSize(logical, screen != nullptr ? screen->devicePixelRatio() : 1.0);
}

Application* Application::Instance() {
    return qobject_cast<Application*>(QCoreApplication::instance());
}

std::shared_ptr<const CheckerPattern> Application::CurrentBackground() const {
    if (m_patternIndex < 0 || static_cast<std::size_t>(m_patternIndex) >= m_patterns.size()) {
        return nullptr;
    }
    return m_patterns[static_cast<std::size_t>(m_patternIndex)];
}

bool Application::InitInstance(const QStringList& arguments, UserPrompts* prompts) {
    // Starting again (tests do) replaces everything of the previous start.
    m_window.reset();
    m_document.reset();
    m_patterns.clear();
    InitCheckerPatterns(m_patterns);
    m_patternIndex = 1;
    m_icon = MakeAppIcon();
    setWindowIcon(m_icon);

    m_document = std::make_unique<Document>();
    m_document->SetDecodeAhead(std::move(m_decodeAhead));
    m_window = std::make_unique<MainWindow>(m_document.get(), this);
    m_window->Jobs().SetForcedEnd([this] { EndAtOnce(); });
    m_qtPrompts = std::make_unique<QtPrompts>(m_window.get());
    m_document->SetPrompts(prompts != nullptr ? prompts : m_qtPrompts.get());
    m_document->SetEdgeColorDialog(
        [this](EffectSettings& fields) { return RunEdgeColorDialog(fields); });
    connect(m_window.get(), &MainWindow::OpenRequested, this, &Application::OnFileOpen);
    connect(m_window.get(), &MainWindow::HomepageRequested, this, &Application::OnHomepage);
    connect(m_window.get(), &MainWindow::AboutRequested, this, &Application::OnAppAbout);

    // A new top-level window of a desktop program: three quarters of the screen, centred.
    if (const QScreen* screen = primaryScreen()) {
        const QRect available = screen->availableGeometry();
        const QSize size = DefaultFrameSize();
        m_window->resize(size);
        m_window->move(available.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    // Until the preview has its own size, the window's covers it: a large photo opened
    // now is shown first from a decode at the scale the preview needs.
    const QSize cover = ScreenPixels(m_window->size());
    m_document->SetPreviewCover(cover.width(), cover.height());

    if (arguments.size() > 1) {
        m_document->Prompts().ShowMessage(
            translate("Application", "コマンドラインには画像ファイルを一つだけ指定してください。")
                .toStdString(),
            MessageButtons::Ok);
        return false;
    }
    // The window appears only once the command line is done: with its picture in, or not
    // at all when the picture could not be opened. The view makes its fit once it is shown.
    bool ok = false;
    if (arguments.isEmpty()) {
        ok = NewDocumentFile(*m_document);
    } else {
        // While the picture decodes on another thread, the window draws itself once where
        // nobody sees it: fonts, styles and layouts are ready when it shows with the picture.
        m_window->grab();
        m_window->winId();
        ok = OpenDocumentFile(*m_document, arguments.first().toStdString());
    }
    if (!ok) {
        return false;
    }
    m_window->show();
    return true;
}

void Application::EndOnSignal() {
    if (m_window != nullptr) {
        m_window->EndWithoutAsking();
    }
    // Every event loop ends, a dialog's too: what waited for an answer takes it as
    // cancelled, and a job still running is given the runner's grace to stop.
    exit(0);
}

void Application::EndAtOnce() {
    // The job's thread is still writing: its temporary goes, and it can never be named.
    RemoveTemporariesNow();
    MainWindow::CleanUpTempPng();
    m_qtSettingsDir.remove();
    std::fflush(nullptr);
    ::_exit(0);
}

std::vector<std::string> Application::OpenNameFilters() {
    std::string patterns;
    for (const std::string& extension : PictureExtensions()) {
        patterns += (patterns.empty() ? "*." : " *.") + extension;
    }
    return {translate("Application", "画像ファイル (%1)")
                .arg(QString::fromStdString(patterns))
                .toStdString(),
            translate("Application", "すべてのファイル (*)").toStdString()};
}

void Application::OnFileOpen() {
    FileDialogRequest request;
    request.nameFilters = OpenNameFilters();
    const std::optional<std::string> path = m_document->Prompts().AskOpenPath(request);
    if (path) {
        OpenDocumentFile(*m_document, *path); // its new title refreshes the commands
    }
}

bool Application::RunEdgeColorDialog(EffectSettings& fields) {
    EdgeColorDialog dialog(m_window.get());
    dialog.SetStart(fields.color, fields.margins);
    if (const auto background = CurrentBackground()) {
        dialog.SetBackground(*background);
    }
    if (dialog.DoModal() != QDialog::Accepted) {
        return false;
    }
    fields.color = dialog.Values().color;
    fields.margins = dialog.Values().margins;
    return true;
}

void Application::OnAppAbout() {
    AboutDialog about(m_icon, m_window.get());
    connect(&about, &AboutDialog::HomepageRequested, this, &Application::OnHomepage);
    about.exec();
}

QUrl Application::HomepageUrl() {
    return QUrl(QStringLiteral("https://www.quillmoor.example/mistrand/?ver=") +
                QString::fromLatin1(kVersionText));
}

void Application::OnHomepage() {
    QDesktopServices::openUrl(HomepageUrl());
}

} // namespace mistrand
