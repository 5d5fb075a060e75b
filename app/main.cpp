#include "app/Application.h"
#include "app/CommandLine.h"

#include "app/MainWindow.h"
#include "io/SafeFile.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace mistrand;

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int /*signal*/) {
    const int saved = errno; // the code the signal interrupted may be about to read it
    const char byte = 1;
    (void)!::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

// SIGTERM (the session ends, a service manager stops us), SIGINT (Ctrl+C in a terminal) and
// SIGHUP (the terminal went) order the program to end: it does so at once, without the
// save question, stopping a save in progress, and still ends its own way, so that its
// private folders and any file being written go with it. The handler only writes to a
// pipe, and it is in place before anything of ours exists; the rest is done from the
// event loop once it runs.
void CatchTerminationSignals() {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // One ignored from the start (nohup) stays ignored.
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
            continue;
        }
        ::sigaction(signal, &action, nullptr);
    }
}

void EndOnTerminationSignals(Application& app) {
    if (g_signalPipe[0] < 0) {
        return;
    }
    // A signal that came during start-up is already in the pipe, and is seen at once.
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte = 0;
        while (::read(g_signalPipe[0], &byte, 1) > 0) {
        }
        app.EndOnSignal();
    });
}

} // namespace

int main(int argc, char** argv) {
    // The command line is read before anything needs a display: --help and --version work
    // anywhere, and a wrong command line opens no window.
    const CommandLine line =
        ParseAppCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    switch (line.action) {
    case CommandLine::Action::Help:
        std::fputs(AppHelpText().c_str(), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::fputs(AppVersionText().c_str(), stdout);
        return 0;
    case CommandLine::Action::UsageError:
        std::fprintf(stderr,
                     "mistrand: %s\nUsage: mistrand [PICTURE]\nTry 'mistrand --help' for more.\n",
                     line.error.c_str());
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    // Without a display Qt would abort with a message about platform plugins; say plainly
    // what is missing instead.
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
        std::getenv("QT_QPA_PLATFORM") == nullptr) {
        std::fputs("mistrand: no display found (DISPLAY and WAYLAND_DISPLAY are not set).\n"
                   "Start it in a desktop session, or under Xvfb: xvfb-run mistrand\n",
                   stderr);
        return 1;
    }
    CatchTerminationSignals();
    // A save past `ulimit -f` fails with its message rather than ending the program.
    ReportFileSizeLimitAsWriteError();
    // The picture named on the command line is read and decoded while the window is being
    // made. A large JPEG is decoded first at the scale the new window needs, known once the
    // application object has found the screen, so that it shows with the window.
    std::shared_ptr<PictureLoad> ahead;
    if (!line.picture.empty()) {
        ahead = PictureLoad::Start(line.picture);
    }
    // Qt gets the program's name only: the command line was read above, and nothing on it
    // is for Qt.
    int qtArgc = 1;
    Application app(qtArgc, argv);
    if (ahead != nullptr) {
        const QSize cover = Application::ScreenPixels(Application::DefaultFrameSize());
        ahead->SetCover(cover.width(), cover.height());
        app.SetDecodeAhead(std::move(ahead));
    }
    QStringList arguments;
    if (!line.picture.empty()) {
        arguments.append(QString::fromLocal8Bit(line.picture.c_str()));
    }
    if (!app.InitInstance(arguments)) {
        return 1;
    }
    EndOnTerminationSignals(app);
    return Application::exec();
}
