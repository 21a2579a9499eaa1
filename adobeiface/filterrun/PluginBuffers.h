#pragma once

#include "adobeiface/filterrun/InputReadAhead.h"
#include "adobeiface/filterrun/OutputMemoryAhead.h"
#include "adobeiface/filterrun/RunDocument.h"
#include "adobeiface/interface/FilterRecord.h"
#include "datastorage/geometry/DataRect.h"
#include "datastorage/geometry/DataRegion.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

// The plug-in's input, output and mask buffers and the advance-state that fills them. Each
// advance-state first stores what the plug-in wrote into the previous output buffer, then serves
// the record's three requests: the planes lo..hi of a rectangle interleaved, in the plug-in's
// sample ranges, the input from the pyramid level its rate selects (nearest samples for a rate
// between levels), the part outside the image padded as asked; the output from level 0, unpadded;
// the mask's 8-bit samples.
//
// Every request comes from the plug-in: a plane range outside the plane list, an inverted
// rectangle, a buffer whose byte counts would not fit 32 bits and a rate of 0 or less are refused
// with a clear message and the result -50, and the refused request's data pointer is null. The
// buffers start zeroed for every request, so nothing stale reaches the plug-in or the document.
// A plane range that reaches the transparency entry (14) of a document with colour planes reads
// and writes that plane from the transparency pyramids, in the same interleaved buffer.

namespace Vemar::DataStorage {
class BandHelpers;
class TileDescriptor;
} // namespace Vemar::DataStorage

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

// The result of a request refused as malformed.
constexpr int32_t kAdvanceRefused = -50;

class PluginBuffers
{
public:
    explicit PluginBuffers(RunDocument& document);
    // Waits for the outputs still being stored.
    ~PluginBuffers();
    PluginBuffers(const PluginBuffers&) = delete;
    PluginBuffers& operator=(const PluginBuffers&) = delete;

