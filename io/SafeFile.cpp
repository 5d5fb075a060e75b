#include "io/SafeFile.h"

#include "io/SavePaths.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <random>
#include <semaphore>
#include <set>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mistrand {

namespace {

// ---- The named temporaries being written, where a signal handler can find them.
//
// A signal handler may neither allocate nor lock, so each writer whose file has a name
// keeps it in a slot of a fixed table: the folder's descriptor and the name in it. The
// slot's state says what the handler may do with it; the steps that make a name or put the
// file in place run with the ending signals held on the writer's thread, and a handler on
// another thread waits for them to end, so that a finished file is always renamed whole.

enum SlotState : int {
    kFree,
    kReserved, // a writer holds the slot; no file has its name
    kCreating, // the name is being made: the handler waits
    kNamed,    // the writer's temporary has the name: the handler removes it
    kPlacing,  // being named, renamed over the target or removed by the writer: the handler waits
    kRemoving, // a handler is removing it: another handler waits
    kRemoved,  // removed by a handler; the program is ending
};

struct Slot {
    std::atomic<int> state{kFree};
    int folder = -1;
    char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

// More than the files the command line tool writes at once (at most 256), with room for the
// window's save and copy; a writer beyond them waits for a free slot.
constexpr int kSlotCount = 260;
Slot g_slots[kSlotCount];
std::counting_semaphore<kSlotCount> g_freeSlots(kSlotCount);
// Set by the handler before it looks at the slots: from then on no new name is made.
std::atomic<bool> g_ending{false};

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Holds the ending signals back on this thread while a name is made or the file is put in
// place: a signal that comes meanwhile is handled once the step is over.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        ::sigemptyset(&held);
        for (const int signal : kEndingSignals) {
            ::sigaddset(&held, signal);
        }
        ::pthread_sigmask(SIG_BLOCK, &held, &m_old);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t m_old;
};

// The program is ending by a signal whose handler took this writer's temporary or made
// sure no name is made after it: this thread must not touch the file again, and waits for
// the end.
[[noreturn]] void AwaitTheEnd() {
    for (;;) {
        ::pause();
    }
}

// Enters a step the handler waits for, from a state only this writer changes; when the
// program is already ending, the step is not taken.
void BeginStep(Slot& slot, int step) {
    slot.state.store(step);
    if (g_ending.load()) {
        slot.state.store(kReserved);
        AwaitTheEnd();
    }
}

// From a state a handler may take over (kNamed) to `to`.
void ClaimFromHandler(Slot& slot, int from, int to) {
    if (!slot.state.compare_exchange_strong(from, to)) {
        AwaitTheEnd();
    }
}

void EndBySignal(int signal) {
    RemoveTemporariesNow();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // Held while this handler runs; delivered with its default action when it returns.
    ::raise(signal);
}

void OnFileSizeLimit(int /*signal*/) {}

// ---- Writing

std::mt19937_64& Random() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return random;
}

