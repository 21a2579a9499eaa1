#pragma once

#include "adobeiface/filterrun/ByteBuffer.h"
#include "datastorage/geometry/DataRect.h"
#include "datastorage/vocabulary/PixelFormat.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// The plug-in's next input requests, read on helper threads while the plug-in works on the
// current one. Most plug-ins walk the filter rectangle in rows of equal tiles, so the next request
// is the tile to the right, or the first tile of the next row. Reading a tile takes longer than a
// plug-in that only copies spends on it, so reads run ahead by whole batches of requests, each
// batch on its own helper (one where only one processor is free): handing a read over costs the
// helper's wake-up and a lock, more than reading a small tile, so small requests go over many at a
// time and a request finds its bytes ready without a lock. A request that turns out otherwise
// waits for the reads under way, drops them and is served as usual.
//
// A plug-in that works as fast as a helper reads would walk right behind the helper through each
// batch and wait at its every read: while the batches queued hold little (requests of a tile or
// so), ExtraBatches more than there are helpers are queued, which the helper that is done first
// takes, so that every batch is read well before the plug-in comes to it.
//
// Bands of a tile row (requests over the same columns, each right below the last, inside one tile
// row) that a batch takes one after the other are read together, their tiles once for all of them:
// a band takes a part of each tile's rows, and tiles read whole are read faster (their rows one
// after the other) and pinned once instead of once a band. A batch past BatchBytes still takes
// the rest of such a tile row, up to BandBatchBytes. With two helpers or more, a batch that is one
// tile row's bands (a strip or more on either side of its middle) is read by two of them at once,
// each over the whole tiles of half its columns, and the last to end hands the bands over: one
// helper reading a tile row fell behind a plug-in that inverts it, which then waited at each row.
//
// Only plain requests are read ahead: level 0 at rate 1, the whole rectangle inside the image,
// image planes only, bytes as the tiles hold them. The input pyramid does not change during a run,
// and reading level 0 on other threads is safe beside whatever the run does meanwhile (it writes
// only the output and the coarser levels of the input).

namespace Vemar::DataStorage {
class BandHelpers;
class PyramidLevel;
} // namespace Vemar::DataStorage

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

    // With batchesAtOnce() helpers.
    InputReadAhead();
    // With this many helpers, each reading a batch at a time (0 or less: nothing is read ahead).
    explicit InputReadAhead(int32_t helpers);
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
    bool take(const Request& request, ByteBuffer& buffer);
    // Waits for the reads under way and drops them.
    void drop();
    // Drops the reads as drop() does, and gives back the buffers kept for the next reads.
    void release();

    // Batches read at once at most, each on a helper of its own (0: nothing is read ahead).
    static int32_t batchesAtOnce();

    // A batch takes requests until it holds this many bytes (at least one request, at most
    // MaxBatchRequests).
    static constexpr std::size_t BatchBytes = std::size_t(256) << 10;
    static constexpr std::size_t MaxBatchRequests = 64;
    // A batch of bands of one tile row holds up to this many bytes; the bands are read in strips
    // this many columns wide (whole tiles), each strip then handed out to them.
    static constexpr std::size_t BandBatchBytes = std::size_t(4) << 20;
    static constexpr int32_t StripColumns = 512;
    // Batches queued beyond one a helper, while the reads queued hold less than ExtraBatchBytes.
    static constexpr int32_t ExtraBatches = 2;
    static constexpr std::size_t ExtraBatchBytes = std::size_t(1) << 20;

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
    // Requests read by one job on a helper, or by two over halves of their columns: running counts
    // the jobs not done, under the helpers' lock; untaken counts its reads still queued (the
    // caller's own).
    struct Batch
    {
        int32_t running = 0;
        int32_t untaken = 0;
    };
    // A request read ahead and its bytes. The helper writes bytes and failed, then sets ready;
    // after that it never touches the read again.
    struct Read
    {
        Request request;
        ByteBuffer bytes;
        bool failed = false;
        std::atomic<bool> ready{false};
        std::shared_ptr<Batch> batch;
    };

    // Reads a batch's requests (on a helper): bands of a tile row together, the others alone.
    static void readBatch(
        const std::vector<Read*>& reads, DataStorage::PyramidLevel& level, const DataStorage::PixelFormat& format);
    // Reads count bands of one tile row, each below the last, a strip of whole tiles across all of
    // them at a time.
    static void readBandsTogether(Read* const* bands, std::size_t count, DataStorage::PyramidLevel& level,
        const DataStorage::PixelFormat& format);
    // Columns left..right of those bands, the same way; false when a read failed.
    static bool readBandColumns(Read* const* bands, std::size_t count, DataStorage::PyramidLevel& level,
        const DataStorage::PixelFormat& format, int32_t left, int32_t right);
    // The bands are read (failed or not): they may be taken from now on.
    static void bandsRead(Read* const* bands, std::size_t count, bool failed);
    // Queues a batch's reads on the helpers: one job, or two over halves of a tile row's bands.
    // Throws only when it queued no job.
    void queueBatch(const std::shared_ptr<Batch>& batch, const std::vector<Read*>& reads,
        DataStorage::PyramidLevel& level, const DataStorage::PixelFormat& format);
    // Where a batch that is one tile row's bands is split between two helpers: a tile edge near
    // the middle of its columns, or none (0) for a batch to read whole.
    int32_t splitColumn(const std::vector<Read*>& reads) const;
    // Queues the next requests of the walk, one batch.
    void startBatch(DataStorage::PyramidLevel& level, const DataStorage::DataRect& f,
        const DataStorage::PixelFormat& format, int64_t columnBytes);
    // Waits for the reads under way and drops them all.
    void dropAll();

    // The helpers, and so the batches read at once; decided once (asking costs a system call).
    const int32_t depth_;
    // The walk up to the last request served, and up to the last request queued (whose likely
    // successor is tailNext_, empty when the walk ends there).
    Walk walk_;
    Walk tailWalk_;
    DataStorage::DataRect tailNext_;
    Request tail_;
    std::deque<std::unique_ptr<Read>> reads_;
    // Batches with a read still queued, and the bytes of the reads queued.
    int32_t batchesAhead_ = 0;
    std::size_t bytesAhead_ = 0;
    // Buffers of reads taken or dropped, for the next reads.
    std::vector<ByteBuffer> spare_;
    // Last, so that it ends before what its reads use.
    std::unique_ptr<DataStorage::BandHelpers> helper_;
};

} // namespace Vemar::AdobeIFace::Stub
