#include "io/SafeFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const int fd = CreateSibling(target, temporary);
    if (fd < 0) {
        return fail(errno);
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
    // A full disk can show up only when the file is closed (network file systems).
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(temporary.c_str());
        return failure == kNotProduced ? false : fail(failure);
    }
    return true;
}
