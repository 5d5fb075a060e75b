#pragma once

#include "document/PictureLoad.h"
#include "engine/EffectSettings.h"
#include "engine/OutputComposer.h"
#include "engine/ReducedOutput.h"
#include "engine/SourcePicture.h"
#include "imaging/Bitmap.h"
#include "imaging/ColorProfile.h"
#include "io/PictureFiles.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace mistrand {

// The picture the document shows, in one of three states: none; whole, as the composer's
// source; or loading: shown from a reduced decode while the whole decode runs on another
// thread. Whatever the state, it answers what the document asks of its picture (size,
// profile, completeness, reductions for stand-ins), so that nothing else keeps track of a
// load in progress.
class ShownPicture {
public:
    // The picture's whole form goes to `composer`, which composes the output from it.
    explicit ShownPicture(OutputComposer& composer) : m_composer(composer) {}
    // Waits for a whole decode still running.
    ~ShownPicture();
    ShownPicture(const ShownPicture&) = delete;
    ShownPicture& operator=(const ShownPicture&) = delete;

    // Shows `whole` (null for no picture); a load in progress is dropped.
    void SetWhole(std::shared_ptr<SourcePicture> whole);
    // Shows `reduced` while `load` decodes the picture whole. False when even the reduced
    // picture could not be held: the picture is then loading with nothing to show, and
    // TakeWhole must follow.
    bool SetLoading(ReducedPicture reduced, std::shared_ptr<PictureLoad> load);
    // Calls `notify` (not null) on the loading thread once the whole picture is decoded; it
    // gets the number of the load it is about (see IsLoading). A new picture or TakeWhole
    // calls it off.
    void NotifyWhenWhole(std::function<void(std::uint64_t load)> notify);
    // Waits for the whole decode and takes the whole picture in. True at once when the
    // picture is complete. False when the whole decode failed or does not match the reduced
    // one: there is no picture then, and `error` says why (empty when only memory lacked).
    bool TakeWhole(std::string& error);

    // Whether there is a picture, whole or loading.
    bool HasPicture() const { return Whole() != nullptr || m_loading != nullptr; }
    // Whether the picture is whole (or there is none).
    bool IsComplete() const { return m_loading == nullptr; }
    // Whether load number `load` is still the one in progress.
    bool IsLoading(std::uint64_t load) const {
        return m_loading != nullptr && m_loadNumber == load;
    }
    // The whole picture, whose alpha bytes hold the current mask; null without one and
    // while loading.
    const SourcePicture* Whole() const { return m_composer.Source().get(); }
    // The picture's full size, also while loading; (0, 0) without a picture.
    std::pair<std::int32_t, std::int32_t> Size() const;
    // The colour profile of the picture's numbers, or null.
    std::shared_ptr<const imaging::ColorProfile> Profile() const;
    // While loading, the halvings the reduced decode counts as (a zoom drawing from a finer
    // level needs the whole picture); 0 once complete.
    int ReducedHalvings() const { return m_loading != nullptr ? m_reduced.Halvings() : 0; }

    // The effect of `settings` on the picture reduced `halvings` times (more when that would
    // still be large); while loading, on the reduced decode at whatever scale it has. Null
    // without a picture or a usable output.
    std::shared_ptr<const imaging::Bitmap> StandIn(const EffectSettings& settings, int halvings);
    // Forgets the profile of the whole picture and the reductions made from it.
    void DropProfile();

private:
    void DropLoading();

    OutputComposer& m_composer;
    // The whole decode of the picture shown reduced, until the whole picture is in.
    std::shared_ptr<PictureLoad> m_loading;
    std::uint64_t m_loadNumber = 0;
    std::pair<std::int32_t, std::int32_t> m_loadingSize{0, 0};
    // The picture reduced: the reduced decode while loading, else a reduction of the whole.
    ReducedOutput m_reduced;
};

} // namespace mistrand
