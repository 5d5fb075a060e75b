#include "app/Application.h"
#include "app/CommandSpec.h"
#include "app/MainWindow.h"
#include "document/Document.h"
#include "imaging/Codec.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"
#include "view/PreviewView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

using namespace mistrand;

namespace {

namespace fs = std::filesystem;

std::set<std::string> FolderNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A 12000 x 12000 photo-like picture and what the command line tool writes of it, made
// once: saving it takes seconds, long enough for the window to show its progress.
struct LargeSave : testing::Test {
    static constexpr int kSide = 12000;
    static inline testsupport::TempDir* s_source = nullptr;
    static inline std::vector<std::uint8_t> s_cliBytes;

    static fs::path SourcePath() { return s_source->Path() / "large.jpg"; }

    static void SetUpTestSuite() {
        s_source = new testsupport::TempDir;
        ASSERT_TRUE(
            imaging::EncodeToFile(*testsupport::MakeArgb(kSide, kSide, testsupport::PatternPixel),
                                  "image/jpeg", SourcePath()));
        const fs::path out = s_source->Path() / "cli.png";
        const std::string command = std::string(MISTRAND_CLI_PATH) +
                                    " -q -s ellipse -w 900 -c '#2080C0' -o '" + out.string() +
                                    "' '" + SourcePath().string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        s_cliBytes = testsupport::ReadFileBytes(out);
        fs::remove(out);
    }
    static void TearDownTestSuite() {
        delete s_source;
        s_source = nullptr;
        s_cliBytes = {};
    }

    Application& app = *Application::Instance();
    testsupport::ScriptedPrompts prompts;
    testsupport::TempDir dir;
    MainWindow* frame = nullptr;
    Document* doc = nullptr;

    // The picture opened in the shown window with the settings given to the tool above.
    void OpenWithSettings() {
        ASSERT_TRUE(app.InitInstance({QString::fromStdString(SourcePath().string())}, &prompts));
        frame = app.Window();
        doc = app.GetDocument();
        frame->show();
        ASSERT_TRUE(doc->CompletePicture());
        doc->SetShape(Shape::Ellipse);
        doc->SetEdgeWidth(900);
        doc->SetMarginsAndColor(Margins{}, 0xFF2080C0u);
        doc->SetKeepAlpha(false);
        ASSERT_EQ(doc->GetOutputSize(), std::make_pair(kSide, kSide));
    }
};

TEST_F(LargeSave, TheWindowGoesOnAndShowsProgressWhileTheFileIsWritten) {
    ASSERT_FALSE(s_cliBytes.empty());
    OpenWithSettings();
    const fs::path saved = dir.Path() / "large.png";
    prompts.paths.push_back(saved.string());

    // While the save runs: a timer keeps firing, the preview repaints, the progress shows,
    // nothing that changes the document can be chosen, and no other file appears.
    int ticks = 0;
    int paints = 0;
    bool progressShown = false;
    bool commandsEnabled = false;
    // The file may show once it is whole, in the moment between the end of the writing and
    // the end of the busy time; it never shows with only part of its bytes.
    std::set<std::uintmax_t> sizesSeen;
    std::set<std::string> namesDuring;
    QWidget* preview = frame->View()->viewport();
    struct PaintCounter : QObject {
        int& count;
        explicit PaintCounter(int& c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::Paint;
            return false;
        }
    } counter(paints);
    QTimer timer;
    QElapsedTimer busy; // from the first tick in the save to the last
    qint64 busyMs = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!doc->IsBusy()) {
            return;
        }
        ++ticks;
        if (ticks == 1) {
            busy.start();
        }
        busyMs = busy.elapsed();
        if (ticks == 1) {
            preview->installEventFilter(&counter);
        }
        preview->update();
        progressShown = progressShown || frame->JobProgressBar()->isVisible();
        for (const Command command :
             {Command::FileOpen, Command::FileSaveAs, Command::EditUndo, Command::EditCopy,
              Command::EditPaste, Command::ShapeRectangle, Command::EdgeColor}) {
            commandsEnabled = commandsEnabled || frame->Action(command)->isEnabled();
        }
        commandsEnabled = commandsEnabled || frame->WidthSlider()->isEnabled();
        std::error_code error;
        if (const std::uintmax_t size = fs::file_size(saved, error); !error) {
            sizesSeen.insert(size);
        }
        for (const std::string& name : FolderNames(dir.Path())) {
            namesDuring.insert(name);
        }
    });
    timer.start(20);
    frame->Action(Command::FileSaveAs)->trigger();
    timer.stop();
    preview->removeEventFilter(&counter);

    // The timer went on (every 20 ms, at least every 100 ms on a machine busy with the
    // save and more) through a save long enough to see it.
    EXPECT_GE(ticks, 5);
    EXPECT_GE(ticks, busyMs / 100) << busyMs << " ms";
    EXPECT_GT(paints, 0);
    EXPECT_TRUE(progressShown);
    EXPECT_FALSE(commandsEnabled);
    for (const std::uintmax_t size : sizesSeen) {
        EXPECT_EQ(size, s_cliBytes.size());
    }
    for (const std::string& name : namesDuring) {
        EXPECT_EQ(name, "large.png");
    }
    EXPECT_TRUE(prompts.messages.empty());
    // After it: the bar is gone, the commands and the slider are back, the file is saved.
    EXPECT_FALSE(frame->JobProgressBar()->isVisible());
    EXPECT_EQ(frame->IdleLabel()->text(), QString::fromUtf8(kIdleText));
    EXPECT_TRUE(frame->Action(Command::EditUndo)->isEnabled());
    EXPECT_TRUE(frame->WidthSlider()->isEnabled());
    EXPECT_EQ(frame->windowTitle(), QString::fromUtf8("large.png - ミストランド"));
    EXPECT_TRUE(testsupport::ReadFileBytes(saved) == s_cliBytes);
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"large.png"});
}

