#include "adobeiface/filterrun/PluginBuffers.h"

#include "adobeiface/filterrun/FilterRecordGeometry.h"
#include "adobeiface/filterrun/RequestGeometry.h"
#include "adobeiface/samples/HostSamples.h"
#include "datastorage/channels/PixelPlane.h"
#include "datastorage/resampling/ChannelResampling.h"
#include "datastorage/transfers/LevelBufferTransfers.h"
#include "datastorage/transfers/PlaneBufferTransfers.h"
#include "kernels/PlainCopy.h"

#include <QtGlobal>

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

// Why an input or output request of planes lo..hi over r, in samples of type e, cannot be served,
// or null with the buffer's layout filled in.
const char* planeRequestProblem(
    const DataRect& r, int32_t lo, int32_t hi, const RunDocument& document, ChannelType e, Layout& layout)
{
    if (r.left > r.right || r.top > r.bottom)
        return "inverted rectangle";
    if (lo < 0 || hi < lo || hi >= int32_t(document.planes.size()))
        return "planes outside the document's plane list";
    const int32_t elementSize = channelTypeElementSize(e);
    if (elementSize == 0 || !layoutFor(r, hi - lo + 1, elementSize, layout))
        return "the buffer does not fit 32-bit byte counts";
    return nullptr;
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

PluginBuffers::~PluginBuffers() = default;

int32_t PluginBuffers::advanceState(FilterRecord& record)
{
    const std::lock_guard<std::mutex> guard(mutex_);
    if (closed_)
        return kAdvanceAfterRun;
    // The previous output goes to the store thread; a store that failed meanwhile fails here.
    queueOutput();
    stores_.throwFailure();
    const DataRect f = VRect_To_DataRect(FilterRecordGeometry::filterRect(record));
    const ChannelType e = elementType();
    int32_t result = serveInput(record, f, e);
    if (result == 0)
        result = serveOutput(record, f, e);
    if (result == 0)
        return serveMask(record, f);
    // The record may keep pointing at the output buffer just handed over: it is stored before
    // the plug-in goes on, so that nothing it does with it meets a store under way.
    settleLocked();
    return result;
}

ChannelType PluginBuffers::elementType()
{
    if (!elementType_)
        elementType_ = document_.elementType();
    return *elementType_;
}

const ChannelSet& PluginBuffers::channelsOf(const PyramidLevel& level)
{
    for (const auto& [known, channels] : channelsOf_)
        if (known == &level)
            return channels;
    channelsOf_.emplace_back(&level, level.channelSet(ChannelKind_Color | ChannelKind_Special | ChannelKind_User));
    return channelsOf_.back().second;
}

bool PluginBuffers::fillsEveryByte(const DataRect& r, const DataRect& v, const PlaneFormats& formats,
    DataPyramid& image, DataPyramid& transparency, int32_t level)
{
    if (!(v == r))
        return false;
    auto held = [&](DataPyramid& pyramid, const PixelFormat& format) {
        if (pyramid.levelCount() <= level)
            return false;
        const ChannelSet& present = channelsOf(pyramid.level(level));
        for (int32_t i = 0; i < format.count(); ++i) {
            const ChannelId id = format.entry(i).id;
            if (id != ChannelId_None && id != ChannelId_Alpha && !present.contains(id))
                return false;
        }
        return true;
    };
    return (!formats.useImage || held(image, formats.image))
        && (!formats.useTransparency || held(transparency, formats.transparency));
}

void PluginBuffers::dropReadAheadAndSettle()
{
    const std::lock_guard<std::mutex> guard(mutex_);
    readAhead_.drop();
    settleLocked();
}

void PluginBuffers::closeRun()
{
    {
        // No port writes any more: the memory made present ahead of them and not taken goes back.
        const std::lock_guard<std::mutex> guard(portMutex_);
        portAhead_.reset();
    }
    const std::lock_guard<std::mutex> guard(mutex_);
    closed_ = true;
}

void PluginBuffers::finishStores()
{
    const std::lock_guard<std::mutex> guard(mutex_);
    readAhead_.drop();
    settleLocked();
    stores_.finish();
}

void PluginBuffers::portWriting()
{
    const std::lock_guard<std::mutex> guard(portMutex_);
    // Made before the first write, whose pieces count against the output's.
    if (!portAhead_)
        portAhead_ = OutputMemoryAhead::forOutput(document_);
}

void PluginBuffers::portWrote()
{
    const std::lock_guard<std::mutex> guard(portMutex_);
    if (portAhead_)
        portAhead_->stored();
}

std::size_t PluginBuffers::portPiecesAhead()
{
    const std::lock_guard<std::mutex> guard(portMutex_);
    if (!portAhead_)
        return 0;
    portAhead_->finish();
    return portAhead_->piecesQueued();
}

void PluginBuffers::releaseMemory(FilterRecord& record)
{
    const std::lock_guard<std::mutex> guard(mutex_);
    record.inData = nullptr;
    ByteBuffer().swap(input_);
    if (!pending_) {
        record.outData = nullptr;
        ByteBuffer().swap(output_);
    }
    record.maskData = nullptr;
    ByteBuffer().swap(mask_);
    ByteBuffer().swap(staging_);
    readAhead_.release();
    record_.release();
    gathering_.release();
    stores_.releaseSpares();
    ByteBufferArena::instance().releaseEmptyPages();
}

void PluginBuffers::writeBackOutput()
{
    const std::lock_guard<std::mutex> guard(mutex_);
    readAhead_.drop();
    // Queued first: the last band of a tile row joins its row, which a settle before would have
    // stored without it.
    queueOutput();
    settleLocked();
    stores_.finish();
}

void PluginBuffers::settle()
{
    const std::lock_guard<std::mutex> guard(mutex_);
    settleLocked();
}

void PluginBuffers::outputOpenedElsewhere()
{
    const std::lock_guard<std::mutex> guard(mutex_);
    settleLocked();
    record_.openedElsewhere();
}

bool PluginBuffers::outputPending() const
{
    const std::lock_guard<std::mutex> guard(mutex_);
    return pending_;
}

void PluginBuffers::settleLocked()
{
    gathering_.flush();
    stores_.waitForAll();
}

void PluginBuffers::waitForStoresOver(const DataRect& r)
{
    gathering_.flushOver(r);
    stores_.waitForStoresOver(r);
}

std::optional<DataRect> PluginBuffers::outputBounds()
{
    DataPyramid& reference
        = document_.outputPyramid.levelCount() > 0 ? document_.outputPyramid : document_.outputTransparency;
    if (reference.levelCount() == 0)
        return std::nullopt;
    return reference.level(0).bounds();
}

int32_t PluginBuffers::serveInput(FilterRecord& record, const DataRect& f, ChannelType e)
{
    const DataRect r = VRect_To_DataRect(FilterRecordGeometry::inRect(record));
    auto clear = [&] { clearBuffer(record, kInputFields); };
    auto refuse = [&](const char* why) { return refuseRequest(record, kInputFields, why); };
    record_.noInputServed();
    if (isEmptyRequest(r)) {
        clear();
        return 0;
    }
    const int32_t lo = record.inLoPlane;
    const int32_t hi = record.inHiPlane;
    Layout layout;
    if (const char* why = planeRequestProblem(r, lo, hi, document_, e, layout))
        return refuse(why);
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
        record_.inputServed(r, lo, hi);
    if (plain)
        readAhead_.readNext(image.level(0), request, f, formats.image, input_.size());
    record.inRowBytes = layout.rowBytes;
    record.inColumnBytes = layout.columnBytes;
    record.inPlaneBytes = layout.planeBytes;
    record.inData = input_.data();
    return 0;
}

int32_t PluginBuffers::serveOutput(FilterRecord& record, const DataRect& f, ChannelType e)
{
    const DataRect r = VRect_To_DataRect(FilterRecordGeometry::outRect(record));
    if (isEmptyRequest(r)) {
        clearBuffer(record, kOutputFields);
        return 0;
    }
    const int32_t lo = record.outLoPlane;
    const int32_t hi = record.outHiPlane;
    Layout layout;
    if (const char* why = planeRequestProblem(r, lo, hi, document_, e, layout))
        return refuseRequest(record, kOutputFields, why);
    if (record.outputPadding == kPaddingErrorOnBounds && !r.liesWithin(f))
        return -1;

    const PlaneFormats& formats = formatsFor(lo, hi, e);
    DataPyramid& image = document_.outputPyramid;
    DataPyramid& transparency = document_.outputTransparency;
    DataPyramid& reference = formats.useImage ? image : transparency;
    if (reference.levelCount() == 0)
        return refuseRequest(record, kOutputFields, "the document has no pixels for these planes");
    const DataRect v = r.intersected(reference.level(0).bounds());
    // Earlier outputs over these pixels are stored first; stores of other pixels (even of the
    // same tiles) change nothing the buffer holds.
    waitForStoresOver(r);

    const bool overwritten = fillsEveryByte(r, v, formats, image, transparency, 0);
    // A copy of the buffer is kept with the tiles it came from: a plug-in that hands these bytes
    // back unchanged leaves the output as it is, with nothing to store.
    const bool keepCopy = record_.keepsCopy();
    // A look now and then at a plug-in that changes its outputs lies in the tile row's gathering
    // all the same (out of it, its tile row would be stored band by band, every tile copied before
    // it is overwritten): it is compared when handed back, and stored with its row whatever it
    // shows, which writes what is there where it came back as it was.
    const bool mayGather = !keepCopy || record_.sparesCopies();
    const OutputKey key{lo, hi, layout.rowBytes, e};
    uint8_t* out = placeOutput(r, key, layout.total, overwritten, mayGather);
    record_.forgetServed();
    if (overwritten && outputIsInputServed(r, lo, hi, layout.total, formats)) {
        CopyPlain(out, input_.data(), std::size_t(layout.total));
        if (keepCopy)
            record_.servedAsInput(out, std::size_t(layout.total));
        else
            record_.copySpared();
    } else if (!v.isEmpty()) {
        readOutput(out, r, v, layout.rowBytes, layout.columnBytes, layout.total, overwritten, formats, e);
    }
    record.outRowBytes = layout.rowBytes;
    record.outColumnBytes = layout.columnBytes;
    record.outPlaneBytes = layout.planeBytes;
    record.outData = out;
    outData_ = out;
    outBytes_ = std::size_t(layout.total);
    outRect_ = r;
    outKey_ = key;
    pending_ = true;
    return 0;
}

uint8_t* PluginBuffers::placeOutput(
    const DataRect& r, const OutputKey& key, int32_t total, bool overwritten, bool mayGather)
{
    // A band of a tile row below the last one handed back, or a piece of whole tiles right of the
    // last one, lies in the tile row's gathering; anything else in a buffer of its own.
    if (mayGather && overwritten) {
        if (const std::optional<DataRect> bounds = outputBounds())
            if (uint8_t* place = gathering_.placeFor(r, key, *bounds))
                return place;
    }
    prepareBuffer(output_, total, overwritten);
    return output_.data();
}

bool PluginBuffers::outputIsInputServed(
    const DataRect& r, int32_t lo, int32_t hi, int32_t total, const PlaneFormats& formats)
{
    // Where the output still holds the input's tiles (nothing written there yet), the samples are
    // the ones just served as input.
    if (!record_.sameAsInputServed(r, lo, hi) || input_.size() != std::size_t(total))
        return false;
    if (record_.originUnknown()) {
        // Looked at once, with nothing being stored: from then on every store is in the record.
        settleLocked();
        record_.learnOrigin();
    }
    return record_.holdsInputOver(r, formats);
}

void PluginBuffers::readOutput(uint8_t* out, const DataRect& r, const DataRect& v, int32_t rowBytes,
    int32_t columnBytes, int32_t total, bool overwritten, const PlaneFormats& formats, ChannelType e)
{
    const bool convert = e == ChannelType_u16;
    if (convert)
        prepareBuffer(staging_, total, overwritten);
    uint8_t* target = convert ? staging_.data() : out;
    uint8_t* base = target + int64_t(v.top - r.top) * rowBytes + int64_t(v.left - r.left) * columnBytes;
    if (formats.useImage)
        ReadLevelRect(document_.outputPyramid.level(0), v, base, rowBytes, formats.image);
    if (formats.useTransparency && document_.outputTransparency.levelCount() > 0)
        ReadLevelRect(document_.outputTransparency.level(0), v, base, rowBytes, formats.transparency);
    if (convert)
        ConvertToHostSamples(out, staging_.data(), e, e, total / channelTypeElementSize(e));
}

void PluginBuffers::queueOutput()
{
    if (!pending_)
        return;
    pending_ = false;
    if (outRect_.isEmpty())
        return;
    const PlaneFormats& formats = formatsFor(outKey_.lo, outKey_.hi, outKey_.type);
    const bool image = formats.useImage && document_.outputPyramid.levelCount() > 0;
    const bool transparency = formats.useTransparency && document_.outputTransparency.levelCount() > 0;
    if (transparency)
        document_.transparencyWritten = true;
    // Bytes handed back exactly as they were served, over pixels nobody changed meanwhile:
    // storing them would write what is there. Known by the tiles only once the stores of earlier
    // outputs over them are done (none of the gathering's: it holds the rows before this one).
    const ServedOutputRecord::Check check = record_.checkFor(outKey_.type, outBytes_);
    if (check == ServedOutputRecord::Check::Tiles)
        waitForStoresOver(outRect_);
    const bool unchanged = record_.handedBackUnchanged(outRect_, outData_, outBytes_, formats, check);
    if (gathering_.held()) {
        // Stored with its tile row all the same.
        record_.markStored(outRect_);
        gathering_.handedBack(outRect_);
        return;
    }
    if (unchanged || (!image && !transparency))
        return;
    record_.markStored(outRect_);
    const std::optional<DataRect> bounds = outputBounds();
    if (bounds && gathering_.takeAcross(outRect_, outKey_, *bounds, output_))
        return;
    stores_.queue(outRect_, outKey_, output_);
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

} // namespace Vemar::AdobeIFace::Stub
