#pragma once

#include "datastorage/geometry/DataRect.h"
#include "datastorage/vocabulary/PixelFormat.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// The plug-in's next input requests, read on helper threads while the plug-in works on the
// current one. Most plug-ins walk the filter rectangle in rows of equal tiles, so the next request
// is the tile to the right, or the first tile of the next row. Reading a tile takes longer than
// a plug-in that only copies spends on it, so the two requests after the current one are read at
// once, each on its own helper (one where only one processor is free). A request that turns out
// otherwise waits for the reads under way, drops them and is served as usual.
//
// Only plain requests are read ahead: level 0 at rate 1, the whole rectangle inside the image,
// image planes only, bytes as the tiles hold them. The input pyramid does not change during a run,
// and reading level 0 on other threads is safe beside whatever the run does meanwhile (it writes
// only the output and the coarser levels of the input).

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
    // Waits for the reads under way.
    ~InputReadAhead();

    // After serving the plain request just made over filter rectangle f: starts reading the
    // probable next ones from level (the format's entries, bytes long) that are not read yet.
    void readNext(DataStorage::PyramidLevel& level, const Request& served, const DataStorage::DataRect& f,
        const DataStorage::PixelFormat& format, std::size_t bytes);
    // When the first read ahead is for request: waits for it, swaps its bytes into buffer and
    // returns true. Otherwise waits for the reads under way, drops them and returns false. A read
    // that failed is dropped the same way and never throws here: the caller reads the request
    // itself and meets the failure there.
    bool take(const Request& request, std::vector<uint8_t>& buffer);
    // Waits for the reads under way and drops them.
    void drop();

private:
    // How requests walk the filter rectangle, learnt from the requests served.
    struct Walk
    {
        bool started = false;
        // The first request of the current row of tiles, and the last request.
        Request rowStart;
        Request previous;

        // Takes served as the latest request; the rectangle likely asked for next (empty when
        // none is).
        DataStorage::DataRect after(const Request& served, const DataStorage::DataRect& f);
    };
    // A request read ahead and its bytes. The flags are under the helpers' lock: the read is
    // still running; it failed (written by the helper, read once it has ended).
    struct Read
    {
        Request request;
        std::vector<uint8_t> bytes;
        bool running = true;
        bool failed = false;
    };

    void start(DataStorage::PyramidLevel& level, const Request& request, const DataStorage::PixelFormat& format);
    // Waits for the reads from index on and drops them.
    void dropFrom(std::size_t index);

    // Reads at once at most (0 when no processor is free: decided once, asking costs a system
    // call).
    const int32_t depth_;
    Walk walk_;
    std::deque<std::unique_ptr<Read>> reads_;
    // Buffers of reads taken or dropped, for the next reads.
    std::vector<std::vector<uint8_t>> spare_;
    // Last, so that it ends before what its reads use.
    std::unique_ptr<DataStorage::BandHelpers> helper_;
};

} // namespace Vemar::AdobeIFace::Stub