// Closing the window while the file is written asks whether to stop the save or wait for
// it; the status bar goes on saying what runs. Waiting closes once the whole file is there,
// without the save question (the output is saved); stopping closes at once and leaves no
// file, and the question about the unsaved picture is not asked either.
TEST_F(LargeSave, ClosingDuringTheSaveStopsItOrWaitsForItAsTheUserChooses) {
    ASSERT_FALSE(s_cliBytes.empty());
    for (const MessageAnswer answer : {MessageAnswer::Wait, MessageAnswer::Stop}) {
        SCOPED_TRACE(answer == MessageAnswer::Wait ? "wait" : "stop");
        OpenWithSettings();
        bool forcedEnd = false;
        frame->Jobs().SetForcedEnd([&] { forcedEnd = true; });
        const fs::path saved = dir.Path() / "closing.png";
        prompts.paths.push_back(saved.string());
        prompts.answers.push_back(answer);
        prompts.messages.clear();
        int exits = 0;
        bool idleTextWhileBusy = false;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (!doc->IsBusy()) {
                return;
            }
            idleTextWhileBusy =
                idleTextWhileBusy || frame->IdleLabel()->text() == QString::fromUtf8(kIdleText);
            // The Exit command once the progress shows, then the window's close button: the
            // second close asks nothing more.
            if (exits == 0 && frame->JobProgressBar()->isVisible()) {
                ++exits;
                frame->Action(Command::AppExit)->trigger();
            } else if (exits == 1) {
                ++exits;
                EXPECT_FALSE(frame->close());
            }
        });
        timer.start(50);
        frame->Action(Command::FileSaveAs)->trigger();
        timer.stop();
        EXPECT_GE(exits, 1);
        EXPECT_FALSE(idleTextWhileBusy);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !frame->isVisible(); }));
        ASSERT_EQ(prompts.messages.size(), 1u);
        EXPECT_EQ(prompts.messages[0].text, kCloseDuringSaveText);
        EXPECT_EQ(prompts.messages[0].buttons, MessageButtons::StopOrWait);
        EXPECT_FALSE(forcedEnd); // PNG stops between its bands
        if (answer == MessageAnswer::Wait) {
            EXPECT_TRUE(testsupport::ReadFileBytes(saved) == s_cliBytes);
            EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"closing.png"});
            fs::remove(saved);
        } else {
            EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{});
            EXPECT_TRUE(doc->IsModified());
        }
    }
}

