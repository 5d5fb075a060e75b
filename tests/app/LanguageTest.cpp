// The interface in the user's language: Japanese (the texts as written) for a Japanese
// user, the English translation for everyone else, with Qt's own texts to match.

#include "app/AboutDialog.h"
#include "app/Application.h"
#include "app/CommandSpec.h"
#include "app/MainWindow.h"
#include "app/QtPrompts.h"
#include "colordlg/EdgeColorDialog.h"
#include "document/Document.h"
#include "framework/DocumentSequence.h"
#include "imaging/Codec.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "view/PreviewView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace mistrand;

namespace {

namespace fs = std::filesystem;
using testsupport::ScriptedPrompts;

// Language lists in the user's order of preference, in the form UseLanguage takes.
const QStringList kJapanese = {QStringLiteral("ja-JP")};
const QStringList kEnglish = {QStringLiteral("en-US"), QStringLiteral("en")};

// Kana, kanji and the full-width forms: what no English text has.
bool HasJapanese(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x3000 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF)) {
            return true;
        }
    }
    return false;
}

// Every text a widget and the widgets in it show or tell: their own texts, list items,
// tool and status tips, accessible names and descriptions, and those of their actions.
QStringList VisibleTexts(const QWidget& top) {
    QStringList texts;
    // findChildren returns descendants only, so the top widget is put in by hand. Hidden children
    // are included, which lets a dialog be examined without being shown.
    QList<const QWidget*> widgets = {&top};
    for (const QWidget* child : top.findChildren<QWidget*>()) {
        widgets << child;
    }
    QList<QAction*> actions;
    for (const QWidget* widget : widgets) {
        texts << widget->windowTitle() << widget->toolTip() << widget->statusTip()
              << widget->accessibleName() << widget->accessibleDescription();
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            texts << label->text();
        }
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            texts << button->text();
        }
        if (const auto* box = qobject_cast<const QComboBox*>(widget)) {
            for (int i = 0; i < box->count(); ++i) {
                texts << box->itemText(i);
            }
        }
        // The accessible interface may compute texts that the widget's own properties do not hold,
        // such as the preview's hint for an empty window. It can be null, and it belongs to Qt, so
        // it is not deleted here. The const_cast is needed because the query takes a non-const
        // object.
        if (QAccessibleInterface* accessible =
                QAccessible::queryAccessibleInterface(const_cast<QWidget*>(widget))) {
            texts << accessible->text(QAccessible::Name)
                  << accessible->text(QAccessible::Description);
        }
        actions << widget->actions();
    }
    for (const QAction* action : actions) {
        // Where no icon text or tool tip was set, Qt derives them from the action's text, so an
        // untranslated text can show up several times.
        texts << action->text() << action->iconText() << action->toolTip() << action->statusTip();
    }
    return texts;
}

// Returns the offending texts rather than a yes or no, so that a failed comparison with an empty
// list can name them.
QStringList JapaneseAmong(const QStringList& texts) {
    QStringList found;
    for (const QString& text : texts) {
        if (HasJapanese(text)) {
            found << text;
        }
    }
    return found;
}

// Runs `steps` on the first modal window of type T once it is on screen, while `open`
// brings it up; the steps close it.
template <typename T>
bool WhileModal(const std::function<void()>& open, const std::function<void(T&)>& steps) {
    // Stays false if no window of type T appears before open() returns. The caller has to check
    // the result, since the expectations inside the steps would then never have run.
    bool ran = false;
    QTimer poll;
    // open() is expected to block in the modal window's event loop, and the timer ticks inside
    // that loop. A modal window of another type gives a null cast and is left alone.
    poll.callOnTimeout([&] {
        auto* modal = qobject_cast<T*>(QApplication::activeModalWidget());
        if (modal == nullptr || ran || !modal->isVisible()) {
            return;
        }
        // Set first, so that a tick arriving while the steps process events cannot run them again.
        ran = true;
        steps(*modal);
        if (modal->isVisible()) {
            modal->reject(); // a failed step must not leave the test waiting
        }
    });
    // Must be started before open(), which returns only after the modal window has closed.
    poll.start(10);
    open();
    return ran;
}

