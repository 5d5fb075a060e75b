#pragma once

#include "imaging/Bitmap.h"
#include "io/PictureFiles.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mistrand {

// A picture file read and decoded on another thread. A JPEG larger than the preview is
// decoded twice from the same bytes: first at the reduced scale that covers the preview,
// which shows in a fraction of the time, then at full size while the reduced picture is
// already on the screen. Other pictures are decoded once, at full size.
class PictureLoad {
public:
    struct Full {
        std::unique_ptr<imaging::Bitmap> bitmap; // upright; null when it failed
        std::string error;                       // why, then
    };

    // Starts reading `path`; the reduced decode waits for the size it must cover.
    static std::shared_ptr<PictureLoad> Start(const std::string& path);
    // Decodes bytes already read, whose reduced picture the caller made, at full size only;
    // turned upright by their EXIF orientation when `turnUpright`.
    static std::shared_ptr<PictureLoad> StartWhole(std::vector<std::uint8_t> bytes,
                                                   bool turnUpright);
    // Waits for the decoding to end.
    ~PictureLoad();
    PictureLoad(const PictureLoad&) = delete;
    PictureLoad& operator=(const PictureLoad&) = delete;

    const std::string& Path() const { return m_path; }

    // The size the reduced picture must cover (the preview's, in its pixels); 0 x 0 for no
    // reduced picture. The first call counts.
    void SetCover(int width, int height);
    // Waits until the reduced step is over: the reduced picture, or nothing (not a JPEG,
    // not larger than the cover, no cover, or not decodable: the full step then says why).
    // Once.
    std::optional<ReducedPicture> TakeReduced();
    // Waits for the full picture. Once.
    Full TakeFull();
    // Calls `notify` on the loading thread once the full picture is there (at once, on the
    // calling thread, when it already is); null stops an earlier one from being called.
    void NotifyWhenFull(std::function<void()> notify);

private:
    explicit PictureLoad(std::string path);
    void Run();

    std::string m_path;
    std::optional<std::vector<std::uint8_t>> m_bytes; // given, instead of a file to read
    bool m_turnUpright = true;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<std::pair<int, int>> m_cover;
    bool m_reducedDone = false;
    std::optional<ReducedPicture> m_reduced;
    bool m_fullDone = false;
    Full m_full;
    std::function<void()> m_notify;
    std::thread m_thread;
};

} // namespace mistrand
