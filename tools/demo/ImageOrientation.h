#pragma once

#include "DemoImage.h"

#include <string>

// Turns or mirrors an image as an EXIF orientation (1 to 8) asks, so that it stands as the
// camera saw it, as every viewer shows it: every plane, the alpha's too, its samples moved
// unchanged. A step of its own over the decoded image. Reading thread only.

namespace Vemar::Demo {

// False when memory runs out (a turn by 90 degrees needs a second plane for a moment), after
// which the image is to be dropped. 1, and any value outside 2..8, leave the image as it is.
bool Orient(DemoImage& image, int orientation) noexcept;

// What the orientation does, e.g. "turned 90 degrees clockwise"; empty for 1 and values outside
// 2..8.
std::string OrientationText(int orientation);

} // namespace Vemar::Demo
