#include "engine/SourcePicture.h"

#include "imaging/Drawing.h"
#include "imaging/Parallel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace mistrand {

PixelBytes::PixelBytes(const PixelBytes& other) {
    resize(other.m_size);
    if (m_size != 0) {
        std::memcpy(m_data, other.m_data, m_size);
    }
}

PixelBytes::~PixelBytes() {
    imaging::FreePixels(m_data);
}

void PixelBytes::Adopt(std::uint8_t* pixels, std::size_t bytes) {
    imaging::FreePixels(m_data);
    m_data = pixels;
    m_size = m_capacity = pixels != nullptr ? bytes : 0;
}

void PixelBytes::resize(std::size_t bytes) {
    if (bytes <= m_capacity) {
        m_size = bytes;
        return;
    }
    std::uint8_t* grown = imaging::AllocatePixels(bytes, false);
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    if (m_size != 0) {
        std::memcpy(grown, m_data, m_size);
    }
    imaging::FreePixels(m_data);
    m_data = grown;
    m_size = m_capacity = bytes;
}

bool operator==(const PixelBytes& a, const PixelBytes& b) {
    return a.m_size == b.m_size &&
           (a.m_size == 0 || std::memcmp(a.m_data, b.m_data, a.m_size) == 0);
}

SourcePicture::SourcePicture(const imaging::Bitmap* decoded) {
    LoadArgb(decoded);
}

SourcePicture::~SourcePicture() {
    // The bitmap reads m_pixels, so it goes first.
    m_bitmap.reset();
}

bool SourcePicture::FillArgb(const imaging::Bitmap* decoded) {
    m_bitmap.reset();
    PixelBytes().swap(m_ownAlpha);
    m_width = decoded != nullptr ? decoded->Width() : 0;
    m_height = decoded != nullptr ? decoded->Height() : 0;
    const std::int64_t count = std::int64_t{m_width} * m_height;
    // Bitmaps never exceed the pixel limit, so the count and stride fit in 32 bits; a
    // picture that somehow does not is treated like one without pixels.
    if (count <= 0 || count > imaging::kMaxPixelCount) {
        m_width = m_height = m_pixelCount = m_stride = 0;
        PixelBytes().swap(m_pixels);
        return false;
    }
    m_pixelCount = static_cast<std::int32_t>(count);
    m_stride = m_width * 4;
    const std::size_t bytes =
        static_cast<std::size_t>(m_stride) * static_cast<std::size_t>(m_height);
    try {
        if (m_pixels.size() != bytes) {
            // Release the old picture before asking for the new one, and never copy it.
            PixelBytes().swap(m_pixels);
            m_pixels.resize(bytes);
        }
    } catch (const std::bad_alloc&) {
        PixelBytes().swap(m_pixels);
        m_width = m_height = m_pixelCount = m_stride = 0;
        return false;
    }
    imaging::ConvertToArgb(*decoded, m_pixels.data(), m_stride);
    return true;
}

bool SourcePicture::LoadArgb(const imaging::Bitmap* decoded) {
    if (!FillArgb(decoded)) {
        return false;
    }
    m_bitmap = imaging::Bitmap::View(m_width, m_height, m_stride, imaging::PixelFormat::Argb32,
                                     m_pixels.data());
    m_bitmap->SetProfile(decoded->Profile());
    KeepOwnAlpha(decoded->KnownOpaque());
    return true;
}

bool SourcePicture::TakeArgb(std::unique_ptr<imaging::Bitmap> decoded) {
    if (decoded == nullptr || decoded->Format() != imaging::PixelFormat::Argb32 ||
        decoded->Stride() != decoded->Width() * 4 || !decoded->OwnsPixels()) {
        return LoadArgb(decoded.get());
    }
    m_bitmap.reset();
    m_width = decoded->Width();
    m_height = decoded->Height();
    m_pixelCount = m_width * m_height; // within the pixel limit, as every bitmap
    m_stride = m_width * 4;
    const std::size_t bytes =
        static_cast<std::size_t>(m_stride) * static_cast<std::size_t>(m_height);
    m_pixels.Adopt(decoded->ReleasePixels(), bytes);
    m_bitmap = imaging::Bitmap::View(m_width, m_height, m_stride, imaging::PixelFormat::Argb32,
                                     m_pixels.data());
    m_bitmap->SetProfile(decoded->Profile());
    KeepOwnAlpha(decoded->KnownOpaque());
    return true;
}

