#pragma once

#include "document/Document.h"
#include "io/FolderLock.h"
#include "view/PreviewView.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class QTranslator;

namespace mistrand {

class MainWindow;
class Document;
class EffectSettings;
class QtPrompts;
class UserPrompts;
struct CheckerPattern;

// The one application object: the preview backgrounds and the chosen one, the document,
// the window, and the commands that need no document (Open, About, Homepage).
class Application : public QApplication, public BackgroundSource {
    Q_OBJECT

public:
    Application(int& argc, char** argv);
    ~Application() override;

    static Application* Instance();

    // A Japanese system locale whatever the environment says (the widget tests run under
    // it). Called before the application object is made.
    static void UseJapaneseLocale();
    // The language the interface speaks for the user's languages, most wanted first (as
    // QLocale::uiLanguages() lists them): Japanese when that is the first, else English.
    static QLocale::Language InterfaceLanguage(const QStringList& uiLanguages);
    // Loads the texts for the user's languages (as for InterfaceLanguage), in place of
    // those loaded before: the program's English translation unless the interface speaks
    // Japanese (its texts are Japanese), and Qt's own texts in the interface's language.
    // The application object starts with the system locale's; windows made from then on
    // speak the new language.
    void UseLanguage(const QStringList& uiLanguages);
    // Where Qt keeps its settings for this run (removed with the application object).
    QString QtSettingsFolder() const { return m_qtSettingsDir.path(); }

    // Start-up: backgrounds (the second one chosen), document, window and view, then the
    // command line: nothing (an empty document) or one picture to open. False when the
    // picture could not be opened or the command line is wrong; the program then ends.
    // `prompts` replaces the real dialogs (tests); null uses them.
    bool InitInstance(const QStringList& arguments, UserPrompts* prompts = nullptr);
    // The size of a new main window (0 x 0 without a screen), known as soon as the
    // application object exists.
    static QSize DefaultFrameSize();
    // The primary screen's device pixels that cover a logical size (the size itself without
    // a screen): a photo decoded for the preview is decoded for those.
    static QSize ScreenPixels(QSize logical);
    // The picture on the command line, already being decoded; InitInstance's document
    // takes it.
    void SetDecodeAhead(std::shared_ptr<PictureLoad> ahead) { m_decodeAhead = std::move(ahead); }

    std::shared_ptr<const CheckerPattern> CurrentBackground() const override;
    std::vector<std::shared_ptr<CheckerPattern>> Backgrounds() const override { return m_patterns; }
    int BackgroundIndex() const override { return m_patternIndex; }
    void SetBackgroundIndex(int index) override { m_patternIndex = index; }

    Document* GetDocument() const { return m_document.get(); }
    MainWindow* Window() const { return m_window.get(); }
    const QIcon& AppIcon() const { return m_icon; }

    // A signal (SIGTERM, SIGINT, SIGHUP) has asked the program to end: no question is
    // asked, a running job is stopped (or, when it cannot stop at once, left to EndAtOnce),
    // every dialog closes and the program ends as it normally does.
    void EndOnSignal();
    // Ends the program now, from the window's thread, with a job still running on another:
    // what a normal end cleans up goes (the file being written, the copy's temporary file
    // unless the clipboard offers it, Qt's settings folder), then the process exits.
    [[noreturn]] void EndAtOnce();

    void OnFileOpen();
    void OnAppAbout();
    void OnHomepage();
    // The edge colour dialog over the window, with the preview's background in its sample.
    bool RunEdgeColorDialog(EffectSettings& fields);
    // The address the Homepage command opens.
    static QUrl HomepageUrl();
    // The Open dialog's name filters.
    static std::vector<std::string> OpenNameFilters();

private:
    std::vector<std::shared_ptr<CheckerPattern>> m_patterns;
    std::int32_t m_patternIndex = 0;
    QTemporaryDir m_qtSettingsDir;
    QTranslator* m_ownTexts = nullptr;            // the program's translation, when one is loaded
    QTranslator* m_qtTexts = nullptr;             // Qt's, when it has one for the language
    std::unique_ptr<FolderLock> m_qtSettingsLock; // tells later runs the folder is in use
    QIcon m_icon;
    std::unique_ptr<QtPrompts> m_qtPrompts;
    std::unique_ptr<Document> m_document;
    std::shared_ptr<PictureLoad> m_decodeAhead;
    std::unique_ptr<MainWindow> m_window;
};

} // namespace mistrand
