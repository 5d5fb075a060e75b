#include "app/CMistrandApp.h"
#include "app/CommandLine.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The command line is read before anything needs a display: --help and --version work
    // anywhere, and a wrong command line opens no window.
    const CAppCommandLine line =
        ParseAppCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    switch (line.action) {
    case CAppCommandLine::Action::Help:
        std::fputs(AppHelpText().c_str(), stdout);
        return 0;
    case CAppCommandLine::Action::Version:
        std::fputs(AppVersionText().c_str(), stdout);
        return 0;
    case CAppCommandLine::Action::UsageError:
        std::fprintf(stderr,
                     "mistrand: %s\nUsage: mistrand [PICTURE]\nTry 'mistrand --help' for more.\n",
                     line.error.c_str());
        return 2;
    case CAppCommandLine::Action::Run:
        break;
    }
    // Without a display Qt would abort with a message about platform plugins; say plainly
    // what is missing instead.
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
        std::getenv("QT_QPA_PLATFORM") == nullptr) {
        std::fputs("mistrand: no display found (DISPLAY and WAYLAND_DISPLAY are not set).\n"
                   "Start it in a desktop session, or under Xvfb: xvfb-run scripts/run\n",
                   stderr);
        return 1;
    }
    CMistrandApp::UseJapaneseLocale();
    // The picture named on the command line is decoded while the window is being made.
    CDecodeAhead ahead;
    if (!line.picture.empty()) {
        ahead = CDecodeAhead::Start(line.picture);
    }
    // Qt gets the program's name only: the command line was read above, and nothing on it
    // is for Qt.
    int qtArgc = 1;
    CMistrandApp app(qtArgc, argv);
    app.SetDecodeAhead(std::move(ahead));
    QStringList arguments;
    if (!line.picture.empty()) {
        arguments.append(QString::fromLocal8Bit(line.picture.c_str()));
    }
    if (!app.InitInstance(arguments)) {
        return 1;
    }
    return CMistrandApp::exec();
}
