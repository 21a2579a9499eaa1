// A filter plug-in written before documents grew past 16-bit coordinates: it reads and writes only
// the record's 16-bit rectangles and never looks at bigDocumentData. It inverts every plane, one
// 64 x 64 tile per continue call. On a document the 16-bit geometry cannot describe it finds an
// empty filter rectangle and asks for nothing.

#include "adobeiface/interface/FilterRecord.h"

#include <algorithm>
#include <cstdint>

using namespace Vemar::AdobeIFace;

namespace {

constexpr int16_t kTile = 64;

// Tile number n of the filter rectangle, row by row; false past the last one.
bool tileRect(const FilterRecord* r, int32_t n, Rect& tile)
{
    const Rect& f = r->filterRect;
    const int32_t across = (f.right - f.left + kTile - 1) / kTile;
    const int32_t down = (f.bottom - f.top + kTile - 1) / kTile;
    if (across <= 0 || down <= 0 || n >= across * down)
        return false;
    const int32_t x = f.left + (n % across) * kTile;
    const int32_t y = f.top + (n / across) * kTile;
    tile = {int16_t(y), int16_t(x), int16_t(std::min(y + kTile, int32_t(f.bottom))),
        int16_t(std::min(x + kTile, int32_t(f.right)))};
    return true;
}

void request(FilterRecord* r, const Rect& tile)
{
    r->inRect = tile;
    r->outRect = tile;
    r->maskRect = {0, 0, 0, 0};
}

void invertOutput(FilterRecord* r)
{
    const Rect& t = r->outRect;
    const int32_t samples = (t.right - t.left) * (r->outHiPlane - r->outLoPlane + 1);
    for (int32_t y = 0; y < t.bottom - t.top; ++y) {
        const auto* in = static_cast<const uint8_t*>(r->inData) + int64_t(y) * r->inRowBytes;
        auto* out = static_cast<uint8_t*>(r->outData) + int64_t(y) * r->outRowBytes;
        for (int32_t i = 0; i < samples; ++i)
            out[i] = uint8_t(255 - in[i]);
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) void Invert16Bit(
    int16_t selector, void* block, intptr_t* data, int16_t* result)
{
    auto* r = static_cast<FilterRecord*>(block);
    *result = 0;
    if (r->depth != 8) {
        *result = -30101; // 8-bit documents only
        return;
    }
    Rect tile;
    switch (selector) {
    case 3: // start
        *data = 0;
        r->inLoPlane = r->outLoPlane = 0;
        r->inHiPlane = r->outHiPlane = int16_t(r->planes - 1);
        request(r, tileRect(r, 0, tile) ? tile : Rect{0, 0, 0, 0});
        return;
    case 4: // continue
        invertOutput(r);
        request(r, tileRect(r, int32_t(++*data), tile) ? tile : Rect{0, 0, 0, 0});
        return;
    default:
        return;
    }
}
