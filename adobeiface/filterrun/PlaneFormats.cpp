/*
 * Splits a plane range into matching image and transparency layouts, and keeps the last pair for
 * repeated requests.
 */
#include "adobeiface/filterrun/PlaneFormats.h"

namespace Vemar::AdobeIFace::Stub {

using namespace DataStorage;

namespace {

PlaneFormats makeFormats(const RunDocument& document, int32_t lo, int32_t hi, ChannelType type)
{
    PlaneFormats f;
    f.image.clear();
    f.transparency.clear();
    for (int32_t p = lo; p <= hi; ++p) {
        const ChannelId id = document.planes[std::size_t(p)];
        // Each plane adds one entry to both layouts, so their offsets agree: two colour planes and
        // the mask give image (id, id, none) and transparency (none, none, alpha).
        if (id == ChannelId_Mask) {
            f.image.append(ChannelId_None, type);
            f.transparency.append(ChannelId_Alpha, type);
            f.useTransparency = true;
        } else {
            f.image.append(id, type);
            f.transparency.append(ChannelId_None, type);
            f.useImage = true;
        }
    }
    f.image.reindex();
    f.transparency.reindex();
    return f;
}

} // namespace

const PlaneFormats& PlaneFormatsCache::formatsFor(const RunDocument& document, int32_t lo, int32_t hi, ChannelType type)
{
    const Key key{lo, hi, type, document.planes.size()};
    if (!(key == key_)) {
        formats_ = makeFormats(document, lo, hi, type);
        key_ = key;
    }
    // The reference is to the cache's single slot: a later call with another key overwrites it.
    return formats_;
}

} // namespace Vemar::AdobeIFace::Stub
