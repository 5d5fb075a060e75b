#include "engine/CMsrData.h"

#include <algorithm>

namespace mistrand {

CMsrData CMsrData::Clamped(std::int32_t pictureWidth, std::int32_t pictureHeight) const {
    // Margins come from a dialog that accepts any int, so the differences are taken in
    // 64 bits; the halves always fit back into 32 bits next to m_width.
    const std::int64_t limitX = (std::int64_t{pictureWidth} - m_margins.left - m_margins.right) / 2;
    const std::int64_t limitY =
        (std::int64_t{pictureHeight} - m_margins.top - m_margins.bottom) / 2;
    CMsrData result = *this;
    result.m_width = static_cast<std::int32_t>(
        std::max<std::int64_t>(0, std::min({std::int64_t{m_width}, limitX, limitY})));
    return result;
}

} // namespace mistrand
