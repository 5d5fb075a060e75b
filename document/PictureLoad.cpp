/*
 * Reads and decodes one picture on a thread of its own. Run goes through the bytes, the reduced
 * picture, the whole picture and the notification in that order. It waits on m_changed for a
 * cover, and the Take methods wait there for its two done flags, with m_mutex guarding what both
 * sides share. A failed read or decode still sets both flags, so whoever waits is woken.
 */
#include "document/PictureLoad.h"

#include "imaging/Codec.h"

#include <filesystem>

namespace mistrand {

std::shared_ptr<PictureLoad> PictureLoad::Start(const std::string& path) {
    std::shared_ptr<PictureLoad> load(new PictureLoad(path));
    // The thread gets a bare pointer: a shared one would keep the load alive until Run ends, and
    // the destructor could then have to join its own thread. The join there keeps this pointer
    // valid.
    load->m_thread = std::thread([raw = load.get()] { raw->Run(); });
    return load;
}

std::shared_ptr<PictureLoad> PictureLoad::StartWhole(std::vector<std::uint8_t> bytes,
                                                     bool turnUpright) {
    std::shared_ptr<PictureLoad> load(new PictureLoad({}));
    load->m_bytes = std::move(bytes);
    load->m_turnUpright = turnUpright;
    // Set before the thread starts, so no lock is needed; Run then neither waits for a cover nor
    // makes a reduced picture.
    load->m_cover.emplace(0, 0);
    load->m_thread = std::thread([raw = load.get()] { raw->Run(); });
    return load;
}

PictureLoad::PictureLoad(std::string path) : m_path(std::move(path)) {}

PictureLoad::~PictureLoad() {
    {
        // Nobody waits for the reduced picture any more: the thread need not wait for a
        // cover either.
        const std::lock_guard lock(m_mutex);
        m_notify = nullptr;
        if (!m_cover) {
            m_cover.emplace(0, 0);
        }
    }
    m_changed.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void PictureLoad::Run() {
    Full full;
    std::optional<std::vector<std::uint8_t>> bytes =
        m_bytes ? std::move(m_bytes)
                : imaging::ReadPictureFile(std::filesystem::path(m_path), full.error);
    std::optional<ReducedPicture> reduced;
    if (bytes) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_cover.has_value(); });
        const auto [width, height] = *m_cover;
        lock.unlock();
        if (width > 0 && height > 0) {
            reduced = DecodeReducedUpright(*bytes, width, height);
        }
    }
    {
        const std::lock_guard lock(m_mutex);
        m_reduced = std::move(reduced);
        m_reducedDone = true;
    }
    m_changed.notify_all();
    if (bytes) {
        full.bitmap = m_turnUpright ? DecodeUprightMemory(*bytes, full.error)
                                    : imaging::DecodeMemory(*bytes, full.error);
        bytes.reset(); // the file's bytes go before anyone is told
    }
    std::function<void()> notify;
    {
        const std::lock_guard lock(m_mutex);
        m_full = std::move(full);
        m_fullDone = true;
        // Copied under the lock but called outside it, so the callback can use this load without
        // locking m_mutex twice.
        notify = m_notify;
    }
    m_changed.notify_all();
    if (notify) {
        notify();
    }
}

void PictureLoad::SetCover(int width, int height) {
    {
        const std::lock_guard lock(m_mutex);
        // The 0 x 0 from TakeReduced or TakeFull changes nothing after an earlier 800 x 600.
        if (m_cover) {
            return;
        }
        m_cover.emplace(width, height);
    }
    m_changed.notify_all();
}

std::optional<ReducedPicture> PictureLoad::TakeReduced() {
    SetCover(0, 0); // without a cover given by now, there is to be no reduced picture
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_reducedDone; });
    return std::move(m_reduced);
}

PictureLoad::Full PictureLoad::TakeFull() {
    SetCover(0, 0);
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_fullDone; });
    return std::move(m_full);
}

void PictureLoad::NotifyWhenFull(std::function<void()> notify) {
    std::unique_lock lock(m_mutex);
    // Run sets m_fullDone and copies m_notify under one lock, so a callback is either seen there
    // or called here, not both.
    if (m_fullDone) {
        lock.unlock();
        if (notify) {
            notify();
        }
        return;
    }
    m_notify = std::move(notify);
}

} // namespace mistrand
