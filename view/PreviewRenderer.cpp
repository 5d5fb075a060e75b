#include "view/PreviewRenderer.h"

#include "imaging/Drawing.h"
#include "imaging/HalfReduction.h"
#include "imaging/Parallel.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mistrand {

namespace {

// The reduced levels stop once the picture is down to a single pixel: they cost a third of
// the full copy at most, and with all of them every zoom draws at a factor in (0.5, 1].
constexpr int kSmallestLevelSide = 1;

// Source pixels kept around the visible part when cropping, so the interpolation at the
// client's edges reads real neighbours rather than the edge of the crop.
constexpr int kCropMargin = 2;

// Drawn sizes this close above a level's size still draw from that level, in pixels.
constexpr double kSizeSlack = 0.01;

// Rows of the first reduced level made per read of the picture's rows: the rows read (twice
// as many, composed as they are read) stay in the cache while they are reduced.
constexpr int kRowsPerRead = 16;

// Runs work(first, last) over the rows 0 ... height - 1, shared out among the cores:
// preparing a 50-megapixel output is memory-bound work that two cores finish in a little
// over half the time.
template <class Work> void SplitRows(int height, int width, Work&& work) {
    imaging::ParallelBands(height, imaging::RowGrain(width), work);
}

// Repeats the square `tile` over the top-left cx x cy pixels of an image with 32-bit pixels.
void FillRows(std::uint8_t* bits, qsizetype bytesPerLine, int cx, int cy, const QImage& tile) {
    const int period = tile.width();
    for (int y = 0; y < cy; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(bits + y * bytesPerLine);
        const auto* pattern =
            reinterpret_cast<const std::uint32_t*>(tile.constScanLine(y % period));
        for (int x = 0; x < cx; x += period) {
            const int n = std::min(period, cx - x);
            std::memcpy(row + x, pattern, static_cast<std::size_t>(n) * sizeof(std::uint32_t));
        }
    }
}

} // namespace

void PreviewRenderer::FreeBuffer::operator()(std::uint32_t* pixels) const {
    imaging::FreePixels(reinterpret_cast<std::uint8_t*>(pixels));
}

PreviewRenderer::PreviewRenderer() = default;
PreviewRenderer::~PreviewRenderer() = default;

PreviewRenderer::Level PreviewRenderer::MakeLevel(int width, int height, Level spare) {
    // The levels of the previous output usually have the same sizes (a new output comes
    // with every change of a setting): their memory is already mapped and is used again.
    if (spare.pixels && spare.width == width && spare.height == height) {
        spare.data = spare.pixels.get();
        spare.straight = false;
        spare.forDisplay = false;
        return spare;
    }
    spare.pixels.reset();
    Level level;
    const auto bytes =
        static_cast<std::size_t>(static_cast<std::int64_t>(width) * height) * sizeof(std::uint32_t);
    level.pixels.reset(reinterpret_cast<std::uint32_t*>(imaging::AllocatePixels(bytes, false)));
    if (level.pixels) {
        level.width = width;
        level.height = height;
        level.stride = width;
        level.data = level.pixels.get();
    }
    return level;
}

PreviewRenderer::Level PreviewRenderer::FullSize(const imaging::Bitmap& picture, Level spare) {
    const int width = picture.Width();
    if (picture.Format() == imaging::PixelFormat::Argb32 && picture.Stride() % 4 == 0) {
        // Drawn as it is: a premultiplied copy of a 50-megapixel output would cost more
        // than all the paints that ever need the full size.
        Level level;
        level.width = width;
        level.height = picture.Height();
        level.stride = picture.Stride() / 4;
        level.straight = true;
        level.data = reinterpret_cast<const std::uint32_t*>(picture.Bits());
        return level;
    }
    // Pictures without alpha: their pixels, made opaque, are premultiplied already.
    Level level = MakeLevel(width, picture.Height(), std::move(spare));
    if (level.pixels) {
        imaging::ConvertToArgb(picture, reinterpret_cast<std::uint8_t*>(level.pixels.get()),
                               std::int64_t{width} * 4);
    }
    return level;
}

PreviewRenderer::Level PreviewRenderer::Reduced(const Level& source, Level spare) {
    Level level = MakeLevel(imaging::HalvedLength(source.width),
                            imaging::HalvedLength(source.height), std::move(spare));
    if (!level.pixels) {
        return level;
    }
    // Halving colours already converted for the screen gives converted colours.
    level.forDisplay = source.forDisplay;
    const imaging::SourceRow row = [&source](int y) { return source.data + y * source.stride; };
    SplitRows(level.height, level.width, [&](int first, int last) {
        imaging::HalveRows(row, source.straight, source.width, source.height, level.pixels.get(),
                           first, last);
    });
    return level;
}

