#pragma once

#include "DemoImage.h"
#include "ProgressLine.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

// Which image of an icon file (ICO or CUR, several sizes of one picture) the demo reads, and how:
// the largest (by pixels, then by bits a pixel), the others named in a note. A bitmap is read
// here: a 32-bit one with its colour kept under its alpha, as the 32-bit BMP path keeps it (Qt's
// reader premultiplies it: at alpha 1 the colour is all but lost, at alpha 0 wholly), the others
// (a palette, 16 or 24 bits) made transparent where their mask says (Qt's reader leaves them
// opaque); a PNG is left to Qt's reader. The directory and every image's place are checked
// against the file first, and the chosen bitmap's rows and mask against its entry. Reading
// thread only.

namespace Vemar::Demo {

struct IconPlan
{
    int64_t index = 0; // of the image to read, in the file's order
    std::optional<DemoImage> image; // read here already: a bitmap
    std::string leftOut; // the note that names the others; empty when the file holds one
};

// format: "ICO" or "CUR". Empty, with the reason, when the file is damaged.
std::optional<IconPlan> PlanIcon(
    const QString& path, const std::string& format, const ProgressFn& progress, std::string& error);

} // namespace Vemar::Demo
