#pragma once

#include "tools/demo/image/DemoImage.h"
#include "tools/demo/image/ProgressLine.h"

#include <QString>

#include <optional>
#include <string>

// Reads a JPEG file with libjpeg, row by row with progress: gray stays gray, YCbCr and RGB become
// RGB, and CMYK and YCCK stay CMYK (as ink amounts: Adobe's files store them inverted), each with
// the profile embedded in its APP2 markers, and turned or mirrored as the EXIF orientation of its
// APP1 marker says (as Qt's reader does when asked to), with a note. Qt's own reader turns CMYK into RGB without colour
// management, which is why the demo does not use it here. Empty, with libjpeg's reason, for a
// file it cannot decode and for a damaged one: libjpeg only warns about a file that ends early or
// a corrupt segment and fills what is missing with gray, but the demo refuses such a file, and an
// arithmetic-coded scan whose data end before its last rows, of which libjpeg says nothing (which
// a whole file whose last rows are one flat colour does as well: the refusal says both). A file of
// several scans whose coefficients, which libjpeg holds whole, pass what a decoder may take
// (DecoderMemory) is refused before libjpeg sets them aside.

namespace Vemar::Demo {

std::optional<DemoImage> ReadJpeg(const QString& path, const ProgressFn& progress, std::string& error);

} // namespace Vemar::Demo