PreviewRenderer::Level PreviewRenderer::ReducedFromRows(const imaging::RowSource& rows,
                                                        Level spare) {
    const int sourceWidth = rows.Width();
    const int sourceHeight = rows.Height();
    Level level = MakeLevel(imaging::HalvedLength(sourceWidth), imaging::HalvedLength(sourceHeight),
                            std::move(spare));
    if (!level.pixels) {
        return level;
    }
    const std::size_t stride = static_cast<std::size_t>(sourceWidth);
    SplitRows(level.height, level.width, [&](int first, int last) {
        // The source rows a few output rows need, read (composed) into a buffer of this
        // thread's that stays in the cache while it is reduced.
        std::vector<std::uint32_t> band;
        for (int y0 = first; y0 < last; y0 += kRowsPerRead) {
            const int y1 = std::min(last, y0 + kRowsPerRead);
            const auto [from, to] = imaging::HalvedSourceRows(sourceHeight, y0, y1);
            band.resize(stride * static_cast<std::size_t>(to - from));
            rows.ReadRows(from, to - from, reinterpret_cast<std::uint8_t*>(band.data()),
                          stride * 4);
            const imaging::SourceRow row = [&band, from = from, stride](int y) {
                return band.data() + static_cast<std::size_t>(y - from) * stride;
            };
            imaging::HalveRows(row, true, sourceWidth, sourceHeight, level.pixels.get(), y0, y1);
        }
    });
    return level;
}

void PreviewRenderer::ReleasePicture() {
    for (std::size_t i = 0; i < m_levels.size(); ++i) {
        if (m_levels[i].pixels) {
            if (m_spares.size() <= i) {
                m_spares.resize(i + 1);
            }
            m_spares[i] = std::move(m_levels[i]);
        }
    }
    m_levels.clear();
    m_levelSizes.clear();
    m_rows.reset();
    m_fullSize = nullptr;
    m_picture.reset();
    // The next picture may lie in the same memory.
    m_crop.source = nullptr;
}

void PreviewRenderer::TakeProfile(std::shared_ptr<const imaging::ColorProfile> profile) {
    if (imaging::SameProfile(profile.get(), m_profile.get())) {
        return;
    }
    m_display = profile != nullptr ? imaging::DisplayTransform::ToSrgb(*profile) : nullptr;
    m_profile = std::move(profile);
}

void PreviewRenderer::PrepareForDisplay(Level& level) const {
    if (m_display == nullptr || level.forDisplay || !level.pixels) {
        return;
    }
    std::uint32_t* pixels = level.pixels.get();
    const bool premultiplied = !level.straight;
    SplitRows(level.height, level.width, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            std::uint32_t* row = pixels + y * level.stride;
            m_display->Convert(row, row, static_cast<std::size_t>(level.width), premultiplied);
        }
    });
    level.forDisplay = true;
}

const std::uint32_t* PreviewRenderer::DisplayCrop(const Level& level, int x0, int y0, int x1,
                                                  int y1) {
    Crop& crop = m_crop;
    const int width = x1 - x0;
    if (crop.source != level.data || crop.x0 != x0 || crop.y0 != y0 || crop.x1 != x1 ||
        crop.y1 != y1) {
        crop.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(y1 - y0));
        SplitRows(y1 - y0, width, [&](int first, int last) {
            for (int y = first; y < last; ++y) {
                m_display->Convert(level.data + (y0 + y) * level.stride + x0,
                                   crop.pixels.data() + static_cast<std::ptrdiff_t>(y) * width,
                                   static_cast<std::size_t>(width), !level.straight);
            }
        });
        crop.source = level.data;
        crop.x0 = x0;
        crop.y0 = y0;
        crop.x1 = x1;
        crop.y1 = y1;
    }
    return crop.pixels.data();
}

void PreviewRenderer::SetPicture(std::shared_ptr<const imaging::Bitmap> picture) {
    if (picture != nullptr && picture == m_picture) {
        return;
    }
    if (picture == nullptr) {
        SetPicture(nullptr, nullptr);
        return;
    }
    auto rows = std::make_shared<imaging::SharedBitmapRows>(picture);
    SetPicture(std::move(rows), [picture] { return picture; });
    m_picture = std::move(picture);
}

void PreviewRenderer::SetPicture(std::shared_ptr<const imaging::RowSource> rows,
                                 std::function<std::shared_ptr<const imaging::Bitmap>()> fullSize) {
    ReleasePicture();
    if (!rows || !imaging::IsAcceptableSize(rows->Width(), rows->Height())) {
        m_spares.clear();
        return;
    }
    TakeProfile(rows->Profile());
    m_rows = std::move(rows);
    m_fullSize = std::move(fullSize);
    ++m_rebuildCount;
    int width = m_rows->Width();
    int height = m_rows->Height();
    m_levelSizes.emplace_back(width, height);
    while (std::max(width, height) > kSmallestLevelSide) {
        width = imaging::HalvedLength(width);
        height = imaging::HalvedLength(height);
        m_levelSizes.emplace_back(width, height);
    }
    m_levels.resize(m_levelSizes.size());
}

