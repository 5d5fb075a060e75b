#include "app/CMistrandApp.h"

#include "app/AppIcon.h"
#include "app/CAboutDlg.h"
#include "app/CMainFrame.h"
#include "app/CommandTexts.h"
#include "app/QtPrompts.h"
#include "engine/CMistrandDoc.h"
#include "framework/CommandIds.h"
#include "framework/DocumentSequence.h"
#include "view/CheckerPatterns.h"

#include <QDesktopServices>
#include <QLibraryInfo>
#include <QTranslator>
#include <QScreen>
#include <QUrl>

CMistrandApp::CMistrandApp(int& argc, char** argv) : QApplication(argc, argv) {
    // The resources live in a static library: name them so the linker keeps them.
    Q_INIT_RESOURCE(resources);
    setApplicationName(QStringLiteral("mistrand"));
    setApplicationVersion(QString::fromLatin1(kVersionText));
    setDesktopFileName(QStringLiteral("mistrand"));
    // The program speaks Japanese, so Qt's own dialogs (file dialogs, standard buttons)
    // should too, whatever the desktop's language.
    auto* translator = new QTranslator(this);
    if (translator->load(QStringLiteral("qtbase_ja"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        installTranslator(translator);
    }
}

CMistrandApp::~CMistrandApp() {
    // The window and its view use the document: they go first.
    m_frame.reset();
    m_document.reset();
}

CMistrandApp* CMistrandApp::Instance() {
    return qobject_cast<CMistrandApp*>(QCoreApplication::instance());
}

std::shared_ptr<const CCheckerPatternColors> CMistrandApp::CurrentBackground() const {
    if (m_patternIndex < 0 || static_cast<std::size_t>(m_patternIndex) >= m_patterns.size()) {
        return nullptr;
    }
    return m_patterns[static_cast<std::size_t>(m_patternIndex)];
}

bool CMistrandApp::InitInstance(const QStringList& arguments, IPrompts* prompts) {
    // Starting again (tests do) replaces everything of the previous start.
    m_frame.reset();
    m_document.reset();
    m_patterns.clear();
    InitCheckerPatterns(m_patterns);
    m_patternIndex = 1;
    m_icon = MakeAppIcon();
    setWindowIcon(m_icon);

    m_document = std::make_unique<CMistrandDoc>();
    m_frame = std::make_unique<CMainFrame>(m_document.get(), this);
    m_qtPrompts = std::make_unique<CQtPrompts>(m_frame.get());
    m_document->SetPrompts(prompts != nullptr ? prompts : m_qtPrompts.get());
    m_document->SetTitleListener([this] { m_frame->OnUpdateFrameTitle(); });
    connect(m_frame.get(), &CMainFrame::ApplicationCommand, this,
            &CMistrandApp::OnApplicationCommand);

    // A new top-level window of a desktop program: three quarters of the screen, centred.
    if (const QScreen* screen = primaryScreen()) {
        const QRect available = screen->availableGeometry();
        const QSize size = available.size() * 3 / 4;
        m_frame->resize(size);
        m_frame->move(available.center() - QPoint(size.width() / 2, size.height() / 2));
    }

    if (arguments.size() > 1) {
        m_document->Prompts().ShowMessage("コマンドラインには画像ファイルを一つだけ指定してください。",
                                          MessageButtons::Ok);
        return false;
    }
    // The window is laid out before the picture arrives, so the first fit zoom sees the
    // real client area.
    m_frame->show();
    bool ok = false;
    if (arguments.isEmpty()) {
        ok = NewDocumentFile(*m_document);
    } else {
        ok = OpenDocumentFile(*m_document, arguments.first().toStdString());
    }
    if (!ok) {
        m_frame->hide();
        return false;
    }
    return true;
}

void CMistrandApp::OnApplicationCommand(int id) {
    switch (id) {
    case cmd::ID_FILE_OPEN:
        OnFileOpen();
        break;
    case cmd::ID_APP_ABOUT:
        OnAppAbout();
        break;
    case ID_HOMEPAGE:
        OnHomepage();
        break;
    default:
        break;
    }
}

std::string CMistrandApp::OpenFilter() {
    std::string patterns;
    for (const std::string& extension : PictureExtensions()) {
        patterns += (patterns.empty() ? "*." : ";*.") + extension;
    }
    std::string filter = "画像ファイル(#IMGFILEEXTS)|#IMGFILEEXTS|すべてのファイル(*.*)|*||";
    const std::string marker = "#IMGFILEEXTS";
    for (std::size_t at = filter.find(marker); at != std::string::npos;
         at = filter.find(marker, at + patterns.size())) {
        filter.replace(at, marker.size(), patterns);
    }
    return filter;
}

void CMistrandApp::OnFileOpen() {
    CFileDialogRequest request;
    request.filter = OpenFilter();
    const std::optional<std::string> path = m_document->Prompts().AskOpenPath(request);
    if (path) {
        OpenDocumentFile(*m_document, *path); // its new title refreshes the commands
    }
}

void CMistrandApp::OnAppAbout() {
    CAboutDlg about(m_icon, m_frame.get());
    connect(&about, &CAboutDlg::HomepageRequested, this, &CMistrandApp::OnHomepage);
    about.exec();
}

QUrl CMistrandApp::HomepageUrl() {
    return QUrl(QStringLiteral("https://www.quillmoor.example/mistrand/?ver=") +
                QString::fromLatin1(kVersionText));
}

void CMistrandApp::OnHomepage() {
    QDesktopServices::openUrl(HomepageUrl());
}
