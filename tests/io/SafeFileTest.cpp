#include "io/SafeFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mistrand;

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// While it lives, every new file is made under its hidden name, as on a file system without
// unnamed files (a FUSE mount, some network file systems). Children inherit it.
class NamedTemporaries {
public:
    NamedTemporaries() { ::setenv("MISTRAND_NO_UNNAMED_FILES", "1", 1); }
    ~NamedTemporaries() { ::unsetenv("MISTRAND_NO_UNNAMED_FILES"); }
    NamedTemporaries(const NamedTemporaries&) = delete;
    NamedTemporaries& operator=(const NamedTemporaries&) = delete;
};

// The names in a folder, sorted.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "." + target + "." + one to nine digits + ".tmp"
bool IsHiddenTemporaryOf(const std::string& name, const std::string& target) {
    const std::string head = "." + target + ".";
    const std::string tail = ".tmp";
    if (name.size() <= head.size() + tail.size() || !name.starts_with(head) ||
        !name.ends_with(tail)) {
        return false;
    }
    const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    return digits.size() <= 9 && digits.find_first_not_of("0123456789") == std::string::npos;
}

// Each test once with unnamed files where the file system has them, once with named ones.
class SafeFile : public testing::TestWithParam<bool> {
protected:
    SafeFile() {
        if (GetParam()) {
            m_named.emplace();
        }
    }
    bool Named() const { return GetParam(); }

private:
    std::optional<NamedTemporaries> m_named;
};

INSTANTIATE_TEST_SUITE_P(Files, SafeFile, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Named" : "Unnamed";
                         });

TEST_P(SafeFile, ReplacesWholeKeepsModeAndWritesThroughLinks) {
    testsupport::TempDir dir;
    const fs::path target = dir.Path() / "file.bin";
    testsupport::WriteFile(target, {1, 2, 3});
    ::chmod(target.c_str(), 0640);
    std::string reason;
    ASSERT_TRUE(WriteFileReplacing(target.string(), Bytes{7, 8}, reason)) << reason;
    EXPECT_EQ(testsupport::ReadFileBytes(target), (Bytes{7, 8}));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    const fs::path link = dir.Path() / "link.bin";
    fs::create_symlink(target, link);
    ASSERT_TRUE(WriteFileReplacing(link.string(), Bytes{5}, reason)) << reason;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(testsupport::ReadFileBytes(target), (Bytes{5}));
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"file.bin", "link.bin"}));
}

// The hidden name exists only from the first bytes to the rename: an encoder that takes a
// long time before it hands over its file (WebP, AVIF) leaves nothing to see meanwhile,
// and a producer that fails leaves only the old file.
TEST_P(SafeFile, NewFileIsNamedOnlyOnceItsFirstBytesAreReady) {
    for (const bool producerFails : {false, true}) {
        testsupport::TempDir dir;
        const fs::path target = dir.Path() / "out.webp";
        testsupport::WriteFile(target, {1, 2, 3});
        std::vector<std::string> beforeBytes;
        std::vector<std::string> afterBytes;
        std::string reason = "untouched"; // a failing producer gives its own
        const bool written = WriteFileReplacing(
            target.string(),
            [&](const FileBytesWriter& write) {
                beforeBytes = Names(dir.Path());
                const bool ok = write(Bytes{4, 5});
                afterBytes = Names(dir.Path());
                return ok && write(Bytes{6}) && !producerFails;
            },
            reason);
        EXPECT_EQ(written, !producerFails);
        EXPECT_EQ(reason, "untouched");
        EXPECT_EQ(beforeBytes, std::vector<std::string>{"out.webp"});
        if (Named()) {
            ASSERT_EQ(afterBytes.size(), 2u);
            EXPECT_TRUE(IsHiddenTemporaryOf(afterBytes[0], "out.webp")) << afterBytes[0];
        } else {
            EXPECT_EQ(afterBytes, std::vector<std::string>{"out.webp"});
        }
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.webp"});
        EXPECT_EQ(testsupport::ReadFileBytes(target),
                  producerFails ? (Bytes{1, 2, 3}) : (Bytes{4, 5, 6}));
    }
}