void SourcePicture::KeepOwnAlpha(bool knownOpaque) {
    PixelBytes().swap(m_ownAlpha);
    if (knownOpaque) {
        return; // nothing to read: the decoder knows there is no alpha
    }
    const std::size_t width = static_cast<std::size_t>(m_width);
    const int grain = imaging::RowGrain(m_width);
    // Most pictures are opaque and are read once to the end; a transparent one usually
    // shows it in its first rows, where the search stops.
    std::atomic<bool> found{false};
    imaging::ParallelBands(m_height, grain, [&](int first, int last) {
        for (int y = first; y < last && !found.load(std::memory_order_relaxed); ++y) {
            const std::uint8_t* row = m_pixels.data() + static_cast<std::size_t>(y) * m_stride;
            std::uint8_t all = 255;
            for (std::size_t x = 0; x < width; ++x) {
                all &= row[4 * x + 3];
            }
            if (all != 255) {
                found.store(true, std::memory_order_relaxed);
            }
        }
    });
    if (!found) {
        return;
    }
    try {
        m_ownAlpha.resize(width * static_cast<std::size_t>(m_height));
    } catch (const std::bad_alloc&) {
        // Without the memory the picture is treated as opaque: the mask alone, as it always
        // was, rather than no picture.
        PixelBytes().swap(m_ownAlpha);
        return;
    }
    imaging::ParallelBands(m_height, grain, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const std::uint8_t* row = m_pixels.data() + static_cast<std::size_t>(y) * m_stride;
            std::uint8_t* own = m_ownAlpha.data() + static_cast<std::size_t>(y) * width;
            for (std::size_t x = 0; x < width; ++x) {
                own[x] = row[4 * x + 3];
            }
        }
    });
}

void SourcePicture::MakeAlphaOpaque() {
    if (m_bitmap == nullptr || m_bitmap->Format() != imaging::PixelFormat::Argb32) {
        return;
    }
    const std::size_t width = static_cast<std::size_t>(m_width);
    imaging::ParallelBands(m_height, imaging::RowGrain(m_width), [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            std::uint8_t* row = m_pixels.data() + static_cast<std::size_t>(y) * m_stride;
            for (std::size_t x = 0; x < width; ++x) {
                row[4 * x + 3] = 255;
            }
        }
    });
}

bool SourcePicture::LoadRgb24(const imaging::Bitmap* decoded) {
    if (!FillArgb(decoded)) {
        return false;
    }
    // Rows of 3-byte pixels rounded up to 4 bytes. The new row never starts after the old
    // one and each byte moves toward the front, so repacking in place reads every byte
    // before it is overwritten.
    const std::int32_t stride = ((m_width + 1) * 3) / 4 * 4;
    std::uint8_t* p = m_pixels.data();
    for (std::int32_t y = 0; y < m_height; ++y) {
        const std::uint8_t* from = p + static_cast<std::size_t>(y) * m_stride;
        std::uint8_t* to = p + static_cast<std::size_t>(y) * stride;
        for (std::int32_t x = 0; x < m_width; ++x) {
            to[3 * x] = from[4 * x];
            to[3 * x + 1] = from[4 * x + 1];
            to[3 * x + 2] = from[4 * x + 2];
        }
    }
    m_stride = stride;
    m_pixels.resize(static_cast<std::size_t>(m_stride) * static_cast<std::size_t>(m_height));
    m_bitmap = imaging::Bitmap::View(m_width, m_height, m_stride, imaging::PixelFormat::Rgb24,
                                     m_pixels.data());
    m_bitmap->SetProfile(decoded->Profile());
    return true;
}

} // namespace mistrand
