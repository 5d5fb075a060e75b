#pragma once

#include "engine/EffectSettings.h"
#include "engine/SourcePicture.h"
#include "imaging/Bitmap.h"
#include "imaging/RowSource.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace mistrand {

// What an output can be: nothing without a picture; unusable when the margins make the
// canvas empty (or larger than any picture we handle), which draws, saves and copies
// nothing; or a picture.
enum class OutputState { NoSource, Unusable, Ready };

// Makes the output of one source picture for a settings record: the edge mask, written
// into the source's alpha bytes and kept while the shape and width stay; the composed
// picture, kept while all the settings stay; or the output's rows composed band by band
// for a writer. It also remembers the last settings composed, which seed the settings of
// the next picture.
//
// Composing lays the masked source over the edge colour. The edge colour is an sRGB colour
// (what the user chose on screen), turned into the numbers of the picture's profile. When
// the picture's own transparency is kept, each pixel composed from the picture then has its
// alpha multiplied by the picture's own: where the picture is fully transparent the output
// is too, whatever the edge colour, while the margins keep the edge colour.
class OutputComposer {
public:
    // Another picture (or none): what was made for the previous one is forgotten.
    void SetSource(std::shared_ptr<SourcePicture> source);
    const std::shared_ptr<SourcePicture>& Source() const { return m_source; }

    OutputState State(const EffectSettings& settings) const;
    // The same for a picture of width x height that need not be in yet.
    static OutputState StateFor(std::int32_t width, std::int32_t height,
                                const EffectSettings& settings);
    static std::pair<std::int32_t, std::int32_t> SizeFor(std::int32_t width, std::int32_t height,
                                                         const EffectSettings& settings);
    // (0, 0) without a picture, else the margins plus the picture's size, limited to the
    // range of int (margins can be anything).
    std::pair<std::int32_t, std::int32_t> Size(const EffectSettings& settings) const;
    // Whether Compose would hand back the output it made last, without composing.
    bool IsCurrent(const EffectSettings& settings) const;
    // The output for `settings`; null without a picture, when the output is unusable or its
    // memory cannot be had. A previous output nobody else holds is drawn over in place.
    std::shared_ptr<const imaging::Bitmap> Compose(const EffectSettings& settings);
    // The output's rows: the composed output's when it is current, else composed a band at
    // a time as they are read (they read the source: it must not change meanwhile). With
    // `opaque` the alpha is left out. Null unless the state is Ready.
    std::unique_ptr<imaging::RowSource> Rows(const EffectSettings& settings, bool opaque);
    // Forgets the colour profile of the source and of the output made from it.
    void DropProfile();

    // The settings a new source starts with: the last ones composed, their width scaled
    // to the same share of the picture's shorter side (rounded half away from zero) and
    // limited to what fits. The defaults before anything was composed or without a source.
    EffectSettings SeedSettings() const;
    // The same for a picture of width x height (at least 1 x 1) that is not the source yet.
    EffectSettings SeedSettingsFor(std::int32_t width, std::int32_t height) const;

private:
    // Makes the mask for `settings` and notes them as the last ones composed.
    void PrepareComposition(const EffectSettings& settings);
    // The sRGB colour in the numbers of the source's profile; the last one is kept.
    std::uint32_t PictureColor(std::uint32_t srgb);
    // The picture's own alpha when `settings` keep it and it has some, else null.
    const std::uint8_t* AlphaScale(const EffectSettings& settings) const;

    struct PictureColorCache {
        std::shared_ptr<const imaging::ColorProfile> profile;
        std::uint32_t srgb = 0;
        std::uint32_t inPicture = 0;
    };

    std::shared_ptr<SourcePicture> m_source;
    std::vector<float> m_squares; // the source's square table for the rectangle mask
    std::optional<EffectSettings> m_maskSettings;
    bool m_maskKeepsAlpha = false; // the mask was made for keeping the picture's own alpha
    bool m_maskLeftAlone = false;  // the ellipse wrote no alpha byte
    std::optional<PictureColorCache> m_pictureColor;
    std::shared_ptr<imaging::Bitmap> m_output;
    std::optional<EffectSettings> m_outputSettings;
    bool m_outputUnusable = false; // the output for m_outputSettings is unusable
    EffectSettings m_lastSettings;
    double m_widthRatio = 0.1; // the last width composed over its picture's shorter side
};

} // namespace mistrand