TEST_P(SafeFile, FailureGivesTheSystemsMessageForTheStepThatFailed) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.Path() / "file.bin", {1, 2, 3});
    fs::create_directories(dir.Path() / "folder");
    struct Case {
        std::string path;
        int error;
    };
    for (const Case& c : {Case{"missing/x.bin", ENOENT}, Case{"folder", EISDIR},
                          Case{"folder/", EISDIR}, Case{"file.bin/x.bin", ENOTDIR}}) {
        std::string reason;
        EXPECT_FALSE(WriteFileReplacing((dir.Path() / c.path).string(), Bytes{9}, reason))
            << c.path;
        EXPECT_EQ(reason, std::strerror(c.error)) << c.path;
    }
    EXPECT_EQ(testsupport::ReadFileBytes(dir.Path() / "file.bin"), (Bytes{1, 2, 3}));
    EXPECT_TRUE(fs::is_empty(dir.Path() / "folder"));
}

// A folder the user may not write to. Root may write anywhere, so the write is tried by an
// ordinary user in a child process when the tests run as root.
TEST_P(SafeFile, ReadOnlyFolderGivesPermissionDenied) {
    testsupport::TempDir dir;
    fs::permissions(dir.Path(), fs::perms(0755));
    const fs::path locked = dir.Path() / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms(0555));
    const std::optional<std::string> reason =
        testsupport::InChild([&]() -> std::optional<std::string> {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                return std::nullopt;
            }
            std::string why = "written";
            WriteFileReplacing((locked / "x.bin").string(), Bytes{1}, why);
            return why;
        });
    if (!reason) {
        GTEST_SKIP() << "cannot become an ordinary user";
    }
    EXPECT_EQ(*reason, std::strerror(EACCES));
    EXPECT_TRUE(fs::is_empty(locked));
}

// A disk that fills up half-way through the new file: the old file stays whole, the
// partial one goes, and the reason says so. Needs a small file system of its own, which
// only root can mount (in a mount namespace of its own, gone with the child).
TEST_P(SafeFile, FullDiskKeepsTheOldFileAndSaysSo) {
    testsupport::TempDir dir;
    const fs::path small = dir.Path() / "small";
    fs::create_directories(small);
    const std::optional<std::string> result =
        testsupport::InChild([&]() -> std::optional<std::string> {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0) {
                return std::nullopt;
            }
            const fs::path target = small / "picture.png";
            std::string reason;
            if (!WriteFileReplacing(target.string(), Bytes(100, 1), reason)) {
                return "the old file could not be written: " + reason;
            }
            reason = "written";
            WriteFileReplacing(target.string(), Bytes(1 << 20, 2), reason);
            const bool whole = testsupport::ReadFileBytes(target) == Bytes(100, 1) &&
                               Names(small) == std::vector<std::string>{"picture.png"};
            return reason + (whole ? "" : "; the old file was changed or a temporary one was left");
        });
    if (!result) {
        GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    }
    EXPECT_EQ(*result, std::strerror(ENOSPC));
}

// Under `ulimit -f` a file that grows too large is a failed write with the system's
// message, not the end of the program by SIGXFSZ (the child would then say nothing).
TEST_P(SafeFile, FileSizeLimitIsAWriteErrorWithItsMessage) {
    testsupport::TempDir dir;
    const fs::path target = dir.Path() / "picture.png";
    testsupport::WriteFile(target, {1});
    const std::optional<std::string> result =
        testsupport::InChild([&]() -> std::optional<std::string> {
            ReportFileSizeLimitAsWriteError();
            const rlimit limit{4096, 4096};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                return std::nullopt;
            }
            std::string reason = "written";
            WriteFileReplacing(target.string(), Bytes(10000, 2), reason);
            const bool kept = testsupport::ReadFileBytes(target) == Bytes{1} &&
                              Names(dir.Path()) == std::vector<std::string>{"picture.png"};
            return reason + (kept ? "" : "; the old file was changed or a temporary one was left");
        });
    ASSERT_TRUE(result) << "the writer did not come back";
    EXPECT_EQ(*result, std::strerror(EFBIG));
}

