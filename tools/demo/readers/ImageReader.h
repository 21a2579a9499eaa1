#pragma once

#include "tools/demo/image/DemoImage.h"
#include "tools/demo/image/ProgressLine.h"

#include <QString>

#include <optional>
#include <string>

// Reads the image a user gives the demo, keeping what it is: gray stays gray, 16 bits stay 16
// bits, alpha stays alpha, CMYK stays CMYK (PNG through libpng, JPEG through libjpeg, PGM, PPM,
// icons and some BMPs through the demo's own readers, everything else through Qt's readers, whose
// results are checked for what they made up (ImageCompleteness), of an animation the first
// frame, with a note; a GIF's logical screen is weighed against its frames and against the memory
// a decoder may take before Qt's reader sets it aside, an interlaced first frame whose rows Qt
// would put in the wrong places is handed to it as a plain one, and a first frame that reaches
// past the screen is cut to it, with a note), with progress as the file is read. When
// the file cannot be read, error says why in words a user can act on: no such file, a folder, an
// empty file, not an image, an image format Qt has no reader for here, or what the decoder found
// wrong. A damaged or truncated file is refused, never handed on with its missing part blank.

namespace Vemar::Demo {

// The first of ReadImage's checks, which looks at no byte of the file: false, with the reason, for
// no such file, a folder or an empty file.
bool CheckImageFile(const QString& path, std::string& error);

std::optional<DemoImage> ReadImage(const QString& path, const ProgressFn& progress, std::string& error);

} // namespace Vemar::Demo
