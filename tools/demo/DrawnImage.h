#pragma once

#include "DemoImage.h"

// The picture the demo draws with Qt when it is given no image: a sky, a sun, coloured discs and
// the name, 1200 x 800 pixels of 8-bit RGB.

namespace Vemar::Demo {

DemoImage DrawnImage();

} // namespace Vemar::Demo
