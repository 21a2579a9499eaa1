#pragma once

#include "tools/demo/image/DemoImage.h"

#include <optional>
#include <string>

// The picture the demo draws with Qt when it is given no image: a sky, a sun, coloured discs and
// the name, 1200 x 800 pixels of 8-bit RGB.

namespace Vemar::Demo {

// Nothing, with the reason, when memory runs out.
std::optional<DemoImage> DrawnImage(std::string& error);

} // namespace Vemar::Demo
