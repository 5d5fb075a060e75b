#include "document/ShownPicture.h"

#include <algorithm>

namespace mistrand {

namespace {

// The most pixels a stand-in's picture has: a preview at a large zoom still follows the
// slider, a little softer until the movement ends.
constexpr std::int64_t kReducedPixels = 8'000'000;

} // namespace

ShownPicture::~ShownPicture() {
    DropLoading();
}

void ShownPicture::SetWhole(std::shared_ptr<SourcePicture> whole) {
    DropLoading();
    m_composer.SetSource(std::move(whole));
    m_reduced.Clear();
}

// False means the reduced picture could not be kept; the load is in place even then, so TakeWhole
// can still bring the whole one.
bool ShownPicture::SetLoading(ReducedPicture reduced, std::shared_ptr<PictureLoad> load) {
    DropLoading();
    m_composer.SetSource(nullptr);
    m_loading = std::move(load);
    ++m_loadNumber;
    m_loadingSize = {reduced.fullWidth, reduced.fullHeight};
    return m_reduced.TakePicture(std::move(reduced.bitmap), reduced.fullWidth, reduced.fullHeight,
                                 reduced.halvings);
}

void ShownPicture::NotifyWhenWhole(std::function<void(std::uint64_t load)> notify) {
    if (m_loading == nullptr) {
        return;
    }
    // The number is fixed now, so a notification that arrives after another load was set no longer
    // matches the current one.
    m_loading->NotifyWhenFull(
        [notify = std::move(notify), number = m_loadNumber] { notify(number); });
}

bool ShownPicture::TakeWhole(std::string& error) {
    if (m_loading == nullptr) {
        return true;
    }
    std::shared_ptr<PictureLoad> load = std::move(m_loading);
    PictureLoad::Full full = load->TakeFull();
    load->NotifyWhenFull(nullptr);
    load.reset();
    auto whole = std::make_shared<SourcePicture>();
    // The size must equal the announced one, which Size has been reporting and the caller's
    // settings were seeded from.
    const bool loaded = full.bitmap != nullptr && full.bitmap->Width() == m_loadingSize.first &&
                        full.bitmap->Height() == m_loadingSize.second &&
                        whole->TakeArgb(std::move(full.bitmap));
    if (loaded) {
        // The reduced decode stays for stand-ins until another reduction is asked for.
        m_composer.SetSource(std::move(whole));
        return true;
    }
    // Rare: the reduced decode went well and the whole one did not (memory, most likely).
    error = std::move(full.error);
    m_reduced.Clear();
    return false;
}

std::pair<std::int32_t, std::int32_t> ShownPicture::Size() const {
    if (m_loading != nullptr) {
        return m_loadingSize;
    }
    const SourcePicture* whole = Whole();
    return whole != nullptr ? std::pair{whole->Width(), whole->Height()}
                            : std::pair<std::int32_t, std::int32_t>{0, 0};
}

std::shared_ptr<const imaging::ColorProfile> ShownPicture::Profile() const {
    if (m_loading != nullptr) {
        return m_reduced.HasPicture() ? m_reduced.Picture()->Profile() : nullptr;
    }
    return Whole() != nullptr ? Whole()->Profile() : nullptr;
}

std::shared_ptr<const imaging::Bitmap> ShownPicture::StandIn(const EffectSettings& settings,
                                                             int halvings) {
    if (m_loading != nullptr) {
        return m_reduced.Compose(settings); // the reduced decode is all there is yet
    }
    const SourcePicture* whole = Whole();
    if (whole == nullptr) {
        return nullptr;
    }
    halvings = std::max(halvings, 0);
    // Halves further until the pixels fit: 8000 x 6000 asked for at 0 halvings has 48 million, at
    // 1 has 12 million, and at 2 has 3 million, which is taken. The 64-bit product keeps large
    // sides from overflowing.
    while (true) {
        const auto [width, height] = HalvedSize(whole->Width(), whole->Height(), halvings);
        if (std::int64_t{width} * height <= kReducedPixels || (width == 1 && height == 1)) {
            break;
        }
        ++halvings;
    }
    // Comparing the halvings is enough, because m_reduced is cleared or replaced when another
    // picture is set or the profile is dropped.
    if (!m_reduced.HasPicture() || m_reduced.Halvings() != halvings) {
        if (!m_reduced.TakeReduction(*whole, halvings)) {
            return nullptr;
        }
    }
    return m_reduced.Compose(settings);
}

void ShownPicture::DropProfile() {
    m_composer.DropProfile();
    m_reduced.Clear();
}

void ShownPicture::DropLoading() {
    if (m_loading != nullptr) {
        // Silenced before the release, so that a load still decoding does not report a picture
        // already given up.
        m_loading->NotifyWhenFull(nullptr);
        m_loading.reset(); // waits for its thread
    }
}

} // namespace mistrand
