// GIF through giflib: the first frame, on a canvas the size of the logical screen.

#include "imaging/CodecBackends.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace mistrand::imaging::detail {

namespace {

// The encoded bytes with a read cursor, handed to giflib as its user data. ReadBytes keeps
// position at or below data.size(), so the subtraction of the two cannot wrap.
struct Source {
    std::span<const std::uint8_t> data;
    std::size_t position = 0;
};

// giflib's input callback. A request past the end is cut short: with 10 bytes left, a request for
// 255 copies 10 and returns 10, and giflib sees the short count as a read error. A negative length
// counts as 0.
int ReadBytes(GifFileType* gif, GifByteType* target, int length) {
    auto* source = static_cast<Source*>(gif->UserData);
    const std::size_t count = std::min(static_cast<std::size_t>(std::max(length, 0)),
                                       source->data.size() - source->position);
    std::memcpy(target, source->data.data() + source->position, count);
    source->position += count;
    return static_cast<int>(count);
}

// Closing also frees the colour tables and the image description inside the handle, so pointers to
// them last no longer than the handle does.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// giflib has no text for some codes and gives null for them, which must not reach std::string.
std::string Damaged(int error) {
    const char* text = GifErrorString(error);
    return std::string("damaged GIF: ") + (text != nullptr ? text : "unreadable");
}

} // namespace

// The size test comes first because the later ones read up to byte 5. GIF87a and GIF89a both pass.
bool HasGifSignature(std::span<const std::uint8_t> data) {
    return data.size() >= 6 && std::memcmp(data.data(), "GIF8", 4) == 0 &&
           (data[4] == '7' || data[4] == '9') && data[5] == 'a';
}

std::unique_ptr<Bitmap> DecodeGif(std::span<const std::uint8_t> data, std::string& reason) {
    Source source{data};
    int error = 0;
    // The source is declared before the handle and so outlives it. When opening fails there is no
    // handle to ask, so the code comes back through the local variable.
    const std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, ReadBytes, &error));
    if (gif == nullptr) {
        reason = Damaged(error);
        return nullptr;
    }
    // -1 means no transparent index. Of several graphics control blocks before the picture, the
    // last readable one counts.
    int transparent = -1;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
            reason = Damaged(gif->Error);
            return nullptr;
        }
        if (record == TERMINATE_RECORD_TYPE) {
            reason = "damaged GIF: it holds no picture";
            return nullptr;
        }
        if (record == IMAGE_DESC_RECORD_TYPE) {
            break;
        }
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
                reason = Damaged(gif->Error);
                return nullptr;
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
                GraphicsControlBlock control{};
                // The first byte of a block is its length; the contents follow it.
                if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                    transparent = control.TransparentColor;
                }
            }
            // An extension of whatever kind has to be read to its end, marked by a null block,
            // before the next record type can be asked for.
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                    reason = Damaged(gif->Error);
                    return nullptr;
                }
            }
        }
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
        reason = Damaged(gif->Error);
        return nullptr;
    }
    // Refers into the handle, where DGifGetImageDesc has just filled it in. The frame's own colour
    // table goes before the shared one.
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* colors = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colors == nullptr || frame.Width < 1 || frame.Height < 1 || frame.Left < 0 ||
        frame.Top < 0) {
        reason = "damaged GIF: the first picture has no colours or no size";
        return nullptr;
    }
    // The logical screen, grown to hold the frame when it says less (some writers leave it
    // 0).
    const std::int64_t width =
        std::max<std::int64_t>(gif->SWidth, std::int64_t{frame.Left} + frame.Width);
    // The sums are 64-bit, so offset plus size cannot overflow. A screen height of 0 with a frame
    // of 100 rows at Top 10 gives 110. The frame thus always fits the canvas, which writeRow
    // relies on.
    const std::int64_t height =
        std::max<std::int64_t>(gif->SHeight, std::int64_t{frame.Top} + frame.Height);
    if (!IsAcceptableSize(width, height)) {
        reason = "the GIF claims " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels, more than the limit of " + std::to_string(kMaxPixelCount);
        return nullptr;
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    // The first row is decoded before the canvas is reserved: a header alone, however large
    // the picture it claims, costs one row. After that rows are written as they are decoded,
    // so a frame whose data ends early costs nothing for the rows it never had; the rest of
    // the canvas is filled only once all is read.
    if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) {
        reason = Damaged(gif->Error);
        return nullptr;
    }
    // The memory starts with undefined contents, so each pixel must be written before the bitmap
    // is returned: writeRow covers the frame's rows over the full canvas width, the last loop the
    // other rows.
    std::unique_ptr<Bitmap> bitmap = Bitmap::CreateUninitialised(
        static_cast<int>(width), static_cast<int>(height), PixelFormat::Argb32);
    if (bitmap == nullptr) {
        reason = "not enough memory for the picture";
        return nullptr;
    }
    // Pixel indices are bytes, so 256 entries make a lookup in range whatever the data holds.
    std::uint32_t palette[256];
    for (int i = 0; i < 256; ++i) {
        palette[i] = 0xFF000000u; // an index beyond the table shows black
        if (i < colors->ColorCount) {
            const GifColorType& c = colors->Colors[i];
            palette[i] =
                0xFF000000u | std::uint32_t{c.Red} << 16 | std::uint32_t{c.Green} << 8 | c.Blue;
        }
    }
    // Done after the table is filled, since it replaces the colour stored there.
    if (transparent >= 0 && transparent < 256) {
        palette[transparent] = 0x00000000u;
    }
    // On a canvas 10 wide with a frame 5 wide at Left 2, columns 0 to 1 and 7 to 9 become
    // transparent and 2 to 6 take palette colours.
    const auto writeRow = [&](int row) {
        auto* out = reinterpret_cast<std::uint32_t*>(bitmap->Row(frame.Top + row));
        std::fill(out, out + frame.Left, 0u);
        for (int x = 0; x < frame.Width; ++x) {
            out[frame.Left + x] = palette[line[static_cast<std::size_t>(x)]];
        }
        std::fill(out + frame.Left + frame.Width, out + width, 0u);
    };
    bool firstRowRead = true; // row 0 of the frame is in `line` already
    // Both row orders below start with row 0, so the line decoded earlier lands in its place
    // without a second read.
    const auto readRow = [&](int row) {
        if (!firstRowRead && DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) {
            return false;
        }
        firstRowRead = false;
        writeRow(row);
        return true;
    };
    bool complete = true;
    if (frame.Interlace) {
        // Interlaced rows arrive in four passes. For a height of 10 they are 0, 8, then 4, then 2,
        // 6, then 1, 3, 5, 7, 9.
        constexpr int kStart[] = {0, 4, 2, 1};
        constexpr int kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4 && complete; ++pass) {
            for (int row = kStart[pass]; row < frame.Height && complete; row += kStep[pass]) {
                complete = readRow(row);
            }
        }
    } else {
        for (int row = 0; row < frame.Height && complete; ++row) {
            complete = readRow(row);
        }
    }
    // A frame that ends early is refused as a whole; the rows already written go with the bitmap.
    if (!complete) {
        reason = Damaged(gif->Error);
        return nullptr;
    }
    // Outside the first frame the canvas is transparent.
    for (std::int64_t y = 0; y < height; ++y) {
        if (y < frame.Top || y >= std::int64_t{frame.Top} + frame.Height) {
            std::memset(bitmap->Row(static_cast<int>(y)), 0, static_cast<std::size_t>(width) * 4);
        }
    }
    return bitmap;
}

} // namespace mistrand::imaging::detail