// A new candidate for the hidden name beside `target`: "." + target + "." + digits + ".tmp".
// Allocates nothing, so it may run while signals are held; false when the name would be
// longer than a file name can be.
bool MakeHiddenName(std::string_view target, char (&name)[NAME_MAX + 1]) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, Random()() % 1000000000).ptr;
    const std::string_view number(digits, static_cast<std::size_t>(end - digits));
    constexpr std::string_view kTail = ".tmp";
    const std::size_t size = 1 + target.size() + 1 + number.size() + kTail.size();
    if (size > NAME_MAX) {
        return false;
    }
    char* out = name;
    *out++ = '.';
    out = std::copy(target.begin(), target.end(), out);
    *out++ = '.';
    out = std::copy(number.begin(), number.end(), out);
    out = std::copy(kTail.begin(), kTail.end(), out);
    *out = '\0';
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// 0 when every byte was written, else the errno of the write that failed.
int WriteAllAt(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (offset + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            return EFBIG;
        }
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Tests make every file the way a file system without unnamed files does.
bool UnnamedFilesDisabled() {
    const char* value = std::getenv("MISTRAND_NO_UNNAMED_FILES");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// The new file of one WriteFileReplacing in `folder` (a descriptor it owns), to replace
// `target` there. Unnamed from the start where the file system allows (Linux's O_TMPFILE):
// until it is named, right before the rename, it is nowhere to be seen, and a program
// stopped by anything leaves nothing. Elsewhere it gets its hidden name only when its first
// bytes are ready. Either way it holds a lock (flock) on the file until the rename, which
// tells a later run's cleaner that someone is still writing it.
class NewFile {
public:
    NewFile(int folder, std::string target) : m_folder(folder), m_target(std::move(target)) {
        Random(); // made here, not while signals are held
    }
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Opens the unnamed file where the file system can make one. 0, also when it cannot
    // (the named file comes later), or the errno a named file would meet as well.
    int OpenUnnamed();
    // Makes the named file unless there is a file already. 0, or the errno.
    int Open();
    int Fd() const { return m_fd; }
    // Closes the complete file and renames it over the target (naming it first when it has
    // no name). 0, or the errno of the step that failed; the new file is then gone.
    int Place();

private:
    int PlaceUnnamed(int lock);
    int PlaceNamed();
    // Closes the file and renames its hidden name over the target; on failure the name goes.
    int CloseAndRename();
    // Whether the file just made under the slot's name is locked by us and still has that
    // name: a cleaner of another run may have caught it between its making and the lock.
    bool LockedAndStillNamed(int fd) const;
    void TakeSlot();
    void FreeSlot();

    int m_folder;
    std::string m_target;
    int m_fd = -1;
    bool m_unnamed = false;
    Slot* m_slot = nullptr;
};

NewFile::~NewFile() {
    if (m_slot != nullptr && m_slot->state.load() == kNamed) {
        const SignalsHeld held;
        ClaimFromHandler(*m_slot, kNamed, kPlacing);
        ::unlinkat(m_folder, m_slot->name, 0);
        m_slot->state.store(kReserved);
    }
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    FreeSlot();
    ::close(m_folder);
}

void NewFile::TakeSlot() {
    if (m_slot != nullptr) {
        return;
    }
    g_freeSlots.acquire();
    for (;;) {
        for (Slot& slot : g_slots) {
            int free = kFree;
            if (slot.state.compare_exchange_strong(free, kReserved)) {
                slot.folder = m_folder;
                m_slot = &slot;
                return;
            }
        }
    }
}

void NewFile::FreeSlot() {
    if (m_slot != nullptr) {
        ClaimFromHandler(*m_slot, kReserved, kFree);
        m_slot = nullptr;
        g_freeSlots.release();
    }
}

int NewFile::OpenUnnamed() {
#ifdef O_TMPFILE
    // Naming it goes through /proc.
    if (UnnamedFilesDisabled() || ::access("/proc/self/fd", X_OK) != 0) {
        return 0;
    }
    const int fd = ::openat(m_folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        // A folder that refuses this file refuses a named one too: said now, not after the
        // encoding. Other errors mean the file system has no unnamed files.
        return errno == EACCES || errno == EROFS ? errno : 0;
    }
    ::flock(fd, LOCK_EX); // nobody else can reach it before it has a name
    m_fd = fd;
    m_unnamed = true;
#endif
    return 0;
}

bool NewFile::LockedAndStillNamed(int fd) const {
    // A lock taken by a cleaner; any other failure means this file system has no locks, and
    // then no cleaner can take it either.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return false;
    }
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0) {
        return true;
    }
    if (::fstatat(m_folder, m_slot->name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno != ENOENT;
    }
    return SameFile(opened, named);
}

int NewFile::Open() {
    if (m_fd >= 0) {
        return 0;
    }
    TakeSlot();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const SignalsHeld held;
        if (!MakeHiddenName(m_target, m_slot->name)) {
            return ENAMETOOLONG;
        }
        BeginStep(*m_slot, kCreating);
        const int fd =
            ::openat(m_folder, m_slot->name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int error = errno;
            m_slot->state.store(kReserved);
            if (error == EEXIST) {
                continue;
            }
            return error;
        }
        if (LockedAndStillNamed(fd)) {
            m_fd = fd;
            m_slot->state.store(kNamed);
            return 0;
        }
        // Caught by a cleaner, which removes it: another name.
        ::close(fd);
        m_slot->state.store(kReserved);
    }
    return EEXIST;
}

