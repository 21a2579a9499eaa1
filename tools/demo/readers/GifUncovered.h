#pragma once

#include "tools/demo/readers/GifLayout.h"
#include "tools/demo/readers/GifRowOrder.h"

#include <QImage>

#include <cstdint>

// Qt's GIF reader fills what a first frame leaves of its screen, and the frame's pixels of its
// transparent index, with a colour it takes through the frame's palette before it has read it:
// where the frame has a palette of its own, that colour is memory it never set, and differs from
// run to run. For such a frame the demo writes those pixels itself, by the rule Qt follows for a
// frame drawn with the screen's palette: the transparent index's colour, transparent, where the
// frame has one (white where that index lies past the palette, as Qt makes it); else the screen's
// background colour (white where it lies past the screen's palette, black where the screen has
// none). Reading thread only.

namespace Vemar::Demo {

// image: Qt's image of the file's bytes as plan changes them; data and size: the file's own bytes,
// whose first frame layout describes. Leaves an image Qt filled from a palette it had read as it is.
void FillWhatGifFrameLeaves(QImage& image, const GifLayout& layout, const GifRowPlan& plan, const uint8_t* data,
    int64_t size);

} // namespace Vemar::Demo
