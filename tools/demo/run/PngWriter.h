#pragma once

#include "tools/demo/image/DemoImage.h"
#include "tools/demo/image/ProgressLine.h"

#include <QString>

#include <string>

// Writes a DemoImage of gray or RGB, with or without alpha, 8 or 16 bits a sample, as a PNG of the
// same kind, with progress: zlib's fastest level over rows filtered by their upper neighbour, in
// bands deflated on several threads, which keeps most of the size gain of a photo at a fraction of
// the default's time.
// The image's PNG chunks go out as they stand, then the embedded profile as iCCP under its name,
// else an sRGB flag as sRGB with its rendering intent. False, with the reason (the
// system's, when a write fails), when the file cannot be written (a CMYK image cannot: PNG has no
// CMYK).

namespace Vemar::Demo {

// Into a file open for writing at its start.
bool WritePng(const DemoImage& image, int descriptor, const ProgressFn& progress, std::string& error);
// Into a new file at path, which replaces what stood there only once it is complete (ResultFile).
bool WritePng(const DemoImage& image, const QString& path, const ProgressFn& progress, std::string& error);

} // namespace Vemar::Demo
