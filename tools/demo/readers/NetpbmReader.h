#pragma once

#include "tools/demo/image/DemoImage.h"
#include "tools/demo/image/ProgressLine.h"

#include <QString>

#include <cstdint>

#include <optional>
#include <string>

// Reads a PGM or PPM file, binary (P5, P6: a header, then the samples, big-endian when they take
// two bytes) or plain text (P2, P3: the samples in decimal), row by row with progress. A maximum
// value (maxval) up to 255 gives 8 bits a sample, a larger one 16 bits; samples of any other
// maximum than 255 or 65535 are scaled to full scale, rounded to the nearest level, with a note.
// Empty, with the reason, for a file whose header is damaged, whose samples run short or exceed
// the maximum, or whose size the image store does not take; a binary file's length is checked
// before anything is allocated. Reading thread only.

namespace Vemar::Demo {

std::optional<DemoImage> ReadNetpbm(const QString& path, const ProgressFn& progress, std::string& error);

// What the header alone says, read as ReadNetpbm reads it: empty where ReadNetpbm would refuse the
// header (its size included), without looking at a sample.
struct NetpbmSize
{
    const char* format = nullptr; // "PGM" or "PPM"
    int64_t width = 0;
    int64_t height = 0;
    int32_t channels = 1;
    int32_t bits = 8; // a sample's, as the demo holds it
};
std::optional<NetpbmSize> ReadNetpbmSize(const QString& path);

} // namespace Vemar::Demo
