#include "engine/CMsrData.h"

#include <algorithm>

std::shared_ptr<CMsrData> CMsrData::Clamped(std::int32_t pictureWidth,
                                            std::int32_t pictureHeight) const {
    // Margins come from a dialog that accepts any int, so the differences are taken in
    // 64 bits; the halves always fit back into 32 bits next to m_width.
    const std::int64_t limitX =
        (std::int64_t{pictureWidth} - m_left - m_right) / 2;
    const std::int64_t limitY =
        (std::int64_t{pictureHeight} - m_top - m_bottom) / 2;
    const std::int64_t width = std::max<std::int64_t>(0, std::min({std::int64_t{m_width}, limitX, limitY}));
    auto result = Copy();
    result->m_width = static_cast<std::int32_t>(width);
    return result;
}