PreviewRenderer::Level PreviewRenderer::TakeSpare(std::size_t index) {
    return index < m_spares.size() ? std::move(m_spares[index]) : Level{};
}

bool PreviewRenderer::BuildLevel(std::size_t index) {
    if (index >= m_levels.size()) {
        return false;
    }
    if (m_levels[index].data != nullptr) {
        return true;
    }
    if (index == 0) {
        // Only a zoom of more than half asks for the full size: the output itself, made
        // now if it was not yet.
        if (!m_picture && m_fullSize) {
            m_picture = m_fullSize();
        }
        if (!m_picture) {
            return false;
        }
        m_levels[0] = FullSize(*m_picture, TakeSpare(0));
    } else if (index == 1 && m_levels[0].data == nullptr) {
        // From the rows: the output need not exist for the reduced levels.
        m_levels[1] = ReducedFromRows(*m_rows, TakeSpare(1));
    } else {
        if (!BuildLevel(index - 1)) {
            return false;
        }
        m_levels[index] = Reduced(m_levels[index - 1], TakeSpare(index));
    }
    return m_levels[index].data != nullptr;
}

std::size_t PreviewRenderer::BuiltLevels() const {
    return static_cast<std::size_t>(std::count_if(
        m_levels.begin(), m_levels.end(), [](const Level& l) { return l.data != nullptr; }));
}

const QImage& PreviewRenderer::TileFor(const CheckerPattern& background, int cell) {
    for (const CachedTile& cached : m_tiles) {
        if (cached.color1 == background.color1 && cached.color2 == background.color2 &&
            cached.cell == cell) {
            return cached.tile;
        }
    }
    m_tiles.push_back(
        {background.color1, background.color2, cell, MakeCheckerTile(background, cell)});
    return m_tiles.back().tile;
}

void PreviewRenderer::Paint(QImage& target, int cx, int cy, const CheckerPattern& background,
                            float zoom, float originX, float originY) {
    const double ratio = target.devicePixelRatio();
    if (!(ratio > 0.0) || !std::isfinite(ratio)) {
        return;
    }
    // The logical client in device pixels; a fractional edge takes the pixel it cuts.
    const auto deviceLength = [ratio](int length, int limit) {
        return static_cast<int>(
            std::min(std::ceil(static_cast<double>(length) * ratio), static_cast<double>(limit)));
    };
    cx = deviceLength(cx, target.width());
    cy = deviceLength(cy, target.height());
    if (cx <= 0 || cy <= 0) {
        return;
    }
    // Everything below works in device pixels: a painter on a target of another ratio would
    // scale by it. The view over the same memory has the ratio 1.
    QImage deviceView;
    QImage* canvas = &target;
    if (ratio != 1.0) {
        deviceView = QImage(target.bits(), target.width(), target.height(), target.bytesPerLine(),
                            target.format());
        canvas = &deviceView;
    }
    const QImage& tile = TileFor(background, CheckerCellFor(ratio));
    const QImage::Format format = canvas->format();
    if (format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGB32 ||
        format == QImage::Format_ARGB32) {
        // The tile is opaque, so its words are the same in all three formats.
        std::uint8_t* bits = canvas->bits();
        FillRows(bits, canvas->bytesPerLine(), cx, cy, tile);
    } else {
        QPainter painter(canvas);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(0, 0, cx, cy), QBrush(tile));
    }
    DrawPicture(*canvas, cx, cy, DeviceZoom(zoom, ratio),
                static_cast<float>(static_cast<double>(originX) * ratio),
                static_cast<float>(static_cast<double>(originY) * ratio));
}

int PreviewRenderer::LevelFor(int width, int height, float zoom, double devicePixelRatio) {
    const float scale = DeviceZoom(zoom, devicePixelRatio) / 100.0f;
    if (!(scale < 1.0f) || width < 1 || height < 1) {
        return 0;
    }
    // A zoom meant to show a level at its own size (50 %, or m / (2m+1) for odd sizes)
    // may come out a hair above it in float; such a level still counts as big enough.
    const double drawnWidth = static_cast<double>(width) * scale - kSizeSlack;
    const double drawnHeight = static_cast<double>(height) * scale - kSizeSlack;
    int level = 0;
    while (std::max(width, height) > kSmallestLevelSide) {
        width = imaging::HalvedLength(width);
        height = imaging::HalvedLength(height);
        if (width < drawnWidth || height < drawnHeight) {
            break;
        }
        ++level;
    }
    return level;
}