    // 0; -1 when a request with padding -3 leaves the filter rectangle; kAdvanceRefused for a
    // malformed request. The requests after a failing one keep their record fields. The previous
    // output is stored on a thread of its own while the requests are served and the plug-in
    // works: whatever reads or writes the output pyramids settles first (a request over pixels
    // still being stored waits for them; channel ports settle through the broker). A store that
    // failed throws from the next call here or from settle.
    int32_t advanceState(FilterRecord& record);
    // Stores the pending output, if any, and waits until every output is stored.
    void writeBackOutput();
    // Waits until every output handed to the store thread is stored; throws what a store threw.
    void settle();
    // Something else (a channel port) is about to read or write the output pyramids: settles,
    // and from then on the output's tiles are looked at, not taken from the stores' record.
    void outputOpenedElsewhere();
    // The plug-in asks for nothing more: the input read ahead, if any, is dropped and the outputs
    // are stored.
    void endRun();
    bool outputPending() const { return pending_; }

private:
    int32_t serveInput(FilterRecord& record, const DataStorage::DataRect& f);
    int32_t serveOutput(FilterRecord& record, const DataStorage::DataRect& f);
    // The previous output, handed to the store thread unless it came back as it was served (or
    // kept in the tile row's gathering).
    void queueOutput();
    // The planes and layout of an output.
    struct GatherKey
    {
        int32_t lo = 0;
        int32_t hi = -1;
        int32_t rowBytes = 0;
        DataStorage::ChannelType type = 0;
        bool operator==(const GatherKey& o) const
        {
            return lo == o.lo && hi == o.hi && rowBytes == o.rowBytes && type == o.type;
        }
    };
    // Hands rect's bytes (bytes, left with a spare buffer) to the store thread: rows of key's
    // row bytes, or pieces one after the other (ending at the columns pieceEnds), each with rows
    // of its own width.
    void queueStore(const DataStorage::DataRect& rect, const GatherKey& key, ByteBuffer& bytes,
        const std::vector<int32_t>& pieceEnds = {});
    // The rectangle of the output's first level (the image's, else the transparency's), if any.
    std::optional<DataStorage::DataRect> outputBounds();
    // Whether the output request r goes into the tile row's gathering, with its place there.
    bool gatherOutput(const DataStorage::DataRect& r, const GatherKey& key, uint8_t*& out);
    // The place of r, a piece of whole tiles, in the tile row gathered across, which it opens
    // when it begins one there; null when r is no such piece or ends a tile row alone.
    uint8_t* pieceInGathering(const DataStorage::DataRect& r, const GatherKey& key);
    // Whether the output r just handed back (in output_) went into a tile row gathered across.
    bool gatherAcross(const DataStorage::DataRect& r, const GatherKey& key);
    // r, in its place in the gathering, is handed back: stored with the rest of the tile row.
    void gathered(const DataStorage::DataRect& r);
    // Makes the gathering's buffer size bytes long, from a spare store's buffer when it is short.
    void takeGatherBuffer(std::size_t size);
    // Hands the rows gathered so far to the store thread.
    void flushGathering();
    // Waits until no store under way covers a pixel of r; throws what a store threw.
    void waitForStoresOver(const DataStorage::DataRect& r);
    // Throws what a store threw, if any, without waiting.
    void settleFailures();
    // An output on its way into the output pyramids.
    struct Store
    {
        DataStorage::DataRect rect;
        DataStorage::ChannelType type = 0;
        int32_t rowBytes = 0;
        int32_t planeBytes = 0;
        std::vector<int32_t> pieceEnds;
        bool image = false;
        bool transparency = false;
        PlaneFormats formats;
        ByteBuffer bytes;
    };
    // On the store thread.
    void storeOutput(Store& store);
    // A store done whose buffer suits wanted bytes best, or a new one; the store threads' lock is
    // held.
    std::unique_ptr<Store> takeSpareStore(std::size_t wanted);
    // Whether the output pyramids' level 0 holds the input's very tiles (as the run begins);
    // starts the record of stored pixels when it does.
    bool outputStartsAsInput();
    // The record of the pixels stores have written since the output was the input: adds r, or
    // whether it meets r.
    void markStored(const DataStorage::DataRect& r);
    bool storedOver(const DataStorage::DataRect& r) const;
    // The output pyramids are written by the stores and, through channel ports, by the plug-in
    // only. While they began as the input's and no port has opened them, a pixel no store has
    // written still holds the input's samples: the record tells, without looking at tiles the
    // store thread may be replacing. A record of more rectangles than MaxStoredRects (outputs
    // scattered over the image) is given up for the tiles.
    enum class Origin : uint8_t
    {
        Unknown,
        Input,
        Elsewhere,
    };
    static constexpr int MaxStoredRects = 64;
    Origin outputOrigin_ = Origin::Unknown;
    DataStorage::DataRegion stored_;
    int32_t serveMask(FilterRecord& record, const DataStorage::DataRect& f);

    // The formats of the planes lo..hi, made once for the planes the plug-in keeps asking for.
    const PlaneFormats& formatsFor(int32_t lo, int32_t hi, DataStorage::ChannelType type);

