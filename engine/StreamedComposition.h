#pragma once

#include "engine/EdgeMask.h"
#include "engine/EffectSettings.h"
#include "imaging/RowSource.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace mistrand {

// The output of a picture whose rows are read a band at a time (a file decoded in order),
// composed as it is written and never whole: for each output band the source rows it
// covers are read into a band buffer, the rectangle mask written into their alpha bytes,
// and the band laid over the edge colour by the same call the whole-picture composition
// makes, so the bytes are the same. The edge colour is turned into the numbers of the
// picture's profile. Not for the picture's own alpha kept, nor for an ellipse on a picture
// it leaves as it is (MaskOk()).
class StreamedComposedRows : public imaging::RowSource {
public:
    // `source` must outlive this; `settings`' width is limited as the mask limits it. The
    // picture is taken in `profile` (its own, or none when the profile is dropped), which
    // the output carries.
    StreamedComposedRows(const imaging::RowSource& source, const EffectSettings& settings,
                         std::shared_ptr<const imaging::ColorProfile> profile);
    // With `opaque` the alpha is left out of what is written.
    void SetOpaque(bool opaque) { m_opaque = opaque; }
    // False when the shape leaves the picture as it is (an ellipse on a picture 2 pixels
    // wide or high): the whole composition then uses the picture's own alpha.
    bool MaskOk() const { return !m_ellipse || m_ellipse->Ok(); }
    // The output's top-left pixel (straight ARGB), as the whole composition's corner.
    std::uint32_t Corner() const;

    int Width() const override { return m_width; }
    int Height() const override { return m_height; }
    bool HasAlpha() const override { return !m_opaque; }
    void ReadRows(int first, int count, std::uint8_t* out, std::size_t stride) const override;
    std::shared_ptr<const imaging::ColorProfile> Profile() const override { return m_profile; }
    void ReleaseBefore(int row) const override;

private:
    const imaging::RowSource& m_source;
    std::shared_ptr<const imaging::ColorProfile> m_profile;
    std::optional<RectangleMaskRows> m_rectangle;
    std::optional<EllipseMaskRows> m_ellipse;
    std::uint32_t m_color;
    std::int32_t m_left;
    std::int32_t m_top;
    int m_width;
    int m_height;
    bool m_opaque = false;
};

} // namespace mistrand
