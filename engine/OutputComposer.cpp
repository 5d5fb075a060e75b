/*
 * Turns a source picture and a settings record into output pixels, either as one bitmap from
 * Compose or as bands read later through Rows. Unless the last output is still current, both go
 * through PrepareComposition, which brings the edge mask in the source's alpha bytes up to date,
 * and then lay the source over the colour from PictureColor. The mask lives in the shared
 * SourcePicture, so a later call with another shape or width changes what that picture holds.
 * SetSource must come first: without a picture Compose and Rows return null.
 */
#include "engine/OutputComposer.h"

#include "engine/EdgeMask.h"
#include "imaging/ColorProfile.h"
#include "imaging/Drawing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mistrand {

namespace {

// Output size in 64 bits: margins are any int, so the sum can leave the int range.
std::pair<std::int64_t, std::int64_t> OutputExtent(std::int32_t width, std::int32_t height,
                                                   const EffectSettings& settings) {
    // A negative margin shrinks the output: a width of 100 with margins -10 and 5 gives 95. The
    // result can be zero or less, so it has to pass IsAcceptableSize before it is narrowed to int
    // for a bitmap.
    const Margins& m = settings.margins;
    return {std::int64_t{m.left} + width + m.right, std::int64_t{m.top} + height + m.bottom};
}

std::pair<std::int64_t, std::int64_t> OutputExtent(const SourcePicture& source,
                                                   const EffectSettings& settings) {
    return OutputExtent(source.Width(), source.Height(), settings);
}

// Saturates instead of wrapping, so a size beyond the int range keeps its sign and still reads as
// huge.
std::int32_t ClampToInt(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The output composed a band at a time: the edge colour, then the masked source over it.
class ComposedRows : public imaging::RowSource {
public:
    ComposedRows(const imaging::Bitmap& source, const std::uint8_t* alphaScale, std::uint32_t color,
                 const EffectSettings& settings, int width, int height, bool opaque)
        : m_source(source), m_alphaScale(alphaScale), m_color(color), m_left(settings.margins.left),
          m_top(settings.margins.top), m_width(width), m_height(height), m_opaque(opaque) {}
    int Width() const override { return m_width; }
    int Height() const override { return m_height; }
    bool HasAlpha() const override { return !m_opaque; }
    // The edge colour is already in this profile's numbers, so the writer has to be given the same
    // profile for the rows to show the right colours.
    std::shared_ptr<const imaging::ColorProfile> Profile() const override {
        return m_source.Profile();
    }
    void ReadRows(int first, int count, std::uint8_t* out, std::size_t stride) const override {
        // The band is a view over the caller's buffer, so composing writes straight into `out`
        // with the caller's stride.
        const auto band = imaging::Bitmap::View(m_width, count, static_cast<int>(stride),
                                                imaging::PixelFormat::Argb32, out);
        if (band != nullptr) {
            // The source is placed relative to the band, not the output. With a top margin of 10
            // and a band starting at row 64 the offset is -54, so source row 54 lands on the
            // band's first row.
            imaging::ComposeOnColor(*band, m_color, m_source, m_left,
                                    static_cast<int>(std::int64_t{m_top} - first), m_alphaScale);
        }
    }

private:
    // Neither the bitmap nor the alpha row is owned: the SourcePicture behind them has to outlive
    // this object.
    const imaging::Bitmap& m_source;
    const std::uint8_t* m_alphaScale;
    std::uint32_t m_color;
    std::int32_t m_left;
    std::int32_t m_top;
    int m_width;
    int m_height;
    bool m_opaque;
};

} // namespace

// The last settings and the width ratio are deliberately left alone, because SeedSettings uses
// them for the new picture. The square table depends only on the picture's size, so it is built
// once here and serves every later rectangle mask.
void OutputComposer::SetSource(std::shared_ptr<SourcePicture> source) {
    m_source = std::move(source);
    m_output.reset();
    m_outputSettings.reset();
    m_maskSettings.reset();
    m_outputUnusable = false;
    m_squares.clear();
    if (m_source != nullptr) {
        m_squares = BuildSquareTable(m_source->Width(), m_source->Height());
    }
}

OutputState OutputComposer::State(const EffectSettings& settings) const {
    if (m_source == nullptr || m_source->GetBitmap() == nullptr) {
        return OutputState::NoSource;
    }
    return StateFor(m_source->Width(), m_source->Height(), settings);
}

OutputState OutputComposer::StateFor(std::int32_t width, std::int32_t height,
                                     const EffectSettings& settings) {
    const auto [outputWidth, outputHeight] = OutputExtent(width, height, settings);
    return imaging::IsAcceptableSize(outputWidth, outputHeight) ? OutputState::Ready
                                                                : OutputState::Unusable;
}

std::pair<std::int32_t, std::int32_t> OutputComposer::Size(const EffectSettings& settings) const {
    if (m_source == nullptr) {
        return {0, 0};
    }
    return SizeFor(m_source->Width(), m_source->Height(), settings);
}

std::pair<std::int32_t, std::int32_t>
OutputComposer::SizeFor(std::int32_t width, std::int32_t height, const EffectSettings& settings) {
    const auto [outputWidth, outputHeight] = OutputExtent(width, height, settings);
    return {ClampToInt(outputWidth), ClampToInt(outputHeight)};
}

bool OutputComposer::IsCurrent(const EffectSettings& settings) const {
    // Settings alone do not decide it: there must also be a result for them, either a bitmap or
    // the knowledge that none can be made.
    return m_outputSettings && (m_output || m_outputUnusable) && settings == *m_outputSettings;
}

std::shared_ptr<const imaging::Bitmap> OutputComposer::Compose(const EffectSettings& settings) {
    if (IsCurrent(settings)) {
        return m_output;
    }
    if (m_source == nullptr || m_source->GetBitmap() == nullptr) {
        return nullptr;
    }
    m_outputSettings = settings;

    // A previous output nobody else holds and of the same size is reused: its pages are
    // already mapped, and a fresh 100 MB canvas costs more in page faults than in drawing.
    std::shared_ptr<imaging::Bitmap> previous = std::move(m_output);
    const auto [width, height] = OutputExtent(*m_source, settings);
    m_outputUnusable = !imaging::IsAcceptableSize(width, height);
    if (!m_outputUnusable) {
        // m_output was moved into `previous`, so a count of 1 means no caller holds the bitmap.
        // With another holder it must not be drawn over, or the picture that holder shows would
        // change.
        if (previous != nullptr && previous.use_count() == 1 && previous->Width() == width &&
            previous->Height() == height) {
            m_output = std::move(previous);
        } else {
            // Lets go of the old canvas before asking for the new one, so that two large ones need
            // not exist at once.
            previous.reset();
            m_output = imaging::Bitmap::CreateUninitialised(
                static_cast<int>(width), static_cast<int>(height), imaging::PixelFormat::Argb32);
            // Running out of memory is remembered like an unusable size: the same settings then
            // give null without another attempt, until the settings or the source change or
            // DropProfile is called.
            m_outputUnusable = m_output == nullptr;
        }
    }
    // Runs for an unusable output too, since it also records the settings that seed the next
    // picture. It must come before ComposeOnColor, which reads the mask from the source's alpha
    // bytes.
    PrepareComposition(settings);
    if (m_output != nullptr) {
        m_output->SetProfile(m_source->Profile());
        imaging::ComposeOnColor(*m_output, PictureColor(settings.color), *m_source->GetBitmap(),
                                settings.margins.left, settings.margins.top, AlphaScale(settings));
    }
    return m_output;
}

std::unique_ptr<imaging::RowSource> OutputComposer::Rows(const EffectSettings& settings,
                                                         bool opaque) {
    // Ready guarantees a source bitmap, which the calls below dereference, and an acceptable size.
    if (State(settings) != OutputState::Ready) {
        return nullptr;
    }
    if (IsCurrent(settings)) {
        return std::make_unique<imaging::SharedBitmapRows>(m_output, opaque);
    }
    // The mask is written now but read only when the rows are. Until the reader is done, a Compose
    // or Rows call with another shape or width counts as changing the source, as it rewrites those
    // alpha bytes.
    PrepareComposition(settings);
    const auto [width, height] = OutputExtent(*m_source, settings);
    return std::make_unique<ComposedRows>(
        *m_source->GetBitmap(), AlphaScale(settings), PictureColor(settings.color), settings,
        static_cast<int>(width), static_cast<int>(height), opaque);
}

void OutputComposer::DropProfile() {
    if (m_source == nullptr || m_source->GetBitmap() == nullptr) {
        return;
    }
    m_source->GetBitmap()->SetProfile(nullptr);
    if (m_output != nullptr) {
        m_output->SetProfile(nullptr);
    }
    // The edge colour in the output was the colour in the profile's numbers.
    m_outputSettings.reset();
}

std::uint32_t OutputComposer::PictureColor(std::uint32_t srgb) {
    const std::shared_ptr<const imaging::ColorProfile> profile = m_source->Profile();
    // Profiles are compared by pointer. The cache holds a reference to its profile, so the address
    // cannot be taken over by a different one while the entry lives, and the entry may outlast a
    // change of source.
    if (m_pictureColor && m_pictureColor->srgb == srgb && m_pictureColor->profile == profile) {
        return m_pictureColor->inPicture;
    }
    m_pictureColor =
        PictureColorCache{profile, srgb, imaging::SrgbColorInProfile(srgb, profile.get())};
    return m_pictureColor->inPicture;
}

const std::uint8_t* OutputComposer::AlphaScale(const EffectSettings& settings) const {
    // Points at the first row of the own alpha, for the composition to multiply by.
    return settings.keepAlpha ? m_source->OwnAlphaRow(0) : nullptr;
}

void OutputComposer::PrepareComposition(const EffectSettings& settings) {
    m_lastSettings = settings;
    const std::int32_t smaller = std::min(m_source->Width(), m_source->Height());
    if (smaller > 0) {
        // Remembers the width as a share of the shorter side: 50 on a 400 x 300 picture is one
        // sixth, which seeds 150 on 1200 x 900. A side of zero keeps the earlier ratio instead of
        // dividing by it.
        m_widthRatio = static_cast<double>(settings.width) / smaller;
    }
    // The picture's own alpha only matters for a picture that has some.
    const bool keepAlpha = settings.keepAlpha && m_source->HasOwnAlpha();
    // The switch only changes the mask where the ellipse left the picture alone.
    if (m_maskSettings && m_maskSettings->shape == settings.shape &&
        m_maskSettings->width == settings.width &&
        (!m_maskLeftAlone || m_maskKeepsAlpha == keepAlpha)) {
        return;
    }
    bool masked = true;
    if (settings.shape == Shape::Ellipse) {
        masked = BuildEllipseMask(*m_source, settings.width);
    } else {
        BuildRectangleMask(*m_source, settings.width, m_squares);
    }
    if (keepAlpha && !masked) {
        // A picture the ellipse leaves as it is keeps its own alpha (the composition applies
        // it), not what an earlier mask left there.
        m_source->MakeAlphaOpaque();
    }
    m_maskSettings = settings;
    m_maskKeepsAlpha = keepAlpha;
    m_maskLeftAlone = !masked;
}

EffectSettings OutputComposer::SeedSettings() const {
    if (m_source == nullptr) {
        return {};
    }
    return SeedSettingsFor(m_source->Width(), m_source->Height());
}

EffectSettings OutputComposer::SeedSettingsFor(std::int32_t W, std::int32_t H) const {
    EffectSettings seed = m_lastSettings;
    // Rounded half away from zero; the ratio is unbounded (negative margins allow wide
    // bands), so the product is kept inside int before converting.
    const double scaled = std::round(std::min(W, H) * m_widthRatio);
    seed.width = static_cast<std::int32_t>(
        std::clamp(scaled, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                   static_cast<double>(std::numeric_limits<std::int32_t>::max())));
    return seed.Clamped(W, H);
}

} // namespace mistrand
