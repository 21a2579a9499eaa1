#include "adobeiface/filterrun/RequestGeometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace Vemar::AdobeIFace::Stub {

using DataStorage::DataRect;

std::optional<DataRect> ScaledRect(const DataRect& rect, double factor)
{
    int32_t edges[4];
    const int32_t in[4] = {rect.left, rect.top, rect.right, rect.bottom};
    for (int i = 0; i < 4; ++i) {
        const double product = double(in[i]) * factor;
        const double rounded = product >= 0.0 ? std::trunc(product + 0.5) : std::trunc(product - 0.5);
        if (!(rounded >= double(INT32_MIN) && rounded <= double(INT32_MAX)))
            return std::nullopt;
        edges[i] = static_cast<int32_t>(rounded);
    }
    return DataRect(edges[0], edges[1], edges[2], edges[3]);
}

int32_t SubtractedRects(const DataRect& r, const DataRect& v, DataRect out[4])
{
    if (r.isEmpty() || v.isEmpty() || r == v)
        return 0;
    const DataRect i = r.intersected(v);
    if (i.isEmpty()) {
        out[0] = r;
        return 1;
    }
    int32_t n = 0;
    auto add = [&](const DataRect& piece) {
        if (!piece.isEmpty())
            out[n++] = piece;
    };
    if (r.top != i.top)
        add({r.left, r.top, r.right, i.top});
    if (r.left != i.left)
        add({r.left, i.top, i.left, i.bottom});
    if (r.right != i.right)
        add({i.right, i.top, r.right, i.bottom});
    if (r.bottom != i.bottom)
        add({r.left, i.bottom, r.right, r.bottom});
    return n;
}

void FillPadding(uint8_t* buffer, const DataRect& r, const DataRect& v, int16_t padding, int32_t columnBytes,
    int32_t rowBytes)
{
    if (v == r || padding < -1)
        return;
    DataRect pieces[4];
    const int32_t count = SubtractedRects(r, v, pieces);
    auto at = [&](int32_t x, int32_t y) {
        return buffer + int64_t(y - r.top) * rowBytes + int64_t(x - r.left) * columnBytes;
    };
    for (int32_t p = 0; p < count; ++p) {
        const DataRect& piece = pieces[p];
        for (int32_t y = piece.top; y < piece.bottom; ++y) {
            if (padding >= 0) {
                std::memset(at(piece.left, y), padding & 0xFF, std::size_t(piece.width()) * std::size_t(columnBytes));
                continue;
            }
            const int32_t sy = std::max(v.top, std::min(y, v.bottom - 1));
            for (int32_t x = piece.left; x < piece.right; ++x) {
                const int32_t sx = std::max(v.left, std::min(x, v.right - 1));
                std::memcpy(at(x, y), at(sx, sy), std::size_t(columnBytes));
            }
        }
    }
}

} // namespace Vemar::AdobeIFace::Stub