TEST(Language, TheUsersFirstLanguageDecides) {
    struct Case {
        QStringList uiLanguages;
        QLocale::Language expected;
    };
    // Only the first entry counts: "en-GB" followed by "ja-JP" gives English, although Japanese is
    // in the list. A first language with no translation here, such as German, gives English as
    // well, and so does an empty list.
    const Case cases[] = {
        {{QStringLiteral("ja-JP")}, QLocale::Japanese},
        {{QStringLiteral("ja")}, QLocale::Japanese},
        {{QStringLiteral("ja-JP"), QStringLiteral("en-US")}, QLocale::Japanese},
        {{QStringLiteral("en-US"), QStringLiteral("en")}, QLocale::English},
        {{QStringLiteral("en-GB"), QStringLiteral("ja-JP")}, QLocale::English},
        {{QStringLiteral("de-DE"), QStringLiteral("ja-JP")}, QLocale::English},
        {{QStringLiteral("C")}, QLocale::English}, // LANG=C
        {{}, QLocale::English},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Application::InterfaceLanguage(c.uiLanguages), c.expected)
            << c.uiLanguages.join(QLatin1Char(':')).toStdString();
    }
}

// Each test starts in the language it names and leaves the Japanese the other tests run in.
struct LanguageFixture : testing::Test {
    Application& app = *Application::Instance();
    ScriptedPrompts prompts;
    testsupport::TempDir dir;

    // Done in the destructor so that it also happens when an ASSERT ends a test early.
    ~LanguageFixture() override { app.UseLanguage(kJapanese); }

    // Writes a 40 x 30 PNG into the test's own folder and returns its path. The check is an EXPECT
    // because ASSERT can only be used in functions that return void.
    std::string Picture(const std::string& name) {
        const fs::path path = dir.Path() / name;
        EXPECT_TRUE(imaging::EncodeToFile(*testsupport::MakeArgb(40, 30, testsupport::PatternPixel),
                                          "image/png", path));
        return path.string();
    }

    // Looks a text up under the context of one of Qt's own classes. When no installed translator
    // has it, translate() returns the text unchanged, which is how Qt's own English is recognised.
    static QString QtText(const char* context, const char* text) {
        return QCoreApplication::translate(context, text);
    }
};

TEST_F(LanguageFixture, QtSpeaksTheInterfacesLanguageOrItsOwnEnglish) {
    // The lookup goes by the exact source text, so this has to match Qt's spelling letter for
    // letter.
    const char* const kDateModified = "Date Modified";
    struct Case {
        QStringList uiLanguages;
        QString untitled;
        QString qtText; // Qt's "Date Modified"
    };
    const Case cases[] = {
        {kJapanese, QString::fromUtf8("無題"), QString::fromUtf8("更新日")},
        {kEnglish, QStringLiteral("Untitled"), QStringLiteral("Date Modified")},
        // Qt has a German catalogue: its dialogs speak German around the English texts.
        {{QStringLiteral("de-DE"), QStringLiteral("de")},
         QStringLiteral("Untitled"),
         QString::fromUtf8("Änderungsdatum")},
        // Swedish it has not: its own English, not the later Japanese of the user's list.
        {{QStringLiteral("sv-SE"), QStringLiteral("ja-JP")},
         QStringLiteral("Untitled"),
         QStringLiteral("Date Modified")},
        {{QStringLiteral("C")}, QStringLiteral("Untitled"), QStringLiteral("Date Modified")},
    };
    // The cases run one after another in the same application, so they also show that a switch
    // removes the previous catalogue: German left installed would still give "Änderungsdatum" in
    // the Swedish case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uiLanguages.join(QLatin1Char(':')).toStdString());
        app.UseLanguage(c.uiLanguages);
        EXPECT_EQ(QString::fromStdString(DocumentBase::UntitledName()), c.untitled);
        EXPECT_EQ(QtText("QFileSystemModel", kDateModified), c.qtText);
    }
}