// Esc in the window and the cancel button beside the progress stop the save: no file, no
// message, and the document as it was, path, title, history and modified mark.
TEST_F(LargeSave, EscAndTheCancelButtonStopTheSave) {
    for (const bool useButton : {false, true}) {
        SCOPED_TRACE(useButton ? "button" : "Esc");
        OpenWithSettings();
        bool forcedEnd = false;
        frame->Jobs().SetForcedEnd([&] { forcedEnd = true; });
        const std::string title = frame->windowTitle().toStdString();
        const std::string path = doc->GetPathName();
        const bool couldUndo = doc->History().CanUndo();
        prompts.paths.push_back((dir.Path() / "stopped.png").string());
        prompts.messages.clear();
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
        frame->View()->setFocus();
        bool pressed = false;
        bool buttonShownWithBar = true;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (!doc->IsBusy() || pressed) {
                return;
            }
            if (useButton) {
                QPushButton* button = frame->CancelJobButton();
                if (!frame->JobProgressBar()->isVisible()) {
                    buttonShownWithBar = buttonShownWithBar && !button->isVisible();
                    return;
                }
                buttonShownWithBar = buttonShownWithBar && button->isVisible();
                EXPECT_EQ(button->text(), QString::fromUtf8("キャンセル"));
                QTest::mouseClick(button, Qt::LeftButton);
            } else {
                QWidget* focused = QApplication::focusWidget();
                ASSERT_NE(focused, nullptr);
                QTest::keyClick(focused, Qt::Key_Escape);
            }
            pressed = true;
        });
        timer.start(20);
        frame->Action(Command::FileSaveAs)->trigger();
        timer.stop();
        EXPECT_TRUE(pressed);
        EXPECT_TRUE(buttonShownWithBar);
        EXPECT_FALSE(forcedEnd);
        EXPECT_TRUE(prompts.messages.empty());
        EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{});
        EXPECT_EQ(frame->windowTitle().toStdString(), title);
        EXPECT_EQ(doc->GetPathName(), path);
        EXPECT_TRUE(doc->IsModified());
        EXPECT_EQ(doc->History().CanUndo(), couldUndo);
        EXPECT_FALSE(frame->JobProgressBar()->isVisible());
        EXPECT_FALSE(frame->CancelJobButton()->isVisible());
        EXPECT_EQ(frame->IdleLabel()->text(), QString::fromUtf8(kIdleText));
        EXPECT_TRUE(frame->Action(Command::FileSaveAs)->isEnabled());
    }
}

// A copy stopped with Esc leaves the clipboard with what it had, and says nothing.
TEST_F(LargeSave, EscStopsTheCopyAndTheClipboardKeepsWhatItHad) {
    OpenWithSettings();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    prompts.messages.clear();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    frame->View()->setFocus();
    bool pressed = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (doc->IsBusy() && !pressed) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            pressed = true;
        }
    });
    timer.start(20);
    frame->Action(Command::EditCopy)->trigger();
    timer.stop();
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(prompts.messages.empty());
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), QStringLiteral("before"));
    EXPECT_FALSE(data->hasImage());
    EXPECT_FALSE(data->hasUrls());
    // Copy again, not stopped: now the clipboard has the picture.
    frame->Action(Command::EditCopy)->trigger();
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasUrls());
}

// The window shown on a small picture of its own: its jobs are quick, or held by the test.
struct LongJobs : testing::Test {
    Application& app = *Application::Instance();
    testsupport::ScriptedPrompts prompts;
    testsupport::TempDir dir;
    MainWindow* frame = nullptr;
    Document* doc = nullptr;

    void SetUp() override {
        const fs::path source = dir.Path() / "small.png";
        ASSERT_TRUE(imaging::EncodeToFile(*testsupport::MakeArgb(64, 48, testsupport::PatternPixel),
                                          "image/png", source));
        ASSERT_TRUE(app.InitInstance({QString::fromStdString(source.string())}, &prompts));
        frame = app.Window();
        doc = app.GetDocument();
        frame->show();
    }
};

// A save that is over at once never shows the bar.
TEST_F(LongJobs, AQuickSaveShowsNoProgress) {
    bool shown = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout,
                     [&] { shown = shown || frame->JobProgressBar()->isVisible(); });
    timer.start(1);
    prompts.paths.push_back((dir.Path() / "out.png").string());
    frame->Action(Command::FileSaveAs)->trigger();
    EXPECT_FALSE(shown);
    EXPECT_TRUE(fs::exists(dir.Path() / "out.png"));
}

// A close asked for while a job runs is carried out once the job has ended and once the
// message that follows it (a failed save's, say) has been answered, not before.
TEST_F(LongJobs, ACloseDuringAJobWaitsForTheJobAndTheMessageAfterIt) {
    prompts.answers.push_back(MessageAnswer::No); // the picture is not saved on the way out

    std::atomic<bool> release{false};
    bool closedDuringJob = true;
    QTimer::singleShot(0, frame, [&] {
        // As the window manager's close button, or a SIGTERM, would.
        closedDuringJob = frame->close();
        release = true;
    });
    JobProgress progress("作業中", 1);
    doc->RunJob(
        [&] {
            while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        },
        progress);
    EXPECT_FALSE(closedDuringJob);
    EXPECT_TRUE(prompts.messages.empty()); // nothing was asked while the job ran
    {
        QMessageBox message(QMessageBox::Warning, QString(), QStringLiteral("failed"),
                            QMessageBox::Ok, frame);
        bool visibleWhileAsked = false;
        QTimer::singleShot(200, &message, [&] {
            visibleWhileAsked = frame->isVisible();
            message.accept();
        });
        message.exec();
        EXPECT_TRUE(visibleWhileAsked);
        QCoreApplication::processEvents();
        EXPECT_TRUE(frame->isVisible()); // the message is answered, but not yet gone
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !frame->isVisible(); }));
    ASSERT_EQ(prompts.messages.size(), 1u); // the question about the unsaved picture
}

} // namespace
