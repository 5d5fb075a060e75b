#pragma once

#include <QIcon>
#include <QImage>
#include <QSize>

namespace mistrand {

// A tool-bar picture drawn pixel by pixel, kept sharp at every scale of the screen: each of
// its pixels becomes a block of whole device pixels (2 x 2 at 200 %, alternately 1 and 2
// wide at 150 %), never a smoothed blend, so the picture has the same colours and hard
// edges at any size.
QIcon MakePixelArtIcon(const QString& resource);

// `picture` enlarged or reduced to fit `size` with its proportions, every device pixel
// taking the colour of the picture's pixel it falls in.
QImage ScalePixelArt(const QImage& picture, const QSize& size);

} // namespace mistrand