TEST_F(LanguageFixture, TheEnglishWindowHasNoJapaneseText) {
    // Chosen before the window is made, so its texts are created in English.
    app.UseLanguage(kEnglish);
    // With no arguments there is no picture to open, hence the untitled document in the title.
    ASSERT_TRUE(app.InitInstance({}, &prompts));
    MainWindow* frame = app.Window();
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Untitled - Mistrand"));
    QStringList menus;
    for (const QAction* menu : frame->menuBar()->actions()) {
        menus << menu->text();
    }
    EXPECT_EQ(menus, (QStringList{QStringLiteral("&File"), QStringLiteral("&Edit"),
                                  QStringLiteral("&Help")}));
    const QAction* open = frame->Action(Command::FileOpen);
    EXPECT_EQ(open->text(), QStringLiteral("&Open..."));
    EXPECT_EQ(open->statusTip(), QStringLiteral("Open an existing file"));
    EXPECT_EQ(open->toolTip(), QStringLiteral("Open"));
    EXPECT_EQ(frame->Action(Command::EdgeColor)->text(), QStringLiteral("&0 Edge Colour"));
    EXPECT_EQ(frame->Action(Command::AppAbout)->statusTip(),
              QStringLiteral("Show the program's information, version and copyright"));
    // Found by object name, which is not a displayed text and so does not depend on the language.
    const auto* zoom = frame->findChild<QComboBox*>(QStringLiteral("zoom"));
    ASSERT_NE(zoom, nullptr);
    EXPECT_EQ(zoom->itemText(0), QStringLiteral("Actual size"));
    EXPECT_EQ(zoom->itemText(1), QStringLiteral("Fit"));
    const auto* backgrounds = frame->findChild<QComboBox*>(QStringLiteral("background"));
    ASSERT_NE(backgrounds, nullptr);
    EXPECT_EQ(backgrounds->itemText(0), QStringLiteral("Light"));
    // The combo box starts on a background other than its first entry.
    EXPECT_EQ(backgrounds->currentText(), QStringLiteral("Medium"));
    // The empty window's hint, as a screen reader reads it off the preview.
    QAccessibleInterface* preview =
        QAccessible::queryAccessibleInterface(frame->findChild<PreviewView*>());
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->text(QAccessible::Description),
              QStringLiteral("Open a picture (Ctrl+O) or paste one (Ctrl+V), or drag and drop "
                             "one here."));

    // The texts expected next also prove that the gathering works: an empty list would pass the
    // search for Japanese without showing anything.
    const QStringList texts = VisibleTexts(*frame);
    EXPECT_TRUE(texts.contains(QStringLiteral("Ready")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Zoom")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Edge width")));
    EXPECT_EQ(JapaneseAmong(texts), QStringList()) << JapaneseAmong(texts).join(u'|').toStdString();

    // A refused paste says so in English, with the reason (English in both languages).
    frame->ShowRefusal(kPasteRefusedText, QStringLiteral("no picture"));
    // Gathered afresh, since the list above was taken before the refusal was shown.
    EXPECT_TRUE(VisibleTexts(*frame).contains(
        QStringLiteral("Could not read the picture on the clipboard. (no picture)")));
}

// The counterpart of the English test, with the same command and the same refusal, so that a
// translation left installed would be noticed.
TEST_F(LanguageFixture, TheJapaneseWindowKeepsItsTexts) {
    app.UseLanguage(kJapanese);
    ASSERT_TRUE(app.InitInstance({}, &prompts));
    MainWindow* frame = app.Window();
    EXPECT_EQ(frame->windowTitle(), QString::fromUtf8("無題 - ミストランド"));
    EXPECT_EQ(frame->Action(Command::FileOpen)->text(), QString::fromUtf8("開く(&O)..."));
    // The tool tip has neither the "(&O)" shortcut mark nor the dots of the menu text.
    EXPECT_EQ(frame->Action(Command::FileOpen)->toolTip(), QString::fromUtf8("開く"));
    frame->ShowRefusal(kPasteRefusedText, QStringLiteral("no picture"));
    // The sentence around the reason is translated, down to its full-width brackets, while the
    // reason itself is passed through as given.
    EXPECT_TRUE(VisibleTexts(*frame).contains(
        QString::fromUtf8("クリップボードの画像を読み込めませんでした。（no picture）")));
}