int NewFile::Place() {
    // The lock stays with a second descriptor until the rename is done: the file itself is
    // closed first, since a full disk can show up only then (network file systems).
    const int lock = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (lock < 0) {
        return errno;
    }
    const int failure = m_unnamed ? PlaceUnnamed(lock) : PlaceNamed();
    ::close(lock);
    FreeSlot();
    return failure;
}

int NewFile::CloseAndRename() {
    int failure = 0;
    if (::close(std::exchange(m_fd, -1)) != 0) {
        failure = errno;
    }
    if (failure == 0 && ::renameat(m_folder, m_slot->name, m_folder, m_target.c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlinkat(m_folder, m_slot->name, 0);
    }
    return failure;
}

int NewFile::PlaceNamed() {
    const SignalsHeld held;
    ClaimFromHandler(*m_slot, kNamed, kPlacing);
    const int failure = CloseAndRename();
    m_slot->state.store(kReserved);
    return failure;
}

int NewFile::PlaceUnnamed(int lock) {
    // Named through the descriptor that holds the lock, so the name is locked from the
    // moment it exists.
    const std::string self = "/proc/self/fd/" + std::to_string(lock);
    TakeSlot();
    const SignalsHeld held;
    BeginStep(*m_slot, kPlacing);
    int failure = EEXIST;
    for (int attempt = 0; attempt < 100 && failure == EEXIST; ++attempt) {
        if (!MakeHiddenName(m_target, m_slot->name)) {
            failure = ENAMETOOLONG;
        } else if (::linkat(AT_FDCWD, self.c_str(), m_folder, m_slot->name, AT_SYMLINK_FOLLOW) ==
                   0) {
            failure = 0;
        } else {
            failure = errno;
        }
    }
    if (failure == 0) {
        failure = CloseAndRename();
    }
    m_slot->state.store(kReserved);
    return failure;
}

// ---- Temporaries a killed run left

// Whether `name` is a hidden temporary of a picture file as NewFile names them.
bool IsTemporaryName(std::string_view name) {
    constexpr std::string_view kTail = ".tmp";
    if (name.size() < 1 + kTail.size() || name.front() != '.' || !name.ends_with(kTail)) {
        return false;
    }
    name = name.substr(1, name.size() - 1 - kTail.size());
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    const std::string_view digits = name.substr(dot + 1);
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
        return false;
    }
    const std::string file(name.substr(0, dot));
    return FormatWordOfExtension(SplitPath(file).extension).has_value();
}