    RunDocument& document_;
    struct FormatsKey
    {
        int32_t lo = -1;
        int32_t hi = -1;
        DataStorage::ChannelType type = 0;
        std::size_t planes = 0;
        bool operator==(const FormatsKey& o) const
        {
            return lo == o.lo && hi == o.hi && type == o.type && planes == o.planes;
        }
    };
    FormatsKey formatsKey_;
    PlaneFormats formats_;
    // The last input request, when input_ holds exactly level 0's samples over it (rate 1, the
    // whole rectangle inside the image): an output request for the same rectangle and planes whose
    // tiles are still the input's takes a copy of input_ instead of reading them again.
    struct ServedInput
    {
        bool valid = false;
        DataStorage::DataRect rect;
        int32_t lo = 0;
        int32_t hi = 0;
    };
    ServedInput servedInput_;
    // Whether the output level holds the input level's very tiles under the formats' entries over
    // r; they are left in servedTiles_ (empty when not).
    bool outputHoldsInputTiles(const DataStorage::DataRect& r, const PlaneFormats& formats);
    // Whether the output level still holds over r the tiles served in servedOutput_ (then still
    // the input's: the input does not change during a run).
    bool outputStillHoldsServedTiles(const DataStorage::DataRect& r, const PlaneFormats& formats);
    std::vector<const DataStorage::TileDescriptor*> servedTiles_;
    std::vector<const DataStorage::TileDescriptor*> outputTiles_;
    std::vector<const DataStorage::TileDescriptor*> inputTiles_;
    // The output buffer as served from the input's tiles, how it is known to be the output's
    // still, and (known by the tiles) those tiles.
    enum class ServedCheck : uint8_t
    {
        None,
        Record,
        Tiles,
    };
    ByteBuffer served_;
    ServedCheck servedCheck_ = ServedCheck::None;
    std::vector<const DataStorage::TileDescriptor*> servedOutput_;
    // Outputs served that way and found changed at their write-back, in a row; output requests
    // served that way without keeping the copy since the last one kept.
    static constexpr int32_t WritesBeforeSkipping = 2;
    static constexpr int32_t SkipsBetweenLooks = 64;
    int32_t changedOutputs_ = 0;
    int32_t skippedCopies_ = 0;
    ByteBuffer input_;
    ByteBuffer output_;
    ByteBuffer mask_;
    ByteBuffer staging_;
    bool pending_ = false;
    // The plug-in's probable next input, read while it works on this one.
    InputReadAhead readAhead_;
    // The output's tile memory made present ahead of the stores, from the first store on (used
    // by the store thread).
    std::unique_ptr<OutputMemoryAhead> outputAhead_;
    // Under the store thread's lock: the rectangles of the stores under way, oldest first, their
    // bytes, and stores done (with their buffers), for the next outputs.
    static constexpr std::size_t MaxStores = 16;
    static constexpr std::size_t MaxStoringBytes = std::size_t(1) << 20;
    std::deque<DataStorage::DataRect> storing_;
    std::size_t storingBytes_ = 0;
    std::vector<std::unique_ptr<Store>> spareStores_;
    // A plug-in that hands back its output in bands of a tile row (each shorter than a tile)
    // finds each band's buffer right below the last one in one buffer of the tile row; the tile
    // row is stored once it is complete, as whole tiles: nothing is copied into a tile before it
    // is overwritten, and each tile is taken once, not once a band. Rows handed back are stored
    // before anything reads or writes the output over them (settle, a request over them).
    struct Gathering
    {
        bool open = false;
        // Gathered across: pieces of whole tiles of one tile row, left to right (a plug-in that
        // works tile by tile), instead of bands from the top down. Each piece's bytes lie
        // together, rows of the piece's own width, so that its buffer is its place here; the
        // pieces handed back and not stored yet end at the columns pieceEnds.
        bool across = false;
        std::vector<int32_t> pieceEnds;
        // Bands: the key of each band. Across: that of a piece a whole tile wide.
        GatherKey key;
        // What was handed back so far; the row (bands) or column (across) bytes[0] stands for;
        // where the tile row ends: its bottom (bands) or right edge (across).
        DataStorage::DataRect rect;
        int32_t origin = 0;
        int32_t end = 0;
        ByteBuffer bytes;
        // Where r's bytes begin in bytes, and how many they are.
        std::size_t offsetOf(const DataStorage::DataRect& r) const;
        std::size_t sizeOf(const DataStorage::DataRect& r) const;
    };
    static constexpr int32_t GatherMinWidth = 256;
    Gathering gather_;
    // Whether the output buffer served last lies in the gathering.
    bool outInGathering_ = false;
    // Last, so that it ends (storing what is queued) before what its stores use.
    std::unique_ptr<DataStorage::BandHelpers> storer_;
    DataStorage::DataRect outRect_;
    int32_t outLo_ = 0;
    int32_t outHi_ = 0;
    int32_t outRowBytes_ = 0;
    int32_t outColumnBytes_ = 0;
    int32_t outPlaneBytes_ = 0;
};

} // namespace Vemar::AdobeIFace::Stub
