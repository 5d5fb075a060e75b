#include "io/SafeFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mistrand {

namespace {

// 0 when every byte was written, else the errno of the write that failed.
int WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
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

// A new file beside `target`, opened exclusively so no existing file or link is reused.
// -1 with errno set when none could be made.
int CreateSibling(const std::filesystem::path& target, std::filesystem::path& created) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(1, '.');
        name += target.filename().string();
        name += '.';
        name += std::to_string(random() % 1000000000);
        name += ".tmp";
        const std::filesystem::path candidate = target.parent_path() / name;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            created = candidate;
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

// An unnamed file in `folder` (Linux's O_TMPFILE): until it is given a name it is nowhere to
// be seen, and if the program is stopped (a signal, a kill, a crash) the system frees it,
// so no half-written file is ever left behind. -1 where the file system cannot make one
// or the program could not name it afterwards (no /proc).
int CreateUnnamed(const std::filesystem::path& folder) {
#ifdef O_TMPFILE
    if (::access("/proc/self/fd", X_OK) != 0) {
        return -1;
    }
    return ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#else
    (void)folder;
    return -1;
#endif
}

// Gives the unnamed file a new name beside `target` (made exclusively, as CreateSibling's),
// for the rename over the target. 0, or the errno of the step that failed.
int NameUnnamed(int fd, const std::filesystem::path& target, std::filesystem::path& named) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "." + a string.
        std::string name = ".";
        name += target.filename().string();
        name += '.';
        name += std::to_string(random() % 1000000000);
        name += ".tmp";
        const std::filesystem::path candidate = target.parent_path() / name;
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            named = candidate;
            return 0;
        }
        if (errno != EEXIST) {
            return errno;
        }
    }
    return EEXIST;
}

} // namespace

bool WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> bytes,
                        std::string* reason) {
    return WriteFileReplacing(
        path, [bytes](const FileBytesWriter& write) { return write(bytes); }, reason);
}

bool WriteFileReplacing(const std::string& path,
                        const std::function<bool(const FileBytesWriter&)>& produce,
                        std::string* reason) {
    const auto fail = [reason](int code) {
        if (reason != nullptr) {
            *reason = std::strerror(code);
        }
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
    std::filesystem::path temporary;
    int fd = CreateUnnamed(target.parent_path());
    const bool unnamed = fd >= 0;
    if (!unnamed) {
        fd = CreateSibling(target, temporary);
        if (fd < 0) {
            return fail(errno);
        }
    }
    // The first step that fails gives the reason; later ones are skipped or only tidy up.
    int failure = 0;
    const bool produced = produce([fd, &failure](std::span<const std::uint8_t> bytes) {
        if (failure == 0) {
            failure = WriteAll(fd, bytes);
        }
        return failure == 0;
    });
    // Not made whole: the old file stays, and the reason is the producer's to give.
    constexpr int kNotProduced = -1;
    if (!produced && failure == 0) {
        failure = kNotProduced;
    }
    if (failure == 0 && exists && ::fchmod(fd, existing.st_mode & 07777) != 0) {
        failure = errno;
    }
    if (failure == 0 && ::fsync(fd) != 0) {
        failure = errno;
    }
    // Named only once whole, and only for the moment until the rename replaces the target.
    if (failure == 0 && unnamed) {
        failure = NameUnnamed(fd, target, temporary);
    }
    // A full disk can show up only when the file is closed (network file systems).
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        if (!temporary.empty()) {
            ::unlink(temporary.c_str());
        }
        return failure == kNotProduced ? false : fail(failure);
    }
    return true;
}

} // namespace mistrand
