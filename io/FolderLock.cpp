#include "io/FolderLock.h"

#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mistrand {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLockName = ".lock";
constexpr auto kUnlockedGrace = std::chrono::seconds(60);

bool IsTemplateName(const std::string& name, std::string_view prefix) {
    if (name.size() != prefix.size() + 7 || name.compare(0, prefix.size(), prefix) != 0 ||
        name[prefix.size()] != '-') {
        return false;
    }
    for (std::size_t i = prefix.size() + 1; i < name.size(); ++i) {
        if (std::isalnum(static_cast<unsigned char>(name[i])) == 0) {
            return false;
        }
    }
    return true;
}

// Whether the folder's lock is free: its lock file can be locked here and now. Nothing
// when there is no lock file.
std::optional<bool> LockIsFree(const fs::path& folder) {
    const fs::path lock = folder / kLockName;
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

} // namespace

FolderLock::FolderLock(const fs::path& folder) {
    const fs::path lock = folder / kLockName;
    m_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

FolderLock::~FolderLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void RemoveStaleFolders(const fs::path& tempDir, std::string_view prefix) {
    std::error_code error;
    // The temporary PNG's folder, mistrand-UID, has a name of the same length for some UIDs.
    const std::string pngFolder = std::string(prefix) + "-" + std::to_string(::geteuid());
    for (const fs::directory_entry& entry : fs::directory_iterator(tempDir, error)) {
        const std::string name = entry.path().filename().string();
        if (!IsTemplateName(name, prefix) || name == pngFolder) {
            continue;
        }
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
            continue;
        }
        const std::optional<bool> free = LockIsFree(entry.path());
        if (free == false) {
            continue; // a running program's
        }
        if (!free.has_value()) {
            const auto age = std::chrono::system_clock::now() -
                             std::chrono::system_clock::from_time_t(info.st_mtime);
            if (age < kUnlockedGrace) {
                continue; // perhaps a program starting right now
            }
        }
        // The folder is ours and closed to others, so nothing in it can change under us;
        // links in it are removed, never followed.
        fs::remove_all(entry.path(), error);
    }
}

} // namespace mistrand