void PreviewRenderer::SetStandIn(std::shared_ptr<const imaging::Bitmap> standIn, int fullWidth,
                                 int fullHeight) {
    ClearStandIn();
    if (standIn == nullptr || standIn->Format() != imaging::PixelFormat::Argb32 ||
        standIn->Stride() % 4 != 0 || fullWidth < 1 || fullHeight < 1) {
        return;
    }
    TakeProfile(standIn->Profile());
    m_standIn.width = standIn->Width();
    m_standIn.height = standIn->Height();
    m_standIn.stride = standIn->Stride() / 4;
    m_standIn.straight = true;
    m_standIn.data = reinterpret_cast<const std::uint32_t*>(standIn->Bits());
    m_standInPicture = std::move(standIn);
    m_standInWidth = fullWidth;
    m_standInHeight = fullHeight;
}

void PreviewRenderer::ClearStandIn() {
    m_standIn = Level{};
    m_standInPicture.reset();
    m_standInWidth = 0;
    m_standInHeight = 0;
    // The next stand-in may be made in the same memory: a converted crop of it is stale.
    m_crop.source = nullptr;
}

void PreviewRenderer::DrawPicture(QImage& target, int cx, int cy, float zoom, float originX,
                                  float originY) {
    if (!std::isfinite(zoom) || !(zoom > 0.0f) || !std::isfinite(originX) ||
        !std::isfinite(originY)) {
        return;
    }
    if (HasStandIn()) {
        DrawLevel(target, cx, cy, m_standIn, m_standInWidth, m_standInHeight, zoom, originX,
                  originY);
        return;
    }
    if (m_levelSizes.empty()) {
        return;
    }
    const int width = m_levelSizes.front().first;
    const int height = m_levelSizes.front().second;
    // Below 100 % draw from the smallest level still at least as big as the drawn picture,
    // so the interpolation never skips over source pixels.
    std::size_t index = static_cast<std::size_t>(LevelFor(width, height, zoom));
    if (!BuildLevel(index)) {
        // Short of memory: any level there is still draws the picture, less smoothly.
        const auto built = std::find_if(m_levels.begin(), m_levels.end(),
                                        [](const Level& l) { return l.data != nullptr; });
        if (built == m_levels.end()) {
            return;
        }
        index = static_cast<std::size_t>(built - m_levels.begin());
    }
    Level& level = m_levels[index];
    PrepareForDisplay(level);
    DrawLevel(target, cx, cy, level, width, height, zoom, originX, originY);
}

void PreviewRenderer::DrawLevel(QImage& target, int cx, int cy, const Level& level, int width,
                                int height, float zoom, float originX, float originY) {
    const float scale = zoom / 100.0f;
    const float left = originX - static_cast<float>(width - 1) * 0.5f * scale;
    const float top = originY - static_cast<float>(height - 1) * 0.5f * scale;
    // The level is stretched over exactly the area the full picture covers.
    const double scaleX = static_cast<double>(scale) * width / level.width;
    const double scaleY = static_cast<double>(scale) * height / level.height;

    // The part of the level under the client area, plus a margin; computed in double and
    // clamped before it becomes an int, as far-off positions of huge pictures exceed int.
    const auto clampTo = [](double value, int limit) {
        return static_cast<int>(std::clamp(value, 0.0, static_cast<double>(limit)));
    };
    const int x0 = clampTo(std::floor(-left / scaleX) - kCropMargin, level.width);
    const int x1 = clampTo(std::ceil((cx - left) / scaleX) + kCropMargin, level.width);
    const int y0 = clampTo(std::floor(-top / scaleY) - kCropMargin, level.height);
    const int y1 = clampTo(std::ceil((cy - top) / scaleY) + kCropMargin, level.height);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    const std::uint32_t* first = level.data + y0 * level.stride + x0;
    std::int64_t stride = level.stride;
    if (m_display != nullptr && !level.forDisplay) {
        // The output itself, which is not ours to convert: only what shows is.
        first = DisplayCrop(level, x0, y0, x1, y1);
        stride = x1 - x0;
    }
    const QImage visible(
        reinterpret_cast<const uchar*>(first), x1 - x0, y1 - y0, static_cast<qsizetype>(stride) * 4,
        level.straight ? QImage::Format_ARGB32 : QImage::Format_ARGB32_Premultiplied);

    QPainter painter(&target);
    painter.setClipRect(QRect(0, 0, cx, cy));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setTransform(
        QTransform(scaleX, 0.0, 0.0, scaleY, left + x0 * scaleX, top + y0 * scaleY));
    painter.drawImage(QPointF(0.0, 0.0), visible);
}

} // namespace mistrand
