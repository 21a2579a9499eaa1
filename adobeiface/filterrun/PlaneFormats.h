#pragma once

#include "adobeiface/filterrun/RunDocument.h"
#include "datastorage/vocabulary/PixelFormat.h"

#include <cstddef>
#include <cstdint>

// The interleaved layouts of a plane range of the run's document, and the last one made, kept for
// the planes the plug-in keeps asking for. A cache belongs to one thread at a time, as the caller
// that owns it says.

namespace Vemar::AdobeIFace::Stub {

// The planes lo..hi as two interleaved layouts over the same pixel: the entries the image
// pyramids serve, and the entries the transparency pyramids serve (their channel 13), each with
// spacing where the other one's entries lie.
struct PlaneFormats
{
    DataStorage::PixelFormat image;
    DataStorage::PixelFormat transparency;
    bool useImage = false;
    bool useTransparency = false;
};

class PlaneFormatsCache
{
public:
    // The formats of the planes lo..hi of document, made again only when the planes change.
    const PlaneFormats& formatsFor(const RunDocument& document, int32_t lo, int32_t hi, DataStorage::ChannelType type);

private:
    struct Key
    {
        int32_t lo = -1;
        int32_t hi = -1;
        DataStorage::ChannelType type = 0;
        std::size_t planes = 0;
        bool operator==(const Key& o) const { return lo == o.lo && hi == o.hi && type == o.type && planes == o.planes; }
    };
    Key key_;
    PlaneFormats formats_;
};

} // namespace Vemar::AdobeIFace::Stub
