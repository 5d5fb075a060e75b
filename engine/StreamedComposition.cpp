/*
 * Maps output rows to source rows by the top margin and composes them on demand. The constructor
 * fixes the output size, the edge colour and one mask writer; ReadRows clips the requested rows to
 * the source, masks them in a temporary buffer and lays them over the caller's memory. Corner
 * reads through the same path, and no composed pixels are kept between calls.
 */
#include "engine/StreamedComposition.h"

#include "imaging/Bitmap.h"
#include "imaging/ColorProfile.h"
#include "imaging/Drawing.h"

#include <algorithm>

namespace mistrand {

// m_profile is declared before m_color, so the colour is converted with the stored member; the
// parameter has been moved from by then. The sizes are added in 64 bits and narrowed only at the
// end.
StreamedComposedRows::StreamedComposedRows(const imaging::RowSource& source,
                                           const EffectSettings& settings,
                                           std::shared_ptr<const imaging::ColorProfile> profile)
    : m_source(source), m_profile(std::move(profile)),
      m_color(imaging::SrgbColorInProfile(settings.color, m_profile.get())),
      m_left(settings.margins.left), m_top(settings.margins.top),
      m_width(static_cast<int>(std::int64_t{settings.margins.left} + source.Width() +
                               settings.margins.right)),
      m_height(static_cast<int>(std::int64_t{settings.margins.top} + source.Height() +
                                settings.margins.bottom)) {
    // Exactly one of the two masks is created. ReadRows relies on this when it dereferences
    // m_rectangle because m_ellipse is empty.
    if (settings.shape == Shape::Ellipse) {
        m_ellipse.emplace(source.Width(), source.Height(), settings.width);
    } else {
        m_rectangle.emplace(source.Width(), source.Height(), settings.width,
                            BuildSquareTable(source.Width(), source.Height()));
    }
}

std::uint32_t StreamedComposedRows::Corner() const {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(m_width) * 4);
    ReadRows(0, 1, row.data(), row.size());
    // Memory order is blue, green, red, alpha: bytes 10, 20, 30, 255 give 0xFF1E140A.
    return std::uint32_t{row[3]} << 24 | std::uint32_t{row[2]} << 16 | std::uint32_t{row[1]} << 8 |
           row[0];
}

void StreamedComposedRows::ReadRows(int first, int count, std::uint8_t* out,
                                    std::size_t stride) const {
    const auto band = imaging::Bitmap::View(m_width, count, static_cast<int>(stride),
                                            imaging::PixelFormat::Argb32, out);
    if (band == nullptr) {
        return;
    }
    // The source rows this band covers, in source rows.
    const std::int64_t from = std::max<std::int64_t>(0, std::int64_t{first} - m_top);
    // With a top margin of 10 and 100 source rows, output rows 0 to 31 cover source rows 0 to 21,
    // and the next 32 cover 22 to 53.
    const std::int64_t to =
        std::min<std::int64_t>(m_source.Height(), std::int64_t{first} + count - m_top);
    const int sourceWidth = m_source.Width();
    const std::size_t sourceStride = static_cast<std::size_t>(sourceWidth) * 4;
    // Without source rows a single one still stands in, placed outside the band, so that
    // the band is the edge colour just as the whole composition makes it.
    const int rows = static_cast<int>(std::max<std::int64_t>(1, to - from));
    std::vector<std::uint8_t> pixels(sourceStride * static_cast<std::size_t>(rows));
    int y = -1 - rows;
    if (from < to) {
        m_source.ReadRows(static_cast<int>(from), rows, pixels.data(), sourceStride);
        const auto firstRow = static_cast<std::int32_t>(from);
        const auto lastRow = static_cast<std::int32_t>(to);
        if (m_ellipse) {
            m_ellipse->Write(firstRow, lastRow, pixels.data(), sourceStride);
        } else {
            m_rectangle->Write(firstRow, lastRow, pixels.data(), sourceStride);
        }
        // Where the first source row lands within the band: in that example 10 + 0 - 0 = 10 for
        // the first band, then 10 + 22 - 32 = 0.
        y = static_cast<int>(std::int64_t{m_top} + from - first);
    }
    const auto sourceBand = imaging::Bitmap::View(sourceWidth, rows, static_cast<int>(sourceStride),
                                                  imaging::PixelFormat::Argb32, pixels.data());
    if (sourceBand != nullptr) {
        imaging::ComposeOnColor(*band, m_color, *sourceBand, m_left, y);
    }
}

// Rows inside the top margin clamp to 0 and rows below the picture to its height, so the source
// gets a valid bound.
void StreamedComposedRows::ReleaseBefore(int row) const {
    m_source.ReleaseBefore(static_cast<int>(
        std::clamp<std::int64_t>(std::int64_t{row} - m_top, 0, m_source.Height())));
}

} // namespace mistrand
