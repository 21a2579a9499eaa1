#pragma once

#include "tools/demo/image/DemoImage.h"
#include "tools/demo/image/ProgressLine.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

// Reads a PNG file with libpng, row by row with progress, as it is stored: gray stays gray, RGB
// stays RGB, 16 bits a sample stay 16 bits; a palette is expanded to RGB (an index past its
// entries as opaque black, with a note) and gray of 1, 2 or 4 bits widened to 8 (exactly: full scale stays full scale); alpha stays alpha, and a transparent
// colour or palette alpha (tRNS) becomes an alpha plane, the keyed pixels keeping their colour; an
// interlaced file is put together whole. The profile (iCCP) and the sRGB chunk are taken from
// PngHeader, and the chunks a PNG result carries besides (PngCarriedChunks). Empty, with the reason, for a file cut
// short (told by the chunk walk before decoding), one libpng cannot decode, or one whose size the image store does not
// take. A PNG image that another file holds (an icon's) is read from its bytes in memory by the same rules. Reading
// thread only.

namespace Vemar::Demo {

std::optional<DemoImage> ReadPng(const QString& path, const ProgressFn& progress, std::string& error);

// The PNG image of a file of format ("ICO", "CUR"): the size bytes at bytes, which libpng never reads past. Its
// messages name it "the ICO file's PNG image", its description starts "ICO (PNG image)".
std::optional<DemoImage> ReadEmbeddedPng(
    const uint8_t* bytes, int64_t size, const std::string& format, const ProgressFn& progress, std::string& error);

} // namespace Vemar::Demo
