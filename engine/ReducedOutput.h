#pragma once

#include "engine/EffectSettings.h"
#include "engine/OutputComposer.h"
#include "engine/SourcePicture.h"
#include "imaging/Bitmap.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace mistrand {

// A small stand-in for the output, for a preview that must show a setting before the exact
// output can be had: while the width slider moves, and while a large photo is still being
// decoded at full size. It holds the picture reduced (by the preview's own halvings, or as a
// decoder scaled it) and applies the effect at that scale, with the width and margins scaled
// alike, so the fade looks as the exact output will look at the size the preview draws it.
// The stand-in's pixels are not the exact output's reduced: the exact output replaces it.
class ReducedOutput {
public:
    // Makes the reduced picture from the full one, halved `halvings` times as the preview
    // halves (each side halved and rounded down, never below 1), every pixel the mean of
    // the source pixels it covers. The colours come from the source's colour bytes (its
    // alpha bytes hold a mask, not the picture's) weighted by the picture's own alpha; the
    // own alpha is kept reduced. False when there is no memory for it.
    bool TakeReduction(const SourcePicture& source, int halvings);
    // Takes a picture already reduced (a JPEG decoded at a smaller scale) that stands for a
    // picture of fullWidth x fullHeight; `halvings` says which reduction it counts as.
    bool TakePicture(std::unique_ptr<imaging::Bitmap> reduced, std::int32_t fullWidth,
                     std::int32_t fullHeight, int halvings);
    void Clear();

    bool HasPicture() const { return m_holder != nullptr; }
    int Halvings() const { return m_halvings; }
    std::int32_t FullWidth() const { return m_fullWidth; }
    std::int32_t FullHeight() const { return m_fullHeight; }
    // The reduced picture, whose alpha bytes hold the last mask composed.
    const SourcePicture* Picture() const { return m_holder.get(); }

    // The settings scaled to the reduced picture: the width by the reduction of the sides,
    // the margins so that the reduced output covers the full output's size reduced alike.
    EffectSettings ScaledSettings(const EffectSettings& settings) const;
    // The output for `settings` at the reduced size; null without a picture, when the full
    // output would be unusable, or without memory. An earlier result nobody else holds is
    // drawn over in place.
    std::shared_ptr<const imaging::Bitmap> Compose(const EffectSettings& settings);

private:
    std::shared_ptr<SourcePicture> m_holder;
    OutputComposer m_composer;
    std::int32_t m_fullWidth = 0;
    std::int32_t m_fullHeight = 0;
    int m_halvings = 0;
};

// The size of a picture halved `halvings` times as the preview halves it.
std::pair<std::int32_t, std::int32_t> HalvedSize(std::int32_t width, std::int32_t height,
                                                 int halvings);

} // namespace mistrand
