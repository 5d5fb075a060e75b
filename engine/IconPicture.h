#pragma once

#include "imaging/Bitmap.h"

#include <memory>

namespace mistrand {

// The program's icon made with its own effect: a blue square whose border fades into
// white, `size` pixels square, opaque. The window's icon and the icon files installed for
// the desktop are both this picture.
std::unique_ptr<imaging::Bitmap> MakeIconPicture(int size);

// The sizes the desktop's icon theme gets, in pixels. The build reads this line for the
// icon files it installs: keep the list on it.
inline constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

} // namespace mistrand
