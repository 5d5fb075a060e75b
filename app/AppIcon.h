#pragma once

#include <QIcon>
#include <QImage>

namespace mistrand {

// The program's icon (engine/IconPicture.h) as Qt takes it.
QImage MakeAppIconImage(int size);
QIcon MakeAppIcon();

} // namespace mistrand