// Removes the temporaries in `folder` that nobody is writing: each is locked by its writer
// from its making until its rename, so one whose lock can be taken was left by a run that
// was killed. Taken only when the name still is the file that was opened.
void RemoveStaleTemporaries(int folder) {
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) {
        return;
    }
    DIR* dir = ::fdopendir(listed);
    if (dir == nullptr) {
        ::close(listed);
        return;
    }
    const uid_t self = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if ((entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) || !IsTemporaryName(name)) {
            continue;
        }
        struct stat seen {};
        if (::fstatat(listed, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
            seen.st_uid != self) {
            continue;
        }
        // Open for writing: network file systems lend an exclusive lock only to a writer.
        constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int fd = ::openat(listed, name, O_WRONLY | kFlags);
        if (fd < 0 && errno == EACCES) {
            fd = ::openat(listed, name, O_RDONLY | kFlags);
        }
        if (fd < 0) {
            continue;
        }
        struct stat opened {};
        struct stat now {};
        if (::fstat(fd, &opened) == 0 && SameFile(opened, seen) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(listed, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, opened)) {
            ::unlinkat(listed, name, 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

// Whether this is the process's first write into the folder.
bool FirstWriteInto(int folder) {
    struct stat info {};
    if (::fstat(folder, &info) != 0) {
        return false;
    }
    static std::mutex mutex;
    static std::set<std::pair<dev_t, ino_t>> seen;
    const std::lock_guard<std::mutex> lock(mutex);
    return seen.emplace(info.st_dev, info.st_ino).second;
}

} // namespace

bool WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> bytes,
                        std::string& reason) {
    return WriteFileReplacing(
        path, [bytes](const FileBytesWriter& write) { return write(bytes); }, reason);
}

bool WriteFileReplacing(const std::string& path,
                        const std::function<bool(const FileBytesWriter&)>& produce,
                        std::string& reason) {
    return WriteFileReplacingAt(
        path,
        [&produce](const FileBytesWriterAt& writeAt) {
            std::uint64_t end = 0;
            return produce([&writeAt, &end](std::span<const std::uint8_t> bytes) {
                const bool written = writeAt(end, bytes);
                end += bytes.size();
                return written;
            });
        },
        reason);
}

bool WriteFileReplacingAt(const std::string& path,
                          const std::function<bool(const FileBytesWriterAt&)>& produce,
                          std::string& reason) {
    const auto fail = [&reason](int code) {
        reason = std::strerror(code);
        return false;
    };
    std::error_code error;
    std::filesystem::path target(path);
    if (std::filesystem::is_symlink(target, error)) {
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, error);
        if (error) {
            return fail(error.value());
        }
        target = resolved;
    }
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    // Found before anything is written: a folder cannot be replaced by a file.
    if (target.filename().empty() || (exists && S_ISDIR(existing.st_mode))) {
        return fail(EISDIR);
    }
    const std::filesystem::path parent = target.parent_path();
    const int folder =
        ::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return fail(errno);
    }
    NewFile file(folder, target.filename().string());
    if (FirstWriteInto(folder)) {
        RemoveStaleTemporaries(folder);
    }
    // The first step that fails gives the reason; later ones are skipped or only tidy up.
    int failure = file.OpenUnnamed();
    if (failure != 0) {
        return fail(failure);
    }
    const bool produced =
        produce([&file, &failure](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
            if (failure == 0) {
                failure = file.Open();
            }
            if (failure == 0) {
                failure = WriteAllAt(file.Fd(), offset, bytes);
            }
            return failure == 0;
        });
    // Not made whole: the old file stays, and the reason is the producer's to give.
    constexpr int kNotProduced = -1;
    if (!produced && failure == 0) {
        failure = kNotProduced;
    }
    if (failure == 0) {
        failure = file.Open(); // a file of no bytes
    }
    if (failure == 0 && exists && ::fchmod(file.Fd(), existing.st_mode & 07777) != 0) {
        failure = errno;
    }
    if (failure == 0 && ::fsync(file.Fd()) != 0) {
        failure = errno;
    }
    if (failure == 0) {
        failure = file.Place();
    }
    if (failure != 0) {
        return failure == kNotProduced ? false : fail(failure);
    }
    return true;
}

void RemoveTemporariesOnSignals(std::initializer_list<int> caught) {
    struct sigaction action {};
    action.sa_handler = EndBySignal;
    ::sigemptyset(&action.sa_mask);
    for (const int signal : kEndingSignals) {
        ::sigaddset(&action.sa_mask, signal);
    }
    for (const int signal : caught) {
        // A signal ignored from the start stays ignored (nohup, a background job).
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
            ::sigaction(signal, &action, nullptr);
        }
    }
}

void RemoveTemporariesNow() {
    const int savedErrno = errno;
    g_ending.store(true);
    for (Slot& slot : g_slots) {
        for (;;) {
            int state = slot.state.load();
            if (state == kCreating || state == kPlacing || state == kRemoving) {
                ::poll(nullptr, 0, 1); // a step of a few system calls on another thread
                continue;
            }
            if (state != kNamed) {
                break;
            }
            if (slot.state.compare_exchange_strong(state, kRemoving)) {
                ::unlinkat(slot.folder, slot.name, 0);
                slot.state.store(kRemoved);
                break;
            }
        }
    }
    errno = savedErrno;
}

void ReportFileSizeLimitAsWriteError() {
    struct sigaction action {};
    action.sa_handler = OnFileSizeLimit;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGXFSZ, &action, nullptr);
}

} // namespace mistrand