TEST_F(LanguageFixture, TheEnglishEdgeColorDialogHasNoJapaneseText) {
    app.UseLanguage(kEnglish);
    ASSERT_TRUE(app.InitInstance({QString::fromStdString(Picture("photo.png"))}, &prompts));
    // Filled by the steps and checked afterwards, so the checks do not need the dialog to outlive
    // the command.
    QStringList texts;
    QString title;
    EXPECT_TRUE(
        WhileModal<EdgeColorDialog>([&] { app.Window()->Action(Command::EdgeColor)->trigger(); },
                                    [&](EdgeColorDialog& dialog) {
                                        title = dialog.windowTitle();
                                        texts = VisibleTexts(dialog);
                                        dialog.reject();
                                    }));
    EXPECT_EQ(title, QStringLiteral("Edge Colour"));
    // Samples of different kinds: a group title, field labels, a button, and longer names such as
    // "Left margin". They show that the list being searched for Japanese really covers the dialog.
    for (const char* expected : {"Margins", "Left", "All", "Cancel", "Opacity", "Hex",
                                 "Left margin", "Hue (H)", "Colour sample"}) {
        EXPECT_TRUE(texts.contains(QString::fromLatin1(expected))) << expected;
    }
    EXPECT_EQ(JapaneseAmong(texts), QStringList()) << JapaneseAmong(texts).join(u'|').toStdString();
}

TEST_F(LanguageFixture, TheEnglishAboutDialogHasNoJapaneseText) {
    app.UseLanguage(kEnglish);
    // Never shown: the texts can be read from the dialog as soon as it is constructed, so no modal
    // loop is needed.
    AboutDialog about(app.AppIcon());
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Mistrand"));
    // The bit count comes from the pointer size of the build: 8 bytes x 8 gives "64-bit".
    EXPECT_EQ(about.VersionLine(), QStringLiteral("Version %1 %2-bit")
                                       .arg(QString::fromLatin1(kVersionText))
                                       .arg(sizeof(void*) * 8));
    const QStringList texts = VisibleTexts(about);
    EXPECT_TRUE(texts.contains(QStringLiteral("Homepage")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Mistrand")));
    EXPECT_EQ(JapaneseAmong(texts), QStringList()) << JapaneseAmong(texts).join(u'|').toStdString();
}

TEST_F(LanguageFixture, TheEnglishMessageBoxAndItsButtonsHaveNoJapaneseText) {
    app.UseLanguage(kEnglish);
    // The real prompts instead of the scripted ones, so that an actual message box comes up. They
    // are declared before the document, which holds a pointer to them and is therefore destroyed
    // first.
    QtPrompts real;
    Document doc;
    doc.SetPrompts(&real);
    ASSERT_TRUE(OpenDocumentFile(doc, Picture("photo.png")));
    doc.SetShape(Shape::Ellipse); // a change to be asked about
    QString title;
    QString text;
    QStringList texts;
    // Cancel must make SaveModified return false, which tells its caller not to go on. The result
    // is checked inside the opening function, because the call returns only after the steps have
    // clicked the button.
    EXPECT_TRUE(WhileModal<QMessageBox>([&] { EXPECT_FALSE(doc.SaveModified()); },
                                        [&](QMessageBox& box) {
                                            title = box.windowTitle();
                                            text = box.text();
                                            texts = VisibleTexts(box);
                                            box.button(QMessageBox::Cancel)->click();
                                        }));
    EXPECT_EQ(title, QStringLiteral("Mistrand"));
    EXPECT_EQ(text, QStringLiteral("Save the changes?"));
    // The button's label is Qt's own text, not one of the program's, so this covers Qt's side of
    // the language as well.
    EXPECT_TRUE(texts.contains(QStringLiteral("&Yes")));
    EXPECT_EQ(JapaneseAmong(texts), QStringList()) << JapaneseAmong(texts).join(u'|').toStdString();
}

TEST_F(LanguageFixture, EnglishMessagesAndFiltersOfTheDocument) {
    app.UseLanguage(kEnglish);
    Document doc;
    doc.SetPrompts(&prompts);
    // A failed open reports through the prompts exactly once, with the path on a line of its own
    // above the sentence.
    EXPECT_FALSE(OpenDocumentFile(doc, (dir.Path() / "missing.png").string()));
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text,
              (dir.Path() / "missing.png").string() + "\nFile not found.");

    ASSERT_TRUE(OpenDocumentFile(doc, Picture("photo.png"))); // 40 x 30
    EXPECT_EQ(Application::OpenNameFilters().back(), "All files (*)");
    // rfind with position 0 tests only the start, so the extensions after "*.jpg" are left open.
    EXPECT_EQ(Application::OpenNameFilters().front().rfind("Picture files (*.png *.jpg", 0), 0u);
    // Too wide for WebP: one sentence with the format, its limit and the picture's size.
    doc.SetMarginsAndColor(Margins{16344, 0, 0, 0}, doc.CurrentSettings().color);
    // The scripted answer to the save dialog. Its extension makes WebP the format to be saved.
    prompts.paths.push_back((dir.Path() / "wide.webp").string());
    // Drops the message about the missing file, so that the count below concerns the save alone.
    prompts.messages.clear();
    EXPECT_FALSE(doc.SaveOutputAs());
    // The dialog does come first here: the limit belongs to the format, which is known only once a
    // name has been chosen.
    ASSERT_EQ(prompts.saveRequests.size(), 1u);
    EXPECT_EQ(prompts.saveRequests[0].nameFilters,
              (std::vector<std::string>{"PNG files (*.png)", "JPEG files (*.jpg *.jpeg)",
                                        "BMP files (*.bmp)", "WebP pictures (*.webp)",
                                        "AVIF pictures (*.avif)", "All files (*.*)"}));
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text,
              "Could not save.\n\nWebP holds pictures of at most 16383 x 16383 pixels. This "
              "picture is 16384 x 30 pixels.\nChoose another format.");
}

