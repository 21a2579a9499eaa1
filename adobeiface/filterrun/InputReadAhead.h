#pragma once

#include "datastorage/geometry/DataRect.h"
#include "datastorage/vocabulary/PixelFormat.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The plug-in's next input request, read on a helper thread while the plug-in works on the
// current one. Most plug-ins walk the filter rectangle in rows of equal tiles, so the next request
// is the tile to the right, or the first tile of the next row; a request that turns out otherwise
// just waits for the read under way and is served as usual.
//
// Only plain requests are read ahead: level 0 at rate 1, the whole rectangle inside the image,
// image planes only, bytes as the tiles hold them. The input pyramid does not change during a run,
// and reading level 0 on a second thread is safe beside whatever the run does meanwhile (it
// writes only the output and the coarser levels of the input).

namespace Vemar::DataStorage {
class BandHelpers;
class PyramidLevel;
}

namespace Vemar::AdobeIFace::Stub {

class InputReadAhead
{
public:
    struct Request
    {
        DataStorage::DataRect rect;
        int32_t lo = 0;
        int32_t hi = 0;
        int32_t rowBytes = 0;

        bool operator==(const Request& other) const
        {
            return rect == other.rect && lo == other.lo && hi == other.hi && rowBytes == other.rowBytes;
        }
    };

    InputReadAhead();
    // Waits for the read under way.
    ~InputReadAhead();

    // After serving the plain request just made over filter rectangle f: starts reading the
    // probable next one from level (the format's entries, bytes long) when it is plain too.
    void readNext(DataStorage::PyramidLevel& level, const Request& served, const DataStorage::DataRect& f,
        const DataStorage::PixelFormat& format, std::size_t bytes);
    // When the read under way is for request: waits for it, swaps its bytes into buffer and
    // returns true. Otherwise waits for any read under way, drops it and returns false. A read
    // that failed is dropped the same way and never throws here: the caller reads the request
    // itself and meets the failure there.
    bool take(const Request& request, std::vector<uint8_t>& buffer);
    // Waits for any read under way and drops it.
    void drop();

private:
    // Whether a processor is free for the reads ahead (decided once: asking costs a system call).
    const bool worthIt_;
    std::vector<uint8_t> buffer_;
    Request reading_;
    // A read was started and not yet taken or dropped; it is still running (under the helper's
    // lock); it failed (written by the helper, read once it has ended).
    bool busy_ = false;
    bool running_ = false;
    bool failed_ = false;
    bool started_ = false;
    // The first request of the current row of tiles, and the last request.
    Request rowStart_;
    Request previous_;
    // Last, so that it ends before what its read uses.
    std::unique_ptr<DataStorage::BandHelpers> helper_;
};

} // namespace Vemar::AdobeIFace::Stub
