/*
 * Fills a blue bitmap, loads it into a SourcePicture, writes the rectangle mask into that holder,
 * then lays the result over opaque white.
 */
#include "engine/IconPicture.h"

#include "engine/EdgeMask.h"
#include "engine/SourcePicture.h"
#include "imaging/Drawing.h"

namespace mistrand {

std::unique_ptr<imaging::Bitmap> MakeIconPicture(int size) {
    auto square = imaging::Bitmap::Create(size, size, imaging::PixelFormat::Argb32);
    if (square == nullptr) {
        return nullptr;
    }
    imaging::Clear(*square, 0xFF3399FFu); // (51, 153, 255)
    SourcePicture holder;
    holder.LoadArgb(square.get());
    // The mask width follows the icon: 16 pixels at size 64, 4 at 16.
    BuildRectangleMask(holder, size / 4, BuildSquareTable(size, size));
    auto icon = imaging::Bitmap::Create(size, size, imaging::PixelFormat::Argb32);
    imaging::ComposeOnColor(*icon, 0xFFFFFFFFu, *holder.GetBitmap(), 0, 0);
    return icon;
}

} // namespace mistrand
