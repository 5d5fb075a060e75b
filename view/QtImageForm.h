#pragma once

#include "imaging/Bitmap.h"

#include <memory>

class QMimeData;

// Qt's own image form of a data object, which Qt programs paste and Qt itself turns into
// the picture formats other programs ask for.

namespace mistrand {

// The picture of the form as straight ARGB, or null when there is none.
std::unique_ptr<imaging::Bitmap> ReadQtImageForm(const QMimeData& data);
// Offers `picture` in that form without copying its pixels: the data keeps it alive.
void AddQtImageForm(QMimeData& data, std::shared_ptr<const imaging::Bitmap> picture);

} // namespace mistrand
