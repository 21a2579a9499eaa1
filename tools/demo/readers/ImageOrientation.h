#pragma once

#include "tools/demo/image/DemoImage.h"

#include <string>

// Turns or mirrors an image as an EXIF orientation (1 to 8) asks, so that it stands as the
// camera saw it, as every viewer shows it: every channel, the alpha's too, its samples moved
// unchanged into a channel of the oriented size, a band of tile rows at a time, each band's
// samples read from the tiles they lie in (for a turn, a strip of columns). A step of its own
// over the decoded image. Reading thread only.

namespace Vemar::Demo {

// False, with the reason, when memory runs out (the oriented channels are made beside the
// stored ones), after which the image is to be dropped. 1, and any value outside 2..8, leave the
// image as it is.
bool Orient(DemoImage& image, int orientation, std::string& error) noexcept;

// What the orientation does, e.g. "turned 90 degrees clockwise"; empty for 1 and values outside
// 2..8.
std::string OrientationText(int orientation);

} // namespace Vemar::Demo
