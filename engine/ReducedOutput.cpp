/*
 * Keeps a reduced copy of a picture and composes the effect on it at that scale. The copy comes
 * from TakeReduction, which averages the full source, or from TakePicture, which accepts one
 * already reduced; the first ends in the second. Compose checks the settings against the full
 * size, scales them with ScaledSettings and hands them to a private OutputComposer. That composer
 * shares the holder and writes its masks into the holder's alpha bytes, so the full picture's own
 * mask is left alone.
 */
#include "engine/ReducedOutput.h"

#include "imaging/HalfReduction.h"
#include "imaging/Parallel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace mistrand {

namespace {

std::int32_t ClampToInt(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Where each reduced pixel's run of source pixels starts along one side; entry n is the
// side's end.
std::vector<std::int32_t> RunStarts(std::int32_t sourceLength, std::int32_t reducedLength) {
    // Consecutive runs meet without gaps or overlap, so each source pixel is counted once.
    // Reducing 7 to 3 gives starts 0, 2, 4 and 7, which are runs of 2, 2 and 3 pixels. No run is
    // empty as long as the reduced side is not the longer one.
    std::vector<std::int32_t> starts(static_cast<std::size_t>(reducedLength) + 1);
    for (std::int32_t i = 0; i <= reducedLength; ++i) {
        // The product is taken in 64 bits because index times length can leave the int range on
        // large sides.
        starts[static_cast<std::size_t>(i)] =
            static_cast<std::int32_t>(std::int64_t{i} * sourceLength / reducedLength);
    }
    return starts;
}

// The margins before and after a side of the reduced picture: the one before scaled, the
// one after whatever makes the whole side the full side scaled (at least one pixel).
std::pair<std::int32_t, std::int32_t> ScaledMargins(std::int32_t before, std::int32_t picture,
                                                    std::int32_t after, std::int32_t reduced,
                                                    double ratio) {
    const std::int64_t total = std::int64_t{before} + picture + after;
    const std::int64_t scaledBefore = std::llround(static_cast<double>(before) * ratio);
    // Rounding each margin alone could lose a pixel. Margins of 1 around 101 pixels reduced to 50
    // would both round to 0 and give 50, but the total of 103 scales to 51, so the margin after
    // becomes 1. A total of zero or less passes through unscaled and is not raised to 1.
    const std::int64_t scaledTotal =
        total > 0 ? std::max<std::int64_t>(1, std::llround(static_cast<double>(total) * ratio))
                  : total;
    return {ClampToInt(scaledBefore), ClampToInt(scaledTotal - scaledBefore - reduced)};
}

} // namespace

// Rounds at each step: 7 becomes 3, then 1. With no halvings the size comes back unchanged.
std::pair<std::int32_t, std::int32_t> HalvedSize(std::int32_t width, std::int32_t height,
                                                 int halvings) {
    for (int i = 0; i < halvings; ++i) {
        width = imaging::HalvedLength(width);
        height = imaging::HalvedLength(height);
    }
    return {width, height};
}

bool ReducedOutput::TakeReduction(const SourcePicture& source, int halvings) {
    // The old picture goes first, so after a failure there is none at all rather than one of
    // another source.
    Clear();
    if (source.GetBitmap() == nullptr || source.Width() < 1 || source.Height() < 1) {
        return false;
    }
    const imaging::Bitmap& picture = *source.GetBitmap();
    // Named apart, not bound from the pair: the row loop's lambda captures them.
    const std::pair<std::int32_t, std::int32_t> size =
        HalvedSize(source.Width(), source.Height(), halvings);
    const std::int32_t width = size.first;
    const std::int32_t height = size.second;
    std::unique_ptr<imaging::Bitmap> reduced =
        imaging::Bitmap::CreateUninitialised(width, height, imaging::PixelFormat::Argb32);
    if (reduced == nullptr) {
        return false;
    }
    const std::vector<std::int32_t> columns = RunStarts(source.Width(), width);
    const std::vector<std::int32_t> rows = RunStarts(source.Height(), height);
    const bool ownAlpha = source.HasOwnAlpha();
    // Bands can run side by side: each has its own sums and writes only its own rows of `reduced`,
    // while the run tables and the source are just read.
    imaging::ParallelBands(height, imaging::RowGrain(source.Width()), [&](int first, int last) {
        // Per reduced pixel of a row: blue, green and red weighted by the own alpha and the
        // sum of the weights (without own alpha every weight is 1), then the plain colour
        // sums, for a run the own alpha leaves wholly transparent: the colours stored under
        // it still show where the picture's own alpha is not kept.
        constexpr std::size_t kSums = 7;
        std::vector<std::uint64_t> sums(static_cast<std::size_t>(width) * kSums);
        for (int y = first; y < last; ++y) {
            std::fill(sums.begin(), sums.end(), 0);
            const std::int32_t y0 = rows[static_cast<std::size_t>(y)];
            const std::int32_t y1 = rows[static_cast<std::size_t>(y) + 1];
            for (std::int32_t sy = y0; sy < y1; ++sy) {
                // The pointer walks the whole source row once. The runs follow each other without
                // gaps, so it is never set back between reduced pixels.
                const std::uint8_t* pixel = picture.Row(sy);
                const std::uint8_t* own = source.OwnAlphaRow(sy);
                for (std::int32_t i = 0; i < width; ++i) {
                    std::uint64_t* sum = sums.data() + kSums * static_cast<std::size_t>(i);
                    const std::int32_t x1 = columns[static_cast<std::size_t>(i) + 1];
                    if (!ownAlpha) {
                        for (std::int32_t x = columns[static_cast<std::size_t>(i)]; x < x1;
                             ++x, pixel += 4) {
                            sum[0] += pixel[0];
                            sum[1] += pixel[1];
                            sum[2] += pixel[2];
                        }
                        // Adds the run's length once per source row, so that sum[3] ends as the
                        // number of pixels covered and serves as the divisor.
                        sum[3] +=
                            static_cast<std::uint64_t>(x1 - columns[static_cast<std::size_t>(i)]);
                        continue;
                    }
                    for (std::int32_t x = columns[static_cast<std::size_t>(i)]; x < x1;
                         ++x, pixel += 4) {
                        // Weighting keeps colours hidden under transparent pixels from bleeding
                        // in. Blue 200 at alpha 255 beside blue 0 at alpha 0 gives 51000 / 255 =
                        // 200, where a plain mean would give 100.
                        const std::uint64_t a = own[x];
                        sum[0] += pixel[0] * a;
                        sum[1] += pixel[1] * a;
                        sum[2] += pixel[2] * a;
                        sum[3] += a;
                        sum[4] += pixel[0];
                        sum[5] += pixel[1];
                        sum[6] += pixel[2];
                    }
                }
            }
            std::uint8_t* out = reduced->Row(y);
            for (std::int32_t i = 0; i < width; ++i, out += 4) {
                const std::uint64_t* sum = sums.data() + kSums * static_cast<std::size_t>(i);
                const std::uint64_t count =
                    static_cast<std::uint64_t>(columns[static_cast<std::size_t>(i) + 1] -
                                               columns[static_cast<std::size_t>(i)]) *
                    static_cast<std::uint64_t>(y1 - y0);
                // A weight sum of zero means the whole run is transparent; the plain sums divided
                // by the pixel count are used then, which also avoids dividing by zero.
                const bool weighted = !ownAlpha || sum[3] > 0;
                const std::uint64_t divisor = weighted ? sum[3] : count;
                const std::uint64_t* colours = weighted ? sum : sum + 4;
                for (int c = 0; c < 3; ++c) {
                    // Adding half the divisor rounds to nearest: a sum of 7 over 4 pixels gives (7
                    // + 2) / 4 = 2.
                    out[c] = divisor > 0
                                 ? static_cast<std::uint8_t>((colours[c] + divisor / 2) / divisor)
                                 : 0;
                }
                // Alpha is the plain mean over every pixel of the run, not a weighted one: 255 and
                // 0 give (255 + 1) / 2 = 128.
                out[3] = ownAlpha && count > 0
                             ? static_cast<std::uint8_t>((sum[3] + count / 2) / count)
                             : 255;
            }
        }
    });
    reduced->SetProfile(picture.Profile());
    reduced->SetKnownOpaque(!ownAlpha);
    return TakePicture(std::move(reduced), source.Width(), source.Height(), halvings);
}

// Uses up the bitmap even when it fails, and a failure leaves no picture. The full sides must be
// at least 1 because ScaledSettings divides by them. The holder is stored only once it has taken
// the pixels, so HasPicture never reports a half-made one.
bool ReducedOutput::TakePicture(std::unique_ptr<imaging::Bitmap> reduced, std::int32_t fullWidth,
                                std::int32_t fullHeight, int halvings) {
    Clear();
    auto holder = std::make_shared<SourcePicture>();
    if (fullWidth < 1 || fullHeight < 1 || !holder->TakeArgb(std::move(reduced))) {
        return false;
    }
    m_holder = std::move(holder);
    m_composer.SetSource(m_holder);
    m_fullWidth = fullWidth;
    m_fullHeight = fullHeight;
    m_halvings = halvings;
    return true;
}

void ReducedOutput::Clear() {
    // The composer shares the holder and keeps its last output, so it has to let go as well for
    // the memory to be freed.
    m_composer.SetSource(nullptr);
    m_holder.reset();
    m_fullWidth = 0;
    m_fullHeight = 0;
    m_halvings = 0;
}

EffectSettings ReducedOutput::ScaledSettings(const EffectSettings& settings) const {
    EffectSettings scaled = settings;
    if (m_holder == nullptr) {
        return scaled;
    }
    // The ratios come from the actual sides, not from the halvings, because each side rounds
    // separately and a decoder may have chosen the size. A 101 x 75 picture halved to 50 x 37 has
    // ratios of about 0.495 and 0.493.
    const double ratioX = static_cast<double>(m_holder->Width()) / m_fullWidth;
    const double ratioY = static_cast<double>(m_holder->Height()) / m_fullHeight;
    // One width serves both directions, so the smaller ratio is used: 30 becomes 14.8 and rounds
    // to 15 in that example.
    scaled.width =
        ClampToInt(std::llround(static_cast<double>(settings.width) * std::min(ratioX, ratioY)));
    const Margins& m = settings.margins;
    std::tie(scaled.margins.left, scaled.margins.right) =
        ScaledMargins(m.left, m_fullWidth, m.right, m_holder->Width(), ratioX);
    std::tie(scaled.margins.top, scaled.margins.bottom) =
        ScaledMargins(m.top, m_fullHeight, m.bottom, m_holder->Height(), ratioY);
    return scaled;
}

std::shared_ptr<const imaging::Bitmap> ReducedOutput::Compose(const EffectSettings& settings) {
    if (m_holder == nullptr) {
        return nullptr;
    }
    // Judged at full size, since the reduced canvas could be acceptable where the full output is
    // too large, and the preview would then show something that cannot be made.
    if (OutputComposer::StateFor(m_fullWidth, m_fullHeight, settings) != OutputState::Ready) {
        return nullptr;
    }
    return m_composer.Compose(ScaledSettings(settings));
}

} // namespace mistrand