// What the translation must keep of each text: its arguments, and its line breaks (a
// command's status-bar prompt and tool tip are split at the first).
TEST(Translation, EveryEnglishTextKeepsTheArgumentsAndLinesOfItsSource) {
    // Reads the translation source in the project tree as plain XML, so no language has to be
    // switched on.
    QFile file(QStringLiteral(MISTRAND_SOURCE_DIR "/res/translations/mistrand_en.ts"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    // Matches a percent sign and a single digit, so "%10" would count as "%1".
    const QRegularExpression argument(QStringLiteral("%\\d"));
    const auto arguments = [&argument](const QString& text) {
        // A set, because a translation may put the arguments in another order or repeat one: "%2
        // of %1" has the same arguments as "%1: %2".
        QSet<QString> found;
        for (const QRegularExpressionMatch& match : argument.globalMatch(text)) {
            found.insert(match.captured());
        }
        return found;
    };
    QString source;
    int messages = 0;
    // The error check is needed to end the loop: after malformed XML the reader keeps returning an
    // invalid token and never reaches the end of the document.
    while (xml.readNext() != QXmlStreamReader::EndDocument && !xml.hasError()) {
        if (!xml.isStartElement()) {
            continue;
        }
        if (xml.name() == u"source") {
            // Kept until the translation that follows it within the same message, so the two are
            // compared as a pair.
            source = xml.readElementText();
        } else if (xml.name() == u"translation") {
            // Reads up to the closing tag. A child element inside the text is an error to the
            // reader, which stops the loop and is reported after it.
            const QString translation = xml.readElementText();
            ++messages;
            SCOPED_TRACE(source.toStdString());
            // An entry with no translation yet fails here.
            EXPECT_FALSE(translation.isEmpty());
            EXPECT_FALSE(HasJapanese(translation)) << translation.toStdString();
            EXPECT_EQ(arguments(translation), arguments(source)) << translation.toStdString();
            EXPECT_EQ(translation.count(u'\n'), source.count(u'\n')) << translation.toStdString();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // A file without a single message would otherwise pass, as none of the checks in the loop
    // would have run.
    EXPECT_GT(messages, 0);
}

} // namespace
