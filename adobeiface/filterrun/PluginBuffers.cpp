#include "adobeiface/filterrun/PluginBuffers.h"

#include "adobeiface/filterrun/FilterRecordGeometry.h"
#include "adobeiface/filterrun/RequestGeometry.h"
#include "adobeiface/samples/HostSamples.h"
#include "datastorage/channels/PixelPlane.h"
#include "datastorage/resampling/ChannelResampling.h"
#include "datastorage/tiles/TileDescriptor.h"
#include "datastorage/transfers/BandHelpers.h"
#include "datastorage/transfers/LevelBufferTransfers.h"
#include "datastorage/transfers/PlaneBufferTransfers.h"

#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <cstring>

namespace Vemar::AdobeIFace::Stub {

using namespace DataStorage;

namespace {

// Where the record describes one of the plug-in's buffers (the mask has no column or plane
// bytes), and the buffer's name in the log.
struct BufferFields
{
    const char* name;
    void* FilterRecord::*data;
    int32_t FilterRecord::*rowBytes;
    int32_t FilterRecord::*columnBytes;
    int32_t FilterRecord::*planeBytes;
};

const BufferFields kInputFields{"input", &FilterRecord::inData, &FilterRecord::inRowBytes, &FilterRecord::inColumnBytes,
    &FilterRecord::inPlaneBytes};
const BufferFields kOutputFields{"output", &FilterRecord::outData, &FilterRecord::outRowBytes,
    &FilterRecord::outColumnBytes, &FilterRecord::outPlaneBytes};
const BufferFields kMaskFields{"mask", &FilterRecord::maskData, &FilterRecord::maskRowBytes, nullptr, nullptr};

// The buffer answered with nothing: no data, no byte counts.
void clearBuffer(FilterRecord& record, const BufferFields& fields)
{
    record.*fields.data = nullptr;
    record.*fields.rowBytes = 0;
    if (fields.columnBytes != nullptr)
        record.*fields.columnBytes = 0;
    if (fields.planeBytes != nullptr)
        record.*fields.planeBytes = 0;
}

// A malformed request: said in the log and answered with nothing.
int32_t refuseRequest(FilterRecord& record, const BufferFields& fields, const char* why)
{
    qCritical("AdvanceState: %s request refused: %s\n", fields.name, why);
    clearBuffer(record, fields);
    return kAdvanceRefused;
}

bool isEmptyRequest(const DataRect& r)
{
    return r.left == r.right && r.top == r.bottom;
}

PlaneFormats makeFormats(const RunDocument& document, int32_t lo, int32_t hi, ChannelType type)
{
    PlaneFormats f;
    f.image.clear();
    f.transparency.clear();
    for (int32_t p = lo; p <= hi; ++p) {
        const ChannelId id = document.planes[std::size_t(p)];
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

// Whether reading the request fills every byte of the buffer: the image covers the whole request
// and every entry's channel is there to be read (a missing Alpha reads as opaque; a missing
// transparency pyramid leaves its entries unread).
bool fillsEveryByte(const DataRect& r, const DataRect& v, const PlaneFormats& formats, DataPyramid& image,
    DataPyramid& transparency, int32_t level)
{
    if (!(v == r))
        return false;
    auto held = [&](DataPyramid& pyramid, const PixelFormat& format) {
        if (pyramid.levelCount() <= level)
            return false;
        const PyramidLevel& source = pyramid.level(level);
        for (int32_t i = 0; i < format.count(); ++i) {
            const ChannelId id = format.entry(i).id;
            if (id != ChannelId_None && id != ChannelId_Alpha && !source.hasChannel(id))
                return false;
        }
        return true;
    };
    return (!formats.useImage || held(image, formats.image))
        && (!formats.useTransparency || held(transparency, formats.transparency));
}

// The tiles under every entry of the format over r (r inside the level), entry by entry; false
// when the level lacks an entry's channel.
bool collectTiles(
    PyramidLevel& level, const PixelFormat& format, const DataRect& r, std::vector<const TileDescriptor*>& tiles)
{
    tiles.clear();
    if (r.isEmpty())
        return false;
    for (int32_t i = 0; i < format.count(); ++i) {
        const ChannelId id = format.entry(i).id;
        if (id == ChannelId_None)
            continue;
        if (!level.hasChannel(id))
            return false;
        const DataChannel* channel = level.channel(r, id);
        if (channel == nullptr || !(channel->bounds().intersected(r) == r))
            return false;
        const int32_t side = DataChannel::TileSide;
        for (int32_t ty = r.top / side; ty <= (r.bottom - 1) / side; ++ty)
            for (int32_t tx = r.left / side; tx <= (r.right - 1) / side; ++tx)
                tiles.push_back(channel->tileDescriptor(channel->tileIndex(tx, ty)));
    }
    return true;
}

// Sizes the buffer for a request; its bytes start at zero unless the read is known to overwrite
// them all, so nothing of an earlier request ever reaches the plug-in.
void prepareBuffer(ByteBuffer& buffer, int32_t total, bool overwritten)
{
    if (overwritten)
        buffer.resize(std::size_t(total));
    else
        buffer.assign(std::size_t(total), 0);
}

// The request's byte counts; false when they do not fit the record's 32-bit fields.
struct Layout
{
    int32_t planeBytes = 0;
    int32_t columnBytes = 0;
    int32_t rowBytes = 0;
    int32_t total = 0;
};

bool layoutFor(const DataRect& r, int32_t planes, int32_t elementSize, Layout& layout)
{
    const int64_t column = int64_t(planes) * elementSize;
    const int64_t row = r.width() * column;
    const int64_t total = row * r.height();
    if (row > INT32_MAX || total > INT32_MAX)
        return false;
    layout = {elementSize, int32_t(column), int32_t(row), int32_t(total)};
    return true;
}

// Why an input or output request of planes lo..hi over r cannot be served, or null with the
// buffer's layout filled in.
const char* planeRequestProblem(const DataRect& r, int32_t lo, int32_t hi, const RunDocument& document, Layout& layout)
{
    if (r.left > r.right || r.top > r.bottom)
        return "inverted rectangle";
    if (lo < 0 || hi < lo || hi >= int32_t(document.planes.size()))
        return "planes outside the document's plane list";
    const int32_t elementSize = channelTypeElementSize(document.elementType());
    if (elementSize == 0 || !layoutFor(r, hi - lo + 1, elementSize, layout))
        return "the buffer does not fit 32-bit byte counts";
    return nullptr;
}

// Pieces of tile memory the output could take at most: every tile of level 0 of the output
// pyramids, each channel in its own.
std::size_t outputPieces(RunDocument& document)
{
    std::size_t pieces = 0;
    for (DataPyramid* pyramid : {&document.outputPyramid, &document.outputTransparency}) {
        if (pyramid->levelCount() == 0)
            continue;
        const PyramidLevel& level = pyramid->level(0);
        const auto tiles = std::size_t(level.tileCount());
        for (ChannelId id : level.channelSet(ChannelKind_Color | ChannelKind_Special | ChannelKind_User))
            pieces += OutputMemoryAhead::piecesFor(tiles, channelTypeElementSize(level.channelType(id)));
    }
    return pieces;
}

// Nearest samples of rectangle b of a level into the buffer at v's size (residual rate other
// than 1), through a plane of the entries the level holds.
void readResampled(
    PyramidLevel& level, const DataRect& b, const DataRect& v, uint8_t* base, int32_t pitch, const PixelFormat& format)
{
    PixelFormat held;
    held.clear();
    for (int32_t i = 0; i < format.count(); ++i) {
        const ChannelEntry& entry = format.entry(i);
        if (entry.id != ChannelId_None && level.hasChannel(entry.id))
            held.append(entry.id, entry.type);
    }
    held.reindex();
    if (held.count() == 0)
        return;
    const DataRect target(0, 0, int32_t(v.width()), int32_t(v.height()));
    PixelPlane plane(held, QSize(target.right, target.bottom), nullptr);
    for (int32_t i = 0; i < held.count(); ++i) {
        const ChannelId id = held.entry(i).id;
        const DataChannel* source = level.channel(b, id);
        if (source != nullptr)
            scaleChannelNearest(*plane.channelForOverwrite(id), *source, target, b);
    }
    ReadPlaneRect(plane, target, base, pitch, format);
}

// Where a request of the input or the mask meets its source. With padding "error on bounds" a
// request that leaves the filter rectangle is outside (compared in level-0 coordinates, where the
// filter rectangle lies: the request at the rate). Otherwise A, the request at the sampling rate of
// the source level, cut to the source gives B, and B back at the request's scale, cut to the
// request, gives V, the visible rectangle. Returns what is wrong, or null.
struct VisiblePart
{
    bool outside = false;
    DataRect b;
    DataRect v;
};

const char* visiblePart(const DataRect& request, int16_t padding, const DataRect& filterRect, double rate,
    double sampling, const DataRect& source, VisiblePart& part)
{
    constexpr const char* kBeyondRange = "rectangle beyond the number range at this rate";
    if (padding == kPaddingErrorOnBounds) {
        const auto whole = ScaledRect(request, rate);
        if (!whole)
            return kBeyondRange;
        if (!whole->liesWithin(filterRect)) {
            part.outside = true;
            return nullptr;
        }
    }
    const auto a = ScaledRect(request, sampling);
    if (!a)
        return kBeyondRange;
    part.b = a->intersected(source);
    if (!part.b.isEmpty()) {
        const auto back = ScaledRect(part.b, 1.0 / sampling);
        if (back)
            part.v = back->intersected(request);
    }
    return nullptr;
}

} // namespace

PluginBuffers::PluginBuffers(RunDocument& document)
    : document_(document)
{ }

PluginBuffers::~PluginBuffers()
{
    // The store thread stores what is queued as it ends; a failure has nobody to go to.
    storer_.reset();
}

void PluginBuffers::settleFailures()
{
    if (!storer_)
        return;
    auto lock = storer_->lock();
    storer_->waitUntil(lock, [] { return true; });
}

const PlaneFormats& PluginBuffers::formatsFor(int32_t lo, int32_t hi, ChannelType type)
{
    FormatsKey key{lo, hi, type, document_.planes.size()};
    if (!(key == formatsKey_)) {
        formats_ = makeFormats(document_, lo, hi, type);
        formatsKey_ = key;
    }
    return formats_;
}

bool PluginBuffers::outputHoldsInputTiles(const DataRect& r, const PlaneFormats& formats)
{
    servedTiles_.clear();
    auto same = [&](DataPyramid& output, DataPyramid& input, const PixelFormat& format) {
        if (output.levelCount() == 0 || input.levelCount() == 0
            || !(output.level(0).bounds() == input.level(0).bounds()))
            return false;
        for (int32_t i = 0; i < format.count(); ++i) {
            const ChannelId id = format.entry(i).id;
            if (id != ChannelId_None && output.level(0).channelType(id) != input.level(0).channelType(id))
                return false;
        }
        if (!collectTiles(output.level(0), format, r, outputTiles_)
            || !collectTiles(input.level(0), format, r, inputTiles_) || outputTiles_ != inputTiles_)
            return false;
        servedTiles_.insert(servedTiles_.end(), outputTiles_.begin(), outputTiles_.end());
        return true;
    };
    const bool held = (!formats.useImage || same(document_.outputPyramid, document_.inputPyramid, formats.image))
        && (!formats.useTransparency
            || same(document_.outputTransparency, document_.inputTransparency, formats.transparency));
    if (!held)
        servedTiles_.clear();
    return held;
}

bool PluginBuffers::outputStartsAsInput()
{
    // Looked at once, with nothing being stored: from then on every store is in the record.
    settle();
    auto same = [](DataPyramid& output, DataPyramid& input) {
        if (output.levelCount() == 0 || input.levelCount() == 0)
            return output.levelCount() == input.levelCount();
        PyramidLevel& out = output.level(0);
        PyramidLevel& in = input.level(0);
        if (!(out.bounds() == in.bounds()))
            return false;
        constexpr int32_t kinds = ChannelKind_Color | ChannelKind_Special | ChannelKind_User;
        const ChannelSet ids = in.channelSet(kinds);
        if (!(ids == out.channelSet(kinds)))
            return false;
        for (ChannelId id : ids) {
            const DataChannel* a = out.channel(id);
            const DataChannel* b = in.channel(id);
            if (a == nullptr || b == nullptr || !a->sameTiles(*b))
                return false;
        }
        return true;
    };
    if (!same(document_.outputPyramid, document_.inputPyramid)
        || !same(document_.outputTransparency, document_.inputTransparency))
        return false;
    if (document_.outputPyramid.levelCount() == 0 && document_.outputTransparency.levelCount() == 0)
        return false;
    stored_.clear();
    return true;
}

void PluginBuffers::markStored(const DataRect& r)
{
    if (outputOrigin_ != Origin::Input)
        return;
    stored_.add(r);
    // A record this scattered costs more to keep than looking at the tiles.
    if (stored_.count() > MaxStoredRects)
        outputOrigin_ = Origin::Elsewhere;
}

bool PluginBuffers::storedOver(const DataRect& r) const
{
    for (int i = 0; i < stored_.count(); ++i)
        if (!stored_.rect(i).intersected(r).isEmpty())
            return true;
    return false;
}

void PluginBuffers::outputOpenedElsewhere()
{
    settle();
    outputOrigin_ = Origin::Elsewhere;
}

bool PluginBuffers::outputStillHoldsServedTiles(const DataRect& r, const PlaneFormats& formats)
{
    std::size_t at = 0;
    auto same = [&](DataPyramid& output, const PixelFormat& format) {
        if (output.levelCount() == 0 || !collectTiles(output.level(0), format, r, outputTiles_)
            || servedOutput_.size() - at < outputTiles_.size())
            return false;
        const bool equal
            = std::equal(outputTiles_.begin(), outputTiles_.end(), servedOutput_.begin() + std::ptrdiff_t(at));
        at += outputTiles_.size();
        return equal;
    };
    return (!formats.useImage || same(document_.outputPyramid, formats.image))
        && (!formats.useTransparency || same(document_.outputTransparency, formats.transparency))
        && at == servedOutput_.size();
}

int32_t PluginBuffers::advanceState(FilterRecord& record)
{
    // The previous output goes to the store thread; a store that failed meanwhile fails here.
    queueOutput();
    settleFailures();
    const DataRect f = VRect_To_DataRect(FilterRecordGeometry::filterRect(record));
    int32_t result = serveInput(record, f);
    if (result == 0)
        result = serveOutput(record, f);
    if (result == 0)
        return serveMask(record, f);
    // The record may keep pointing at the output buffer just handed over: it is stored before
    // the plug-in goes on, so that nothing it does with it meets a store under way.
    settle();
    return result;
}

int32_t PluginBuffers::serveInput(FilterRecord& record, const DataRect& f)
{
    const DataRect r = VRect_To_DataRect(FilterRecordGeometry::inRect(record));
    auto clear = [&] { clearBuffer(record, kInputFields); };
    auto refuse = [&](const char* why) { return refuseRequest(record, kInputFields, why); };
    servedInput_.valid = false;
    if (isEmptyRequest(r)) {
        clear();
        return 0;
    }
    const int32_t lo = record.inLoPlane;
    const int32_t hi = record.inHiPlane;
    Layout layout;
    if (const char* why = planeRequestProblem(r, lo, hi, document_, layout))
        return refuse(why);
    const ChannelType e = document_.elementType();
    const double rate = double(record.inputRate) / 65536.0;
    if (!(rate > 0.0))
        return refuse("sampling rate of 0 or less");

    const PlaneFormats& formats = formatsFor(lo, hi, e);
    DataPyramid& image = document_.inputPyramid;
    DataPyramid& transparency = document_.inputTransparency;
    DataPyramid& reference = formats.useImage ? image : transparency;
    if (reference.levelCount() == 0)
        return refuse("the document has no pixels for these planes");
    int32_t level = 0;
    double residual = 1.0;
    if (rate != 1.0) {
        double scale = 1.0 / rate;
        level = reference.levelForScale(scale);
        residual = 1.0 / scale;
    }
    VisiblePart part;
    if (const char* why = visiblePart(r, record.inputPadding, f, rate, residual, reference.level(level).bounds(), part))
        return refuse(why);
    if (part.outside)
        return -1;
    const DataRect b = part.b;
    const DataRect v = part.v;

    const bool overwritten = fillsEveryByte(r, v, formats, image, transparency, level);
    const bool convert = e == ChannelType_u16;
    // Level 0's bytes as they are, image planes only: what may have been read ahead.
    const bool plain
        = overwritten && level == 0 && residual == 1.0 && !convert && formats.useImage && !formats.useTransparency;
    const InputReadAhead::Request request{r, lo, hi, layout.rowBytes};
    bool readAhead = false;
    if (plain)
        readAhead = readAhead_.take(request, input_);
    else
        readAhead_.drop();
    if (!readAhead)
        prepareBuffer(input_, layout.total, overwritten);
    if (!v.isEmpty() && !readAhead) {
        if (convert)
            prepareBuffer(staging_, layout.total, overwritten);
        uint8_t* target = convert ? staging_.data() : input_.data();
        uint8_t* base
            = target + int64_t(v.top - r.top) * layout.rowBytes + int64_t(v.left - r.left) * layout.columnBytes;
        auto readFrom = [&](DataPyramid& pyramid, const PixelFormat& format) {
            if (pyramid.levelCount() <= level)
                return;
            PyramidLevel& source = pyramid.level(level);
            if (residual == 1.0)
                ReadLevelRect(source, b, base, layout.rowBytes, format);
            else
                readResampled(source, b, v, base, layout.rowBytes, format);
        };
        if (formats.useImage)
            readFrom(image, formats.image);
        if (formats.useTransparency)
            readFrom(transparency, formats.transparency);
        if (convert)
            ConvertToHostSamples(input_.data(), staging_.data(), e, e, layout.total / layout.planeBytes);
    }
    FillPadding(input_.data(), r, v, record.inputPadding, layout.columnBytes, layout.rowBytes);
    if (overwritten && level == 0 && residual == 1.0)
        servedInput_ = {true, r, lo, hi};
    if (plain)
        readAhead_.readNext(image.level(0), request, f, formats.image, input_.size());
    record.inRowBytes = layout.rowBytes;
    record.inColumnBytes = layout.columnBytes;
    record.inPlaneBytes = layout.planeBytes;
    record.inData = input_.data();
    return 0;
}

int32_t PluginBuffers::serveOutput(FilterRecord& record, const DataRect& f)
{
    const DataRect r = VRect_To_DataRect(FilterRecordGeometry::outRect(record));
    auto clear = [&] { clearBuffer(record, kOutputFields); };
    auto refuse = [&](const char* why) { return refuseRequest(record, kOutputFields, why); };
    if (isEmptyRequest(r)) {
        clear();
        return 0;
    }
    const int32_t lo = record.outLoPlane;
    const int32_t hi = record.outHiPlane;
    Layout layout;
    if (const char* why = planeRequestProblem(r, lo, hi, document_, layout))
        return refuse(why);
    const ChannelType e = document_.elementType();
    if (record.outputPadding == kPaddingErrorOnBounds && !r.liesWithin(f))
        return -1;

    const PlaneFormats& formats = formatsFor(lo, hi, e);
    DataPyramid& image = document_.outputPyramid;
    DataPyramid& transparency = document_.outputTransparency;
    DataPyramid& reference = formats.useImage ? image : transparency;
    if (reference.levelCount() == 0)
        return refuse("the document has no pixels for these planes");
    const DataRect v = r.intersected(reference.level(0).bounds());
    // Earlier outputs over these pixels are stored first; stores of other pixels (even of the
    // same tiles) change nothing the buffer holds.
    waitForStoresOver(r);

    const bool overwritten = fillsEveryByte(r, v, formats, image, transparency, 0);
    // A copy of the buffer is kept with the tiles it came from: a plug-in that hands these bytes
    // back unchanged leaves the output as it is, with nothing to store. A plug-in that has changed
    // its last outputs is taken to change this one too and spared the copy, but now and then it
    // is kept again, in case the plug-in has gone over to handing bytes back as they were.
    const bool keepCopy = changedOutputs_ < WritesBeforeSkipping || skippedCopies_ + 1 >= SkipsBetweenLooks;
    // The buffer: a band of a tile row below the last one handed back lies in the tile row's
    // gathering, anything else in a buffer of its own.
    const GatherKey key{lo, hi, layout.rowBytes, e};
    uint8_t* out = nullptr;
    outInGathering_ = !keepCopy && overwritten && gatherOutput(r, key, out);
    if (!outInGathering_) {
        prepareBuffer(output_, layout.total, overwritten);
        out = output_.data();
    }
    // Where the output still holds the input's tiles (nothing written there yet), the samples are
    // the ones just served as input.
    servedOutput_.clear();
    servedCheck_ = ServedCheck::None;
    bool asInput = overwritten && servedInput_.valid && servedInput_.rect == r && servedInput_.lo == lo
        && servedInput_.hi == hi && input_.size() == std::size_t(layout.total);
    if (asInput) {
        if (outputOrigin_ == Origin::Unknown)
            outputOrigin_ = outputStartsAsInput() ? Origin::Input : Origin::Elsewhere;
        // The stores' own record tells, without touching the output the store thread is writing:
        // pixels no store has written still hold the input's samples, whatever tiles they lie in
        // now. Otherwise the tiles themselves are compared.
        if (outputOrigin_ == Origin::Input)
            asInput = !storedOver(r);
        else
            asInput = outputHoldsInputTiles(r, formats) && !servedTiles_.empty();
    }
    if (asInput) {
        std::memcpy(out, input_.data(), std::size_t(layout.total));
        if (keepCopy) {
            served_ = output_;
            if (outputOrigin_ == Origin::Input)
                servedCheck_ = ServedCheck::Record;
            else {
                servedCheck_ = ServedCheck::Tiles;
                servedOutput_ = servedTiles_;
            }
            skippedCopies_ = 0;
        } else {
            ++skippedCopies_;
        }
    } else if (!v.isEmpty()) {
        const bool convert = e == ChannelType_u16;
        if (convert)
            prepareBuffer(staging_, layout.total, overwritten);
        uint8_t* target = convert ? staging_.data() : out;
        uint8_t* base
            = target + int64_t(v.top - r.top) * layout.rowBytes + int64_t(v.left - r.left) * layout.columnBytes;
        if (formats.useImage)
            ReadLevelRect(image.level(0), v, base, layout.rowBytes, formats.image);
        if (formats.useTransparency && transparency.levelCount() > 0)
            ReadLevelRect(transparency.level(0), v, base, layout.rowBytes, formats.transparency);
        if (convert)
            ConvertToHostSamples(out, staging_.data(), e, e, layout.total / layout.planeBytes);
    }
    record.outRowBytes = layout.rowBytes;
    record.outColumnBytes = layout.columnBytes;
    record.outPlaneBytes = layout.planeBytes;
    record.outData = out;
    outRect_ = r;
    outLo_ = lo;
    outHi_ = hi;
    outRowBytes_ = layout.rowBytes;
    outColumnBytes_ = layout.columnBytes;
    outPlaneBytes_ = layout.planeBytes;
    pending_ = true;
    return 0;
}

std::optional<DataRect> PluginBuffers::outputBounds()
{
    DataPyramid& reference
        = document_.outputPyramid.levelCount() > 0 ? document_.outputPyramid : document_.outputTransparency;
    if (reference.levelCount() == 0)
        return std::nullopt;
    return reference.level(0).bounds();
}

bool PluginBuffers::gatherOutput(const DataRect& r, const GatherKey& key, uint8_t*& out)
{
    if (uint8_t* place = pieceInGathering(r, key)) {
        out = place;
        return true;
    }
    if (gather_.open && !gather_.across) {
        const bool continues = key == gather_.key && r.left == gather_.rect.left && r.right == gather_.rect.right
            && r.top == gather_.rect.bottom && r.bottom <= gather_.end;
        if (continues) {
            out = gather_.bytes.data() + gather_.offsetOf(r);
            return true;
        }
        flushGathering();
    }
    // A band that begins a tile row and ends inside it, wide enough to be worth the wait.
    const std::optional<DataRect> bounds = outputBounds();
    if (!bounds)
        return false;
    const int32_t height = bounds->bottom;
    const int32_t rowEnd = std::min(r.top + DataChannel::TileSide, height);
    if (r.top % DataChannel::TileSide != 0 || r.bottom >= rowEnd || r.width() < GatherMinWidth)
        return false;
    // A tile row gathered across ends here (anything over its pixels has flushed it already).
    flushGathering();
    gather_.open = true;
    gather_.across = false;
    gather_.key = key;
    gather_.origin = r.top;
    gather_.end = rowEnd;
    gather_.rect = DataRect(r.left, r.top, r.right, r.top);
    takeGatherBuffer(std::size_t(key.rowBytes) * std::size_t(rowEnd - r.top));
    out = gather_.bytes.data();
    return true;
}

void PluginBuffers::takeGatherBuffer(std::size_t size)
{
    if (gather_.bytes.capacity() < size && storer_) {
        // A tile row's buffer from a store done, rather than new memory.
        auto lock = storer_->lock();
        std::unique_ptr<Store> spare = takeSpareStore(size);
        gather_.bytes.swap(spare->bytes);
        spareStores_.push_back(std::move(spare));
    }
    gather_.bytes.resize(size);
}

int32_t PluginBuffers::serveMask(FilterRecord& record, const DataRect& f)
{
    const DataRect m = VRect_To_DataRect(FilterRecordGeometry::maskRect(record));
    auto clear = [&] { clearBuffer(record, kMaskFields); };
    auto refuse = [&](const char* why) { return refuseRequest(record, kMaskFields, why); };
    if (isEmptyRequest(m) || !document_.info.hasMask || document_.maskPyramid.levelCount() == 0) {
        clear();
        return 0;
    }
    if (m.left > m.right || m.top > m.bottom)
        return refuse("inverted rectangle");
    Layout layout;
    if (!layoutFor(m, 1, 1, layout))
        return refuse("the buffer does not fit 32-bit byte counts");
    const double rate = double(record.maskRate) / 65536.0;
    if (!(rate > 0.0))
        return refuse("sampling rate of 0 or less");

    // The weight: the mask's channel 13 where it lines up with the filter rectangle, else its
    // samples moved into a channel of the filter rectangle's size. The plug-in reads 8-bit samples.
    PyramidLevel& maskLevel = document_.maskPyramid.level(0);
    const DataChannel* maskChannel = maskLevel.channel(ChannelId_Alpha);
    if (maskChannel == nullptr)
        return refuse("the document's mask has no samples");
    const HostDocumentInfo& info = document_.info;
    const QPoint p = document_.maskOnly() ? info.transparencyOrigin : info.documentOrigin;
    DataChannel weight;
    if (f == maskLevel.bounds() && info.documentOrigin == p) {
        weight = *maskChannel;
    } else {
        if (f.isEmpty())
            return refuse("empty filter rectangle");
        weight = DataChannel(QSize(int32_t(f.width()), int32_t(f.height())), maskChannel->channelType());
        const DataRect moved = maskLevel.bounds();
        const DataRect r1(moved.left + info.maskOrigin.x(), moved.top + info.maskOrigin.y(),
            moved.right + info.maskOrigin.x(), moved.bottom + info.maskOrigin.y());
        const DataRect i = r1.intersected(DataRect(f.left + p.x(), f.top + p.y(), f.right + p.x(), f.bottom + p.y()));
        if (!i.isEmpty()) {
            const DataRect from(i.left - info.maskOrigin.x(), i.top - info.maskOrigin.y(),
                i.right - info.maskOrigin.x(), i.bottom - info.maskOrigin.y());
            weight.copyRect(*maskChannel, from, QPoint(i.left - p.x(), i.top - p.y()));
        }
    }
    if (weight.channelType() != ChannelType_u8)
        weight = DataChannel(weight, ChannelType_u8);

    VisiblePart part;
    if (const char* why = visiblePart(m, record.maskPadding, f, rate, rate, weight.bounds(), part))
        return refuse(why);
    if (part.outside)
        return -1;
    const DataRect b = part.b;
    const DataRect v = part.v;
    mask_.assign(std::size_t(layout.total), 0);
    if (!v.isEmpty()) {
        uint8_t* base = mask_.data() + int64_t(v.top - m.top) * layout.rowBytes + (v.left - m.left);
        if (rate == 1.0) {
            weight.readRect(b, base, layout.rowBytes);
        } else {
            DataChannel sampled(QSize(int32_t(v.width()), int32_t(v.height())), ChannelType_u8);
            scaleChannelNearest(sampled, weight, sampled.bounds(), b);
            sampled.readRect(sampled.bounds(), base, layout.rowBytes);
        }
    }
    FillPadding(mask_.data(), m, v, record.maskPadding, 1, layout.rowBytes);
    record.maskRowBytes = layout.rowBytes;
    record.maskData = mask_.data();
    return 0;
}

void PluginBuffers::endRun()
{
    readAhead_.drop();
    settle();
}

void PluginBuffers::writeBackOutput()
{
    queueOutput();
    settle();
    outputAhead_.reset();
}

void PluginBuffers::settle()
{
    flushGathering();
    if (!storer_)
        return;
    auto lock = storer_->lock();
    storer_->waitUntil(lock, [this] { return storing_.empty(); });
}

void PluginBuffers::waitForStoresOver(const DataRect& r)
{
    if (gather_.open && !gather_.rect.intersected(r).isEmpty())
        flushGathering();
    if (!storer_)
        return;
    auto lock = storer_->lock();
    storer_->waitUntil(lock, [&] {
        return std::none_of(
            storing_.begin(), storing_.end(), [&](const DataRect& s) { return !s.intersected(r).isEmpty(); });
    });
}

void PluginBuffers::queueOutput()
{
    if (!pending_)
        return;
    pending_ = false;
    if (outRect_.isEmpty())
        return;
    const ChannelType e = document_.elementType();
    const PlaneFormats& formats = formatsFor(outLo_, outHi_, e);
    if (outInGathering_) {
        outInGathering_ = false;
        if (formats.useTransparency && document_.outputTransparency.levelCount() > 0)
            document_.transparencyWritten = true;
        gathered(outRect_);
        return;
    }
    // Bytes handed back exactly as they were served, over pixels nobody changed meanwhile:
    // storing them would write what is there. Not for 16-bit samples, whose way back from the
    // plug-in's range is not the way there. Served by the stores' record, the pixels are unchanged
    // while the record is kept and no store has written them; served by the tiles, while the
    // output still holds those tiles (still the input's), once the stores of earlier outputs over
    // them are done.
    const bool compared = servedCheck_ != ServedCheck::None && e != ChannelType_u16 && served_.size() == output_.size();
    const bool byTiles = compared && servedCheck_ == ServedCheck::Tiles;
    if (byTiles)
        waitForStoresOver(outRect_);
    const bool unchanged = compared && std::memcmp(served_.data(), output_.data(), output_.size()) == 0
        && (byTiles ? outputStillHoldsServedTiles(outRect_, formats)
                    : outputOrigin_ == Origin::Input && !storedOver(outRect_));
    if (compared)
        changedOutputs_ = unchanged ? 0 : changedOutputs_ + 1;
    // A plug-in that keeps changing its outputs is looked at again only now and then: the copy's
    // memory is not kept for it meanwhile.
    if (changedOutputs_ >= WritesBeforeSkipping)
        ByteBuffer().swap(served_);
    servedOutput_.clear();
    servedCheck_ = ServedCheck::None;
    const bool image = formats.useImage && document_.outputPyramid.levelCount() > 0;
    const bool transparency = formats.useTransparency && document_.outputTransparency.levelCount() > 0;
    if (transparency)
        document_.transparencyWritten = true;
    if (unchanged || (!image && !transparency))
        return;
    if (gatherAcross(outRect_, {outLo_, outHi_, outRowBytes_, e}))
        return;
    markStored(outRect_);
    queueStore(outRect_, {outLo_, outHi_, outRowBytes_, e}, output_);
}

uint8_t* PluginBuffers::pieceInGathering(const DataRect& r, const GatherKey& key)
{
    const std::optional<DataRect> output = outputBounds();
    if (!output || r.isEmpty())
        return nullptr;
    const DataRect& bounds = *output;
    const int32_t side = DataChannel::TileSide;
    // Whole tiles of one tile row, from a tile's left edge, short of the row's right end.
    const bool piece = r.top % side == 0 && r.bottom == std::min(r.top + side, bounds.bottom) && r.left % side == 0
        && r.left >= bounds.left && r.right <= bounds.right && (r.right % side == 0 || r.right == bounds.right);
    if (!piece)
        return nullptr;
    const int32_t columnBytes = key.rowBytes / int32_t(r.width());
    const GatherKey pieceKey{key.lo, key.hi, columnBytes * side, key.type};
    const bool continues = gather_.open && gather_.across && r.top == gather_.rect.top
        && r.bottom == gather_.rect.bottom && r.left == gather_.rect.right && pieceKey == gather_.key;
    if (!continues) {
        flushGathering();
        if (r.right == bounds.right)
            return nullptr;
        gather_.open = true;
        gather_.across = true;
        gather_.key = pieceKey;
        gather_.origin = r.left;
        gather_.end = bounds.right;
        gather_.rect = DataRect(r.left, r.top, r.left, r.bottom);
        takeGatherBuffer(gather_.sizeOf(DataRect(r.left, r.top, bounds.right, r.bottom)));
    }
    return gather_.bytes.data() + gather_.offsetOf(r);
}

bool PluginBuffers::gatherAcross(const DataRect& r, const GatherKey& key)
{
    uint8_t* place = pieceInGathering(r, key);
    if (place == nullptr)
        return false;
    std::memcpy(place, output_.data(), gather_.sizeOf(r));
    gathered(r);
    return true;
}

void PluginBuffers::gathered(const DataRect& r)
{
    markStored(r);
    if (gather_.across) {
        gather_.rect.right = r.right;
        gather_.pieceEnds.push_back(r.right);
    } else {
        gather_.rect.bottom = r.bottom;
    }
    if ((gather_.across ? gather_.rect.right : gather_.rect.bottom) == gather_.end)
        flushGathering();
}

std::size_t PluginBuffers::Gathering::offsetOf(const DataRect& r) const
{
    if (!across)
        return std::size_t(r.top - origin) * std::size_t(key.rowBytes);
    return std::size_t(r.left - origin) * std::size_t(key.rowBytes / DataChannel::TileSide)
        * std::size_t(rect.height());
}

std::size_t PluginBuffers::Gathering::sizeOf(const DataRect& r) const
{
    if (!across)
        return std::size_t(r.height()) * std::size_t(key.rowBytes);
    return std::size_t(r.width()) * std::size_t(key.rowBytes / DataChannel::TileSide) * std::size_t(r.height());
}

void PluginBuffers::queueStore(
    const DataRect& rect, const GatherKey& key, ByteBuffer& bytes, const std::vector<int32_t>& pieceEnds)
{
    const PlaneFormats& formats = formatsFor(key.lo, key.hi, key.type);
    const bool image = formats.useImage && document_.outputPyramid.levelCount() > 0;
    const bool transparency = formats.useTransparency && document_.outputTransparency.levelCount() > 0;
    if (!storer_)
        storer_ = std::make_unique<BandHelpers>(1);
    auto lock = storer_->lock();
    // One thread stores, in the order the outputs come (the store of one output takes the
    // tiles and locks another would want at the same time); the backlog is bounded: outputs are
    // not kept (in new memory) without end when storing is slower.
    storer_->waitUntil(lock, [&] { return storing_.size() < MaxStores && storingBytes_ <= MaxStoringBytes; });
    // Stores done keep their buffers for the next outputs (likely as large as this one).
    Store* store = takeSpareStore(bytes.size()).release();
    store->rect = rect;
    store->type = key.type;
    store->rowBytes = key.rowBytes;
    store->planeBytes = channelTypeElementSize(key.type);
    store->pieceEnds.assign(pieceEnds.begin(), pieceEnds.end());
    store->image = image;
    store->transparency = transparency;
    store->formats = formats;
    store->bytes.swap(bytes);
    storing_.push_back(rect);
    storingBytes_ += store->bytes.size();
    storer_->run(
        lock, [this, store] { storeOutput(*store); },
        [this, store] {
            storing_.pop_front();
            storingBytes_ -= store->bytes.size();
            spareStores_.emplace_back(store);
        });
}

std::unique_ptr<PluginBuffers::Store> PluginBuffers::takeSpareStore(std::size_t wanted)
{
    // The smallest buffer that holds wanted bytes, else the largest: new memory is dear, and
    // buffers of bands and of whole tile rows take turns here.
    auto best = spareStores_.end();
    for (auto spare = spareStores_.begin(); spare != spareStores_.end(); ++spare) {
        const std::size_t capacity = (*spare)->bytes.capacity();
        if (best == spareStores_.end()) {
            best = spare;
            continue;
        }
        const std::size_t bestCapacity = (*best)->bytes.capacity();
        const bool fits = capacity >= wanted;
        const bool bestFits = bestCapacity >= wanted;
        if ((fits && (!bestFits || capacity < bestCapacity)) || (!fits && !bestFits && capacity > bestCapacity))
            best = spare;
    }
    if (best == spareStores_.end())
        return std::make_unique<Store>();
    std::unique_ptr<Store> taken = std::move(*best);
    spareStores_.erase(best);
    return taken;
}

void PluginBuffers::flushGathering()
{
    if (!gather_.open)
        return;
    if (!gather_.rect.isEmpty()) {
        const DataRect rect = gather_.rect;
        const std::size_t skip = gather_.offsetOf(rect);
        if (pending_ && outInGathering_) {
            // The plug-in still works on a part of the gathering: what was handed back before it
            // is stored from a copy, and the gathering goes on from that part.
            ByteBuffer part(gather_.bytes.begin() + std::ptrdiff_t(skip),
                gather_.bytes.begin() + std::ptrdiff_t(skip + gather_.sizeOf(rect)));
            queueStore(rect, gather_.key, part, gather_.pieceEnds);
            gather_.pieceEnds.clear();
            if (gather_.across)
                gather_.rect.left = gather_.rect.right;
            else
                gather_.rect.top = gather_.rect.bottom;
            return;
        }
        if (skip != 0)
            gather_.bytes.erase(gather_.bytes.begin(), gather_.bytes.begin() + std::ptrdiff_t(skip));
        queueStore(rect, gather_.key, gather_.bytes, gather_.pieceEnds);
    } else if (pending_ && outInGathering_) {
        return;
    }
    gather_.open = false;
    gather_.pieceEnds.clear();
}

void PluginBuffers::storeOutput(Store& store)
{
    const uint8_t* source = store.bytes.data();
    std::vector<uint8_t> staging;
    if (store.type == ChannelType_u16) {
        staging.resize(store.bytes.size());
        ConvertFromHostSamples(
            staging.data(), store.bytes.data(), store.type, store.type, int32_t(store.bytes.size()) / store.planeBytes);
        source = staging.data();
    }
    auto write = [&](PyramidLevel& level, const PixelFormat& format) {
        if (store.pieceEnds.empty())
            WriteLevelRect(level, store.rect, source, store.rowBytes, format);
        else
            WriteLevelPieces(level, store.rect, store.pieceEnds, source, format);
    };
    if (store.image)
        write(document_.outputPyramid.level(0), store.formats.image);
    if (store.transparency)
        write(document_.outputTransparency.level(0), store.formats.transparency);
    if (!outputAhead_)
        outputAhead_ = std::make_unique<OutputMemoryAhead>(outputPieces(document_), OutputMemoryAhead::usefulHelpers());
    outputAhead_->stored();
}

} // namespace Vemar::AdobeIFace::Stub
