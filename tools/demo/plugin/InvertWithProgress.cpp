// The demo's filter plug-in, built against this host's own declarations of the filter record:
// "InvertWithProgress" inverts the colour planes band by band (64 rows at a time), reporting its
// progress after each band and stopping when Tessaly cancels; the transparency is left as it is.
// It reads and writes the 32-bit geometry when the host offers it, so that sides of 32768 pixels
// and more reach it whole.

#include "adobeiface/interface/FilterRecord.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

using namespace Vemar::AdobeIFace;

namespace {

constexpr int16_t kUserCanceled = -128;
constexpr int32_t kBandRows = 64;

VRect filterRect(const FilterRecord* r)
{
    if (r->bigDocumentData != nullptr)
        return r->bigDocumentData->filterRect32;
    return {r->filterRect.top, r->filterRect.left, r->filterRect.bottom, r->filterRect.right};
}

VRect outRect(const FilterRecord* r)
{
    if (r->bigDocumentData != nullptr)
        return r->bigDocumentData->outRect32;
    return {r->outRect.top, r->outRect.left, r->outRect.bottom, r->outRect.right};
}

// The same rectangle as input and output; the mask is not read.
void request(FilterRecord* r, const VRect& v)
{
    if (r->bigDocumentData != nullptr) {
        r->bigDocumentData->inRect32 = v;
        r->bigDocumentData->outRect32 = v;
        r->bigDocumentData->maskRect32 = {0, 0, 0, 0};
        return;
    }
    const Rect narrow{int16_t(v.top), int16_t(v.left), int16_t(v.bottom), int16_t(v.right)};
    r->inRect = narrow;
    r->outRect = narrow;
    r->maskRect = {0, 0, 0, 0};
}

void requestBand(FilterRecord* r, const VRect& f, int32_t top)
{
    request(r, {top, f.left, std::min(top + kBandRows, f.bottom), f.right});
}

// One row of samples inverted, in the plug-in range of its depth: 0..255, 0..32768 or 0..1. Each
// depth has a loop of its own, so that the compiler makes each a vector loop.
void invertRow8(uint8_t* out, const uint8_t* in, int32_t samples)
{
    for (int32_t i = 0; i < samples; ++i)
        out[i] = uint8_t(255 - in[i]);
}

void invertRow16(uint8_t* out, const uint8_t* in, int32_t samples)
{
    for (int32_t i = 0; i < samples; ++i) {
        uint16_t v;
        std::memcpy(&v, in + 2 * i, 2);
        v = uint16_t(32768 - std::min<uint16_t>(v, 32768));
        std::memcpy(out + 2 * i, &v, 2);
    }
}

void invertRowFloat(uint8_t* out, const uint8_t* in, int32_t samples)
{
    for (int32_t i = 0; i < samples; ++i) {
        float v;
        std::memcpy(&v, in + 4 * i, 4);
        v = 1.0f - v;
        std::memcpy(out + 4 * i, &v, 4);
    }
}

// The output buffer's band, inverted from the input buffer.
void invertBand(const FilterRecord* r, const VRect& band)
{
    const int32_t samples = (band.right - band.left) * (r->outHiPlane - r->outLoPlane + 1);
    const auto invertRow = r->depth == 8 ? invertRow8 : r->depth == 16 ? invertRow16 : invertRowFloat;
    for (int32_t y = 0; y < band.bottom - band.top; ++y)
        invertRow(static_cast<uint8_t*>(r->outData) + int64_t(y) * r->outRowBytes,
            static_cast<const uint8_t*>(r->inData) + int64_t(y) * r->inRowBytes, samples);
}

void run(int16_t selector, FilterRecord* r, int16_t* result)
{
    *result = 0;
    if (r->bigDocumentData != nullptr)
        r->bigDocumentData->PluginUsing32BitCoordinates = 1;
    const VRect f = filterRect(r);
    switch (selector) {
    case 2: // prepare
        r->bufferSpace = 0;
        return;
    case 3: // start
        if (f.right <= f.left || f.bottom <= f.top) {
            request(r, {0, 0, 0, 0});
            return;
        }
        // The colour planes: the transparency, when there is one, follows them.
        r->inLoPlane = r->outLoPlane = 0;
        r->inHiPlane = r->outHiPlane = int16_t((r->inLayerPlanes > 0 ? r->inLayerPlanes : r->planes) - 1);
        requestBand(r, f, f.top);
        return;
    case 4: { // continue
        const VRect band = outRect(r);
        invertBand(r, band);
        r->progressProc(band.bottom - f.top, f.bottom - f.top);
        if (r->abortProc()) {
            *result = kUserCanceled;
            return;
        }
        if (band.bottom >= f.bottom)
            request(r, {0, 0, 0, 0});
        else
            requestBand(r, f, band.bottom);
        return;
    }
    default: // about, parameters and finish have nothing to do
        return;
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) void InvertWithProgress(
    int16_t selector, void* block, intptr_t*, int16_t* result)
{
    run(selector, static_cast<FilterRecord*>(block), result);
}
