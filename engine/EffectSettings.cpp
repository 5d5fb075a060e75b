#include "engine/EffectSettings.h"

#include <algorithm>

namespace mistrand {

EffectSettings EffectSettings::Clamped(std::int32_t pictureWidth,
                                       std::int32_t pictureHeight) const {
    // Margins come from a dialog that accepts any int, so the differences are taken in
    // 64 bits; the halves always fit back into 32 bits next to width.
    const std::int64_t limitX = (std::int64_t{pictureWidth} - margins.left - margins.right) / 2;
    const std::int64_t limitY = (std::int64_t{pictureHeight} - margins.top - margins.bottom) / 2;
    EffectSettings result = *this;
    result.width = static_cast<std::int32_t>(
        std::max<std::int64_t>(0, std::min({std::int64_t{width}, limitX, limitY})));
    return result;
}

} // namespace mistrand