// Temporaries of our naming that nobody holds were left by a killed run, and the first
// write into their folder removes them. A running writer holds its temporary locked;
// anything else only looks like ours and stays, and a link is never followed.
TEST(SafeFileCleanup, StaleTemporariesOfAKilledRunGoAndNothingElse) {
    testsupport::TempDir dir;
    const fs::path folder = dir.Path();
    const auto make = [&folder](const std::string& name) {
        testsupport::WriteFile(folder / name, {1});
        return name;
    };
    const std::vector<std::string> stale = {make(".a.png.123.tmp"),
                                            make(".photo.JPG.999999999.tmp"), make(".x.webp.0.tmp"),
                                            make(".y.avif.42.tmp")};
    std::vector<std::string> kept = {make(".c.png.tmp"),
                                     make("d.png.123.tmp"),
                                     make(".e.png.12x.tmp"),
                                     make(".f.txt.123.tmp"),
                                     make(".g.png.1234567890.tmp"),
                                     make(".h.png.123.tmp.bak"),
                                     make(".png.5.tmp"),
                                     make("victim.png")};
    // Being written by another run: it holds the lock.
    kept.push_back(make(".b.jpeg.77.tmp"));
    const int held = ::open((folder / ".b.jpeg.77.tmp").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    fs::create_symlink("victim.png", folder / ".i.png.123.tmp");
    kept.push_back(".i.png.123.tmp");
    fs::create_directory(folder / ".j.png.123.tmp");
    kept.push_back(".j.png.123.tmp");
    // Another user's is theirs to clean up.
    if (::geteuid() == 0 && ::chown((folder / make(".k.png.8.tmp")).c_str(), 65534, 65534) == 0) {
        kept.push_back(".k.png.8.tmp");
    } else {
        fs::remove(folder / ".k.png.8.tmp");
    }

    std::string reason;
    ASSERT_TRUE(WriteFileReplacing((folder / "out.png").string(), Bytes{2}, reason)) << reason;
    ::close(held);

    kept.push_back("out.png");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Names(folder), kept);
    EXPECT_EQ(testsupport::ReadFileBytes(folder / "victim.png"), Bytes{1});
}

// A signal that ends the program while files are being written under their hidden names
// removes them all, whichever thread it comes to, and the program still ends by that signal.
TEST(SafeFileSignals, EndingSignalRemovesEveryTemporaryBeingWritten) {
    const NamedTemporaries named;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        testsupport::TempDir dir;
        testsupport::WriteFile(dir.Path() / "old.png", {1});
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            RemoveTemporariesOnSignals({SIGINT, SIGTERM, SIGHUP});
            // Three writers stopped after their first bytes, and a main thread that writes
            // nothing: the system gives the signal to any of them.
            std::vector<std::thread> writers;
            for (const char* name : {"old.png", "new1.png", "new2.png"}) {
                writers.emplace_back([&dir, &ready, name] {
                    std::string reason;
                    WriteFileReplacing((dir.Path() / name).string(),
                                       [&ready](const FileBytesWriter& write) {
                                           write(Bytes(100, 7));
                                           const char byte = 1;
                                           [[maybe_unused]] const ssize_t n =
                                               ::write(ready[1], &byte, 1);
                                           for (;;) {
                                               ::pause();
                                           }
                                           return true;
                                       },
                                       reason);
                });
            }
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        int started = 0;
        for (char byte = 0; started < 3 && ::read(ready[0], &byte, 1) == 1;) {
            ++started;
        }
        ::close(ready[0]);
        ASSERT_EQ(started, 3);
        EXPECT_EQ(Names(dir.Path()).size(), 4u) << "the temporaries are not there to remove";
        ::kill(child, signal);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"old.png"}) << signal;
        EXPECT_EQ(testsupport::ReadFileBytes(dir.Path() / "old.png"), Bytes{1});
    }
}

// A program started with a signal ignored (nohup, a background job) keeps it ignored.
TEST(SafeFileSignals, SignalIgnoredFromTheStartStaysIgnored) {
    const std::optional<std::string> result =
        testsupport::InChild([]() -> std::optional<std::string> {
            ::signal(SIGHUP, SIG_IGN);
            RemoveTemporariesOnSignals({SIGHUP, SIGTERM});
            struct sigaction hup {};
            struct sigaction term {};
            ::sigaction(SIGHUP, nullptr, &hup);
            ::sigaction(SIGTERM, nullptr, &term);
            return std::string(hup.sa_handler == SIG_IGN ? "ignored" : "caught") + " " +
                   (term.sa_handler == SIG_DFL || term.sa_handler == SIG_IGN ? "default"
                                                                             : "caught");
        });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "ignored caught");
}

} // namespace
