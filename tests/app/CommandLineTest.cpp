#include "app/CommandLine.h"
#include "imaging/Codec.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mistrand;

namespace {

using Action = CommandLine::Action;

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
        const CommandLine line = ParseAppCommandLine(c.arguments);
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
    EXPECT_EQ(version.out, "mistrand " MISTRAND_VERSION "\n");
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

// The real program under the offscreen platform, with a temporary folder, a runtime folder
// and a home of its own (where settings, caches and data would go by default).
pid_t StartApp(const std::filesystem::path& tmp, const std::filesystem::path& runtime,
               const std::filesystem::path& home, const std::string& picture = "") {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        for (const char* name :
             {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            ::unsetenv(name);
        }
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (picture.empty()) {
            ::execl(MISTRAND_APP_PATH, MISTRAND_APP_PATH, static_cast<char*>(nullptr));
        } else {
            ::execl(MISTRAND_APP_PATH, MISTRAND_APP_PATH, picture.c_str(),
                    static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    return pid;
}

std::set<std::string> Entries(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Whether process `pid` holds the lock of the one folder in `tmp` (its ".lock" file, locked
// with flock), read from /proc/locks: trying the lock from here could take it from under a
// program that is just about to lock it.
bool HoldsItsFolderLock(pid_t pid, const std::filesystem::path& tmp) {
    const std::set<std::string> entries = Entries(tmp);
    struct stat info {};
    if (entries.size() != 1 || ::stat((tmp / *entries.begin() / ".lock").c_str(), &info) != 0) {
        return false;
    }
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(info.st_ino) + " ";
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access;
        pid_t holder = 0;
        fields >> number >> kind >> mode >> access >> holder;
        if (kind == "FLOCK" && holder == pid && line.find(inode) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1500; ++i) { // 30 s at most: a sanitized start takes a while
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(AppRuns, LeaveNothingOfOursInTheTemporaryFolderOrTheHome) {
    testsupport::TempDir dir;
    const std::filesystem::path tmp = dir.Path() / "tmp";
    const std::filesystem::path runtime = dir.Path() / "runtime";
    const std::filesystem::path home = dir.Path() / "home";
    std::filesystem::create_directory(tmp);
    std::filesystem::create_directory(runtime);
    std::filesystem::create_directory(home);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // A run killed outright cannot clean up: its private folder stays behind ...
    const pid_t killed = StartApp(tmp, runtime, home);
    ASSERT_GT(killed, 0);
    // Killed once it holds its folder's lock: a run killed between making its folder and
    // locking it leaves a folder the next run keeps for a minute, in case it is still
    // being made.
    ASSERT_TRUE(WaitUntil([&] { return HoldsItsFolderLock(killed, tmp); }));
    ::kill(killed, SIGKILL);
    ::waitpid(killed, nullptr, 0);
    const std::set<std::string> stale = Entries(tmp);
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale.begin()->rfind("mistrand-", 0), 0u) << *stale.begin();

    // ... until the next run, which removes it. That run never copies, and ends as a
    // session ends it (SIGTERM): it leaves nothing at all.
    const pid_t normal = StartApp(tmp, runtime, home);
    ASSERT_GT(normal, 0);
    ASSERT_TRUE(WaitUntil([&] {
        const std::set<std::string> now = Entries(tmp);
        return now.size() == 1 && now != stale;
    }));
    ::kill(normal, SIGTERM);
    int status = 0;
    // A run that does not end is a failure, not a test that waits for ever.
    const bool ended = WaitUntil([&] { return ::waitpid(normal, &status, WNOHANG) == normal; });
    if (!ended) {
        ::kill(normal, SIGKILL);
        ::waitpid(normal, &status, 0);
    }
    ASSERT_TRUE(ended) << "the program did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Entries(tmp), std::set<std::string>{});
    EXPECT_EQ(Entries(runtime), std::set<std::string>{}); // where a copy's PNG would be
    // No settings file, cache or recent-files list of ours, nor Qt's for its dialogs.
    EXPECT_EQ(Entries(home), std::set<std::string>{});
}

// The processor time process `pid` has used, in clock ticks (-1 once it is gone).
long long CpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')'); // the name may hold spaces
    if (end == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long long user = 0;
    long long system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            user = std::stoll(field);
        } else if (i == 15) {
            system = std::stoll(field);
        }
    }
    return user + system;
}

// Whether the program has come to rest (its window up and waiting for the user): no
// processor time used for a fifth of a second.
bool WaitUntilAtRest(pid_t pid) {
    long long last = -2;
    int still = 0;
    return WaitUntil([&] {
        const long long now = CpuTicks(pid);
        still = now == last ? still + 1 : 0;
        last = now;
        return now >= 0 && still >= 10;
    });
}

// SIGTERM (a session's end, a service manager), SIGINT (Ctrl+C) and SIGHUP (the terminal
// went) end a window with an unsaved result within a second: no save question waits for an
// answer, and the program ends its own way, leaving nothing of its own behind.
TEST(AppRuns, EndPromptlyOnTerminationSignalsWithAnUnsavedResult) {
    testsupport::TempDir dir;
    const std::filesystem::path picture = dir.Path() / "photo.png";
    ASSERT_TRUE(imaging::EncodeToFile(*testsupport::MakeArgb(64, 48, testsupport::PatternPixel),
                                      "image/png", picture));
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        const std::filesystem::path run = dir.Path() / std::to_string(signal);
        const std::filesystem::path tmp = run / "tmp";
        const std::filesystem::path runtime = run / "runtime";
        const std::filesystem::path home = run / "home";
        for (const auto& folder : {tmp, runtime, home}) {
            std::filesystem::create_directories(folder);
        }
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        const pid_t pid = StartApp(tmp, runtime, home, picture.string());
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitUntil([&] { return HoldsItsFolderLock(pid, tmp); }));
        ASSERT_TRUE(WaitUntilAtRest(pid));
        const auto sent = std::chrono::steady_clock::now();
        ::kill(pid, signal);
        int status = 0;
        const bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
        const auto took = std::chrono::steady_clock::now() - sent;
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(ended) << "the program did not end";
        EXPECT_LT(took, std::chrono::seconds(1));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(Entries(tmp), std::set<std::string>{});
        EXPECT_EQ(Entries(runtime), std::set<std::string>{});
        EXPECT_EQ(Entries(home), std::set<std::string>{});
    }
    // Nothing was saved beside the picture either.
    EXPECT_EQ(Entries(dir.Path()),
              (std::set<std::string>{"photo.png", std::to_string(SIGTERM), std::to_string(SIGINT),
                                     std::to_string(SIGHUP)}));
}

} // namespace
