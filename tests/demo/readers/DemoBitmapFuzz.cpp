// Arbitrary bytes as the demo's own readers of outside bytes take them before Qt or a decoder
// does: as an EXIF block, and as a BMP file whose headers are read and, for an RLE bitmap, whose
// codes are walked as the claim check and the decoder walk them, every pixel they set written
// into an image of the size the header claims (kept small here).
#include "tools/demo/readers/BmpHeader.h"
#include "tools/demo/readers/BmpRle.h"
#include "tools/demo/readers/ExifOrientation.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace Vemar::Demo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int orientation = ExifOrientation(data, size);
    if (orientation < 0 || orientation > 8)
        __builtin_trap();
    BmpHeader header;
    if (!ReadBmpHeader(data, int64_t(size), header).empty())
        return 0;
    const DibHeader& dib = header.dib;
    std::vector<std::array<uint8_t, 3>> palette;
    ReadPalette(data, int64_t(size), 14, dib, palette);
    const bool rle = dib.compression == BmpRle8 || dib.compression == BmpRle4;
    if (!rle || header.pixelsAt > int64_t(size) || dib.width <= 0 || dib.width > 1024 || dib.height > 1024)
        return 0;
    std::vector<uint8_t> image(std::size_t(dib.width * dib.height));
    WalkRle(data + header.pixelsAt, int64_t(size) - header.pixelsAt, dib.compression == BmpRle8 ? 8 : 4, dib.width,
        dib.height, [&](int64_t row, int64_t x, uint8_t index) { image.at(std::size_t(row * dib.width + x)) = index; });
    return 0;
}
