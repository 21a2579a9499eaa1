#include "tools/demo/readers/ExifOrientation.h"

namespace Vemar::Demo {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;

struct Reader
{
    const uint8_t* bytes;
    uint64_t size;
    bool bigEndian;

    bool fits(uint64_t at, uint64_t count) const { return at <= size && count <= size - at; }
    uint32_t get(uint64_t at, int count) const
    {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i)
            v |= uint32_t(bytes[at + uint64_t(i)]) << (8 * (bigEndian ? count - 1 - i : i));
        return v;
    }
};

} // namespace

int ExifOrientation(const uint8_t* tiff, std::size_t size)
{
    if (tiff == nullptr || size < 8)
        return 0;
    const bool intel = tiff[0] == 'I' && tiff[1] == 'I';
    const bool motorola = tiff[0] == 'M' && tiff[1] == 'M';
    if (!intel && !motorola)
        return 0;
    const Reader in{tiff, size, motorola};
    if (in.get(2, 2) != 42)
        return 0;
    const uint64_t directory = in.get(4, 4);
    if (!in.fits(directory, 2))
        return 0;
    const uint64_t entries = in.get(directory, 2);
    for (uint64_t i = 0; i < entries; ++i) {
        const uint64_t entry = directory + 2 + 12 * i;
        if (!in.fits(entry, 12))
            return 0;
        if (in.get(entry, 2) != kOrientationTag)
            continue;
        // One SHORT, held in the first two bytes of the value field.
        if (in.get(entry + 2, 2) != kShortType || in.get(entry + 4, 4) != 1)
            return 0;
        const uint32_t orientation = in.get(entry + 8, 2);
        return orientation >= 1 && orientation <= 8 ? int(orientation) : 0;
    }
    return 0;
}

} // namespace Vemar::Demo
