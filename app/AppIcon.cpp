/*
 * Draws the icon at each size in kIconSizes and gathers the images in one QIcon.
 */
#include "app/AppIcon.h"

#include "engine/IconPicture.h"

#include <cstring>

namespace mistrand {

QImage MakeAppIconImage(int size) {
    const auto icon = MakeIconPicture(size);
    QImage image(size, size, QImage::Format_RGB32);
    for (int y = 0; y < size; ++y) {
        // An RGB32 pixel takes four bytes, so a row of 16 copies 64.
        std::memcpy(image.scanLine(y), icon->Row(y), static_cast<std::size_t>(size) * 4);
    }
    return image;
}

QIcon MakeAppIcon() {
    QIcon icon;
    for (int size : kIconSizes) {
        icon.addPixmap(QPixmap::fromImage(MakeAppIconImage(size)));
    }
    return icon;
}

} // namespace mistrand
