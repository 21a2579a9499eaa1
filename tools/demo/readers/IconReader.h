#pragma once

#include "tools/demo/image/DemoImage.h"
#include "tools/demo/image/ProgressLine.h"

#include <QString>

#include <cstdint>

#include <optional>
#include <string>

// Reads an icon file (ICO or CUR, several sizes of one picture): its largest image (by pixels,
// then by bits a pixel), the others named in a note. A bitmap is read here: a 32-bit one with its
// colour kept under its alpha, as the 32-bit BMP path keeps it (Qt's reader premultiplies it: at
// alpha 1 the colour is all but lost, at alpha 0 wholly), the others (a palette of 1, 4 or 8 bits,
// 16 or 24 bits; no other depth is read) made transparent where their mask says (Qt's reader
// leaves them opaque); a PNG image by the PNG reader, from the icon's bytes of it, as a PNG file
// is read (its size claim bounded by its data before anything is allocated). The directory and
// every image's place are checked against the file first, and the chosen bitmap's rows and mask
// against its entry. Reading thread only.

namespace Vemar::Demo {

// "ICO" or "CUR" when the file's first bytes make sense as one: a header whose reserved field is 0,
// of type 1 (an icon) or 2 (a cursor), with at least one image, and a first entry whose image
// starts after it, inside the file, with a PNG signature or a bitmap's info header size. Empty
// otherwise (Qt's reader takes for one a file that merely starts like one: an uncompressed TGA
// without an ID field starts with 0 0 2 0). The other entries and the images themselves are
// ReadIcon's to check, so that a damaged icon is refused as one.
std::string IconFormat(const uint8_t* bytes, int64_t size);

// format: "ICO" or "CUR". Empty, with the reason, when the file is damaged.
std::optional<DemoImage> ReadIcon(
    const QString& path, const std::string& format, const ProgressFn& progress, std::string& error);

} // namespace Vemar::Demo
