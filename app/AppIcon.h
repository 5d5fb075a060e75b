#pragma once

#include <QIcon>
#include <QImage>

// The program's icon made with its own effect: a blue square whose border fades into
// white, at 48, 32 and 16 pixels.
QImage MakeAppIconImage(int size);
QIcon MakeAppIcon();
