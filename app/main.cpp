#include "app/CMistrandApp.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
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
    if (argc == 2 && argv[1][0] != '-') {
        ahead = CDecodeAhead::Start(argv[1]);
    }
    CMistrandApp app(argc, argv);
    app.SetDecodeAhead(std::move(ahead));
    QStringList arguments = CMistrandApp::arguments();
    arguments.removeFirst();
    if (!app.InitInstance(arguments)) {
        return 1;
    }
    return CMistrandApp::exec();
}
