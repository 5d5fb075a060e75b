#pragma once

#include <filesystem>
#include <string_view>

// The private folders a run makes for itself under the temporary folder go with it when it
// ends, but a run that is killed cannot remove its own. Each run holds a lock in its folder
// for as long as it lives, and the next run removes the folders nobody holds.

namespace mistrand {

// Holds the lock of `folder` while the object lives (a lock file in it, locked with flock;
// the system lets go of it when the process ends, however it ends).
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Removes, with all they hold, the folders `prefix`-XXXXXX (six letters or digits, as
// QTemporaryDir makes them) directly in `tempDir` that are ours and left behind: real
// folders (never a link), owned by this user and closed to others, whose lock no running
// program holds, or that have no lock and are more than a minute old (made by a version
// without locks, or killed before it locked). Anything else is left alone.
void RemoveStaleFolders(const std::filesystem::path& tempDir, std::string_view prefix);

} // namespace mistrand
