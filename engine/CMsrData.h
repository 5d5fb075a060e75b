#pragma once

#include <cstdint>
#include <memory>

// The complete set of user choices that, with the source picture, decides the output:
// shape, band width, four margins and edge colour. Every edit of the user is an edit of
// one of these records; the picture itself is never changed.
class CMsrData {
public:
    CMsrData() = default;
    CMsrData(const CMsrData&) = default;
    CMsrData& operator=(const CMsrData&) = default;

    // A new shared record with the same seven values.
    std::shared_ptr<CMsrData> Copy() const { return std::make_shared<CMsrData>(*this); }

    // Field by field: the same seven values.
    bool operator==(const CMsrData& other) const = default;

    // A copy whose width is limited to what fits a picture of this size inside its margins:
    // the smallest of m_width, (W - left - right) / 2 and (H - top - bottom) / 2, never
    // below 0.
    std::shared_ptr<CMsrData> Clamped(std::int32_t pictureWidth,
                                      std::int32_t pictureHeight) const;

    std::int32_t m_shape = 0; // 0 rectangle; any other value is drawn as an ellipse
    std::int32_t m_width = 20;
    std::int32_t m_left = 0;
    std::int32_t m_top = 0;
    std::int32_t m_right = 0;
    std::int32_t m_bottom = 0;
    std::uint32_t m_color = 0xFFFFFFFFu; // ARGB 0xAARRGGBB, straight alpha
};
