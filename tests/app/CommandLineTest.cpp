#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

using Action = CAppCommandLine::Action;

TEST(AppCommandLine, OnePictureHelpVersionOrAUsageError) {
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        std::string picture;
    };
    const Case cases[] = {
        {{}, Action::Run, ""},
        {{"photo.jpg"}, Action::Run, "photo.jpg"},
        {{"--", "-dash.png"}, Action::Run, "-dash.png"},
        {{"-"}, Action::Run, "-"}, // a file named "-", not an option
        {{"--help"}, Action::Help, ""},
        {{"-h"}, Action::Help, ""},
        {{"photo.jpg", "--help"}, Action::Help, ""},
        {{"--version"}, Action::Version, ""},
        {{"--bogus"}, Action::UsageError, ""},
        {{"-platform", "xcb"}, Action::UsageError, ""},
        {{"a.png", "b.png"}, Action::UsageError, ""},
        {{"--", "--help", "x.png"}, Action::UsageError, ""},
    };
    for (const Case& c : cases) {
        const CAppCommandLine line = ParseAppCommandLine(c.arguments);
        EXPECT_EQ(line.action, c.action) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(line.picture, c.picture) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(line.error.empty(), c.action != Action::UsageError);
    }
}

// The real program, with no display at all: what it prints, on which stream, and its status.
struct AppRun {
    std::string out;
    std::string err;
    int status = -1;
};

AppRun RunApp(const std::string& arguments) {
    const std::string errFile = ::testing::TempDir() + "mistrand-app-stderr.txt";
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                std::string(MISTRAND_APP_PATH) + " " + arguments + " 2>" + errFile;
    AppRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        run.out += buffer.data();
    }
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::FILE* err = std::fopen(errFile.c_str(), "r")) {
        while (std::fgets(buffer.data(), buffer.size(), err) != nullptr) {
            run.err += buffer.data();
        }
        std::fclose(err);
    }
    std::remove(errFile.c_str());
    return run;
}

TEST(AppCommandLine, HelpVersionAndUsageNeedNoDisplay) {
    const AppRun version = RunApp("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "mistrand 1.1.0.1\n");
    EXPECT_EQ(version.err, "");

    const AppRun help = RunApp("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, AppHelpText());
    EXPECT_EQ(help.err, "");

    const AppRun bogus = RunApp("--bogus");
    EXPECT_EQ(bogus.status, 2);
    EXPECT_EQ(bogus.out, "");
    EXPECT_EQ(bogus.err, "mistrand: unknown option '--bogus'\nUsage: mistrand [PICTURE]\n"
                         "Try 'mistrand --help' for more.\n");

    const AppRun two = RunApp("a.png b.png");
    EXPECT_EQ(two.status, 2);
    EXPECT_NE(two.err.find("only one picture"), std::string::npos) << two.err;

    // A picture to open needs a display: without one the program says so and ends.
    const AppRun picture = RunApp("photo.png");
    EXPECT_EQ(picture.status, 1);
    EXPECT_NE(picture.err.find("no display"), std::string::npos) << picture.err;
}

} // namespace
