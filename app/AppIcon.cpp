#include "app/AppIcon.h"

#include "engine/CBitmapHolder.h"
#include "engine/EdgeMask.h"
#include "imaging/Drawing.h"

#include <cstring>

QImage MakeAppIconImage(int size) {
    auto square = imaging::Bitmap::Create(size, size, imaging::PixelFormat::Argb32);
    imaging::Clear(*square, 0xFF3399FFu); // (51, 153, 255)
    CBitmapHolder holder;
    holder.LoadArgb(square.get());
    BuildRectangleMask(holder, size / 4, BuildSquareTable(size, size));
    auto icon = imaging::Bitmap::Create(size, size, imaging::PixelFormat::Argb32);
    imaging::ComposeOnColor(*icon, 0xFFFFFFFFu, *holder.m_bitmap, 0, 0);
    QImage image(size, size, QImage::Format_RGB32);
    for (int y = 0; y < size; ++y) {
        std::memcpy(image.scanLine(y), icon->Row(y), static_cast<std::size_t>(size) * 4);
    }
    return image;
}

QIcon MakeAppIcon() {
    QIcon icon;
    for (int size : {48, 32, 16}) {
        icon.addPixmap(QPixmap::fromImage(MakeAppIconImage(size)));
    }
    return icon;
}
