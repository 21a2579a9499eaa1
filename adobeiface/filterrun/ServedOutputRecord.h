#pragma once

#include "adobeiface/filterrun/ByteBuffer.h"
#include "adobeiface/filterrun/PlaneFormats.h"
#include "adobeiface/filterrun/RunDocument.h"
#include "datastorage/geometry/DataRect.h"
#include "datastorage/geometry/DataRegion.h"

#include <cstdint>
#include <vector>

// What the run's buffers know of the output pyramids' level 0 without storing into it: where it
// still holds the input's samples, and whether an output buffer comes back as it was served.
//
// The output is written by the stores and, through channel ports, by the plug-in only. While it
// began as the input's and no port has opened it, a pixel no store has written still holds the
// input's samples: the origin record tells, without looking at tiles the store thread may be
// replacing. A record of more rectangles than MaxStoredRects (outputs scattered over the image) is
// given up for the tiles. An output request over the input request just served, where the output
// still holds the input's samples, is served as a copy of the input; the copy is kept, with how it
// is known to be the output's still, so that bytes handed back unchanged are not stored again.
//
// Threads: the run's buffers', under their lock. It looks at the output's tiles only where its
// caller has no store under way.

namespace Vemar::DataStorage {
class TileDescriptor;
}

namespace Vemar::AdobeIFace::Stub {

class ServedOutputRecord
{
public:
    explicit ServedOutputRecord(RunDocument& document);

    // The input request just served, when the input buffer holds exactly level 0's samples over r
    // (rate 1, the whole rectangle inside the image); otherwise none.
    void inputServed(const DataStorage::DataRect& r, int32_t lo, int32_t hi);
    void noInputServed();
    // Whether the output request r of planes lo..hi is the input request just served.
    bool sameAsInputServed(const DataStorage::DataRect& r, int32_t lo, int32_t hi) const;

    // Whether the origin is still to be learnt, which learnOrigin() does with nothing being stored.
    bool originUnknown() const { return origin_ == Origin::Unknown; }
    void learnOrigin();
    // Something else (a channel port) reads or writes the output: from now on its tiles tell.
    void openedElsewhere();
    // A store of r is on its way.
    void markStored(const DataStorage::DataRect& r);
    // Whether the output still holds the input's samples over r, under the formats' entries.
    bool holdsInputOver(const DataStorage::DataRect& r, const PlaneFormats& formats);

    // Whether the next output served as the input keeps its copy: a plug-in that has changed its
    // last outputs is taken to change this one too and spared the copy, but now and then it is
    // kept again, in case the plug-in has gone over to handing bytes back as they were.
    bool keepsCopy() const;
    // Whether the plug-in is taken to change its outputs: their copies are spared but for the
    // looks now and then.
    bool sparesCopies() const { return changedOutputs_ >= WritesBeforeSkipping; }
    // An output served as the input (its size bytes at data): its copy kept, or spared.
    void servedAsInput(const uint8_t* data, std::size_t size);
    void copySpared();
    // Nothing of the output served is kept.
    void forgetServed();
    // Forgets the output served as the input and gives its copy back.
    void release();

    // How the output handed back is known to be unchanged: not at all, by the origin record, or
    // by the output's tiles (then only once no store under way covers it).
    enum class Check : uint8_t
    {
        None,
        Record,
        Tiles,
    };
    // For an output of size bytes.
    Check checkFor(DataStorage::ChannelType type, std::size_t size) const;
    // Whether the output r handed back in its size bytes at output is the copy served, over
    // pixels nobody changed meanwhile; forgets what was served.
    bool handedBackUnchanged(const DataStorage::DataRect& r, const uint8_t* output, std::size_t size,
        const PlaneFormats& formats, Check check);

    static constexpr int MaxStoredRects = 64;
    static constexpr int32_t WritesBeforeSkipping = 2;
    static constexpr int32_t SkipsBetweenLooks = 64;

private:
    enum class Origin : uint8_t
    {
        Unknown,
        Input,
        Elsewhere,
    };
    // Whether the output level holds the input level's very tiles under the formats' entries over
    // r; they are left in servedTiles_ (empty when not).
    bool outputHoldsInputTiles(const DataStorage::DataRect& r, const PlaneFormats& formats);
    // Whether the output level still holds over r the tiles served in servedOutput_ (then still
    // the input's: the input does not change during a run).
    bool outputStillHoldsServedTiles(const DataStorage::DataRect& r, const PlaneFormats& formats);
    bool storedOver(const DataStorage::DataRect& r) const;

    RunDocument& document_;
    Origin origin_ = Origin::Unknown;
    DataStorage::DataRegion stored_;
    struct ServedInput
    {
        bool valid = false;
        DataStorage::DataRect rect;
        int32_t lo = 0;
        int32_t hi = 0;
    };
    ServedInput servedInput_;
    std::vector<const DataStorage::TileDescriptor*> servedTiles_;
    std::vector<const DataStorage::TileDescriptor*> outputTiles_;
    std::vector<const DataStorage::TileDescriptor*> inputTiles_;
    // The output buffer as served from the input's tiles, how it is known to be the output's
    // still, and (known by the tiles) those tiles.
    ByteBuffer served_;
    Check check_ = Check::None;
    std::vector<const DataStorage::TileDescriptor*> servedOutput_;
    // Outputs served as the input and found changed when handed back, in a row; outputs served
    // that way without keeping the copy since the last one kept.
    int32_t changedOutputs_ = 0;
    int32_t skippedCopies_ = 0;
};

} // namespace Vemar::AdobeIFace::Stub
