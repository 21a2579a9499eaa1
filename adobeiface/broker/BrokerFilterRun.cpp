#include "adobeiface/broker/StubBroker.h"

#include "adobeiface/colorservices/ColorServices.h"
#include "adobeiface/descriptors/ActionReferenceSuite.h"
#include "adobeiface/descriptors/DescriptorCallbacks.h"
#include "adobeiface/display/FilterUIHooks.h"
#include "adobeiface/filterrun/DocumentDescriptions.h"
#include "adobeiface/filterrun/FilterRecordGeometry.h"
#include "adobeiface/filterrun/ResultBlocks.h"
#include "adobeiface/ground/ApiLock.h"
#include "adobeiface/ground/GuardedProc.h"
#include "adobeiface/memory/HandleTable.h"
#include "adobeiface/memory/MemoryProcedures.h"
#include "adobeiface/memory/PropertyProcedures.h"
#include "adobeiface/ports/ChannelPortsSuite.h"
#include "adobeiface/samples/HostSamples.h"
#include "adobeiface/suites/BasicSuite.h"

#include <QBuffer>
#include <QtGlobal>

#include <algorithm>
#include <cstring>

namespace Vemar::AdobeIFace::Stub {

using namespace DataStorage;

namespace {

constexpr uint32_t kHostSignature = 0x54534C59; // 'TSLY'
constexpr int32_t kImageKinds = ChannelKind_Color | ChannelKind_Special;

bool isEmptyRequest(const VRect& r)
{
    return r.left == r.right && r.top == r.bottom;
}

bool asksForPixels(const FilterRecord& record)
{
    return !isEmptyRequest(FilterRecordGeometry::inRect(record)) || !isEmptyRequest(FilterRecordGeometry::outRect(record))
        || !isEmptyRequest(FilterRecordGeometry::maskRect(record));
}

Fixed resolutionFixed(double dpi)
{
    return static_cast<Fixed>(dpi * 65536.0 + 0.5);
}

// The filter record's advance-state and host procedures.
OSErr AdvanceStateProc()
{
    StubBroker* broker = GetBroker();
    if (broker == nullptr)
        return static_cast<OSErr>(kResultFailure);
    // A thread the plug-in left running is refused at the callback boundary once the run is
    // closed; a call that came before and reaches this only now gets nothing either, and the
    // record, which the run's end changes, is not read for it (the close waits for such a call).
    if (broker->runOver)
        return static_cast<OSErr>(kAdvanceAfterRun);
    FilterRecord& record = broker->block.record();
    if (asksForPixels(record))
        broker->pixelsRequested = true;
    return static_cast<OSErr>(broker->buffers.advanceState(record));
}

void HostProc(int16_t, intptr_t*) { }

void setRgbColors(FilterRecord& record, const HostDocumentInfo& info)
{
    const PixelFormat rgb16(ChannelSetForModel(ColorModel_RGB, false), ChannelType_u16);
    uint16_t rgb[3] = {};
    info.foreground.ConvertTo(rgb16, nullptr, rgb);
    record.foreground = {rgb[0], rgb[1], rgb[2]};
    std::memset(rgb, 0, sizeof rgb);
    info.background.ConvertTo(rgb16, nullptr, rgb);
    record.background = {rgb[0], rgb[1], rgb[2]};
}

void setDocumentColors(FilterRecord& record, const HostDocumentInfo& info, const DataPyramid& input, ColorModel model)
{
    if (model == ColorModel_None)
        return;
    const PixelFormat document(ChannelSetForModel(model, true), ChannelType_u8);
    auto toDocument = [&](const ColorExchange& colour, FilterColor& out) {
        uint8_t pixel[PixelFormat::MaxEntries] = {};
        colour.ConvertTo(document, input.profile(), pixel);
        std::memcpy(out, pixel, std::min<std::size_t>(4, std::size_t(document.pixelSize())));
    };
    toDocument(info.foreground, record.foreColor);
    toDocument(info.background, record.backColor);
}

void setPlaneCounts(FilterRecord& record, const HostDocumentInfo& info, const ChannelSet& inputChannels, bool maskOnly)
{
    const int16_t n = static_cast<int16_t>(info.documentChannels.count());
    const int16_t a = info.documentChannels.contains(ChannelId_Alpha) ? 1 : 0;
    const int16_t t = info.hasTransparency ? 1 : 0;
    const int16_t l = static_cast<int16_t>(inputChannels.count());
    const int16_t al = inputChannels.contains(ChannelId_Alpha) ? 1 : 0;
    if (maskOnly) {
        record.planes = 1;
        record.inNonLayerPlanes = 1;
        record.outNonLayerPlanes = 1;
        record.absNonLayerPlanes = l;
    } else {
        record.inLayerPlanes = static_cast<int16_t>(n - a);
        record.inTransparencyMask = a;
        record.inLayerMasks = t;
        record.absLayerPlanes = static_cast<int16_t>(l - al);
        record.absTransparencyMask = al;
        record.absLayerMasks = t;
        if (info.documentChannels.colorModel() == ColorModel_None) {
            record.planes = static_cast<int16_t>(n - a);
            record.outNonLayerPlanes = static_cast<int16_t>(n - a);
        } else {
            record.planes = static_cast<int16_t>(n + t);
            record.outLayerPlanes = static_cast<int16_t>(n - a);
            record.outTransparencyMask = a;
            record.outLayerMasks = t;
        }
    }
}

// Tiles, rates and padding, and the procedures and suites the record carries.
void setTilesAndProcedures(FilterRecord& record, bool hasMask)
{
    record.haveMask = hasMask ? 1 : 0;
    record.autoMask = 0;
    record.inTileHeight = record.inTileWidth = 256;
    record.outTileHeight = record.outTileWidth = 256;
    record.maskTileHeight = record.maskTileWidth = 256;
    record.samplingSupport = 1;
    record.inputRate = 0x10000;
    record.maskRate = 0x10000;
    record.supportsPadding = 1;
    record.inputPadding = kPaddingErrorOnBounds;
    record.outputPadding = kPaddingErrorOnBounds;
    record.maskPadding = kPaddingErrorOnBounds;

    record.abortProc = FilterUIHooks::abortProc();
    record.progressProc = FilterUIHooks::progressProc();
    record.processEvent = FilterUIHooks::processEventProc();
    record.displayPixels = FilterUIHooks::displayPixelsProc();
    record.hostProc = &HostProc;
    record.advanceState = Guarded<&AdvanceStateProc, OSErr(kResultFailure)>;
    record.bufferProcs = GetBufferProcs();
    record.resourceProcs = GetResourceProcs();
    record.handleProcs = GetHandleProcs();
    record.propertyProcs = GetPropertyProcs();
    record.getPropertyObsolete = reinterpret_cast<void*>(GetPropertyProcs()->getPropertyProc);
    record.imageServicesProcs = GetImageServicesProcs();
    record.sSPBasic = GetSPBasicSuite();
    record.colorServices = reinterpret_cast<void*>(colorServicesProc());
    record.channelPortProcs = GetChannelPortProcs();
    record.afterBigDocument = 1;
}

} // namespace

void StubBroker::prepareRecord()
{
    FilterRecord& record = block.record();
    const bool maskOnly = info.documentChannels.count() == 1 && info.documentChannels.contains(ChannelId_Mask);
    DataPyramid& imagePyramid = maskOnly ? inputTransparency : inputPyramid;
    const DataRect imageLevel = imagePyramid.levelCount() > 0 ? imagePyramid.level(0).bounds() : DataRect();
    const ChannelType elementType = elementTypeOfInput();
    const ChannelSet inputChannels
        = inputPyramid.levelCount() > 0 ? inputPyramid.level(0).channelSet(kImageKinds) : ChannelSet();

    // Colours: 16-bit RGB without a profile, and 8-bit in the document's model and profile.
    setRgbColors(record, info);
    block.describeMonitor();
    record.maxSpace = 0x40000000;
    record.isFloating = 0;
    setDocumentColors(record, info, inputPyramid, inputChannels.colorModel());

    record.hostSig = kHostSignature;
    record.imageMode = static_cast<int16_t>(ImageModeForChannels(info.documentChannels, elementType));
    record.imageHRes = resolutionFixed(info.resolution);
    record.imageVRes = resolutionFixed(info.resolution);
    platformWindow = parentWindow;
    record.platformData = &platformWindow;
    record.supportsDummyChannels = 0;
    record.supportsAlternateLayouts = 0;
    record.supportsAbsolute = 0;
    record.cannotUndo = 0;

    const DataRect w = info.workingArea();
    FilterRecordGeometry::setWholeSize(record, {int32_t(w.height()), int32_t(w.width())});
    FilterRecordGeometry::setImageSize(record, {imageLevel.bottom, imageLevel.right});
    FilterRecordGeometry::setFloatCoord(record, {0, 0});
    FilterRecordGeometry::setFilterRect(record, {0, 0, imageLevel.bottom, imageLevel.right});

    setPlaneCounts(record, info, inputChannels, maskOnly);

    PIDescriptorParameters* descriptor = block.nextDescriptorParameters();
    descriptor->descriptorID = 0;
    descriptor->playInfo = parametersKnown ? 2 : 1;
    descriptor->recordInfo = 0;
    descriptor->descriptor = nullptr;
    descriptor->writeDescriptorProcs = GetWriteDescriptorProcs();
    descriptor->readDescriptorProcs = GetReadDescriptorProcs();
    record.descriptorParameters = descriptor;

    record.errorString = errorString;
    record.plugInRef = nullptr;
    record.depth = ChannelType_To_Depth(elementType);
    record.canUseICCProfiles = 1;
    if (inputPyramid.profile()) {
        QBuffer buffer;
        if (inputPyramid.profile()->Save(buffer)) {
            const QByteArray bytes = buffer.data();
            ApiLock lock;
            record.iCCprofileData = Handles().Allocate(bytes.size(), bytes.constData());
            record.iCCprofileSize = record.iCCprofileData != nullptr ? bytes.size() : 0;
        } else {
            // The plug-in is offered no profile rather than the part written before the failure.
            qCritical("The document's profile could not be written for the plug-in; the run goes on without it");
        }
    }
    record.hasImageScrap = 0;

    if (info.documentChannels.contains(ChannelId_Alpha))
        record.filterCase = info.hasMask ? (info.protectedTransparency ? 7 : 5) : (info.protectedTransparency ? 6 : 4);
    else
        record.filterCase = info.hasMask ? 2 : 1;

    FillDocumentInfo(block, *this, ports);

    setTilesAndProcedures(record, info.hasMask);

    record.parameters = nullptr;
    if (parametersKnown)
        descriptor->descriptor = reinterpret_cast<Handle>(static_cast<intptr_t>(savedParametersHandle));
}

ChannelType StubBroker::elementTypeOfInput() const
{
    return inputPyramid.channelType();
}

void StubBroker::Process_RunFilter(bool& finished)
{
    // A run needs a plug-in and the document; a nested run would re-enter the plug-in.
    if (entryPoint == nullptr || pluginBusy() || inputPyramid.levelCount() == 0)
        fault();
    // Open until the result has gone out: a request met meanwhile that would start another run, or
    // call the plug-in again, is a protocol fault. Closed when the selectors have returned, also
    // when a failure leaves them by an exception.
    PluginRun run(*this);
    prepareRecord();
    FilterRecord& record = block.record();
    // Set here only when the document does not fit the 16-bit geometry; the plug-in may set it too.
    const bool beyond16Bit
        = record.bigDocumentData != nullptr && record.bigDocumentData->PluginUsing32BitCoordinates != 0;
    pixelsRequested = false;

    int16_t result = runSelectors(record, run);
    if (result == 0 && beyond16Bit && !pixelsRequested) {
        // A plug-in that knows only the 16-bit geometry sees an empty filter rectangle here and
        // could not touch the document: its success would leave Tessaly's image as it was.
        const VPoint size = FilterRecordGeometry::wholeSize(record);
        qCritical("StubBroker: the plug-in asked for no pixels of a %d x %d document, which needs 32-bit "
                  "coordinates; the run fails\n",
            int(size.h), int(size.v));
        result = static_cast<int16_t>(kResultFailure);
    }
    buffers.releaseMemory(record);

    // The result is whole before the message announces it: a failure to make it fails the run,
    // which Tessaly is told, rather than cutting off a result announced as a success.
    ResultBlocks blocks;
    if (result == 0)
        result = prepareResult(blocks);
    sendResultMessage(result);
    if (result == 0) {
        SendResult(blocks);
        sendDescriptor();
    }
    finished = true;
}

int16_t StubBroker::runSelectors(FilterRecord& record, PluginRun& run)
{
    const PIDescriptorParameters* descriptor = record.descriptorParameters;
    intptr_t data = 0;
    int16_t result = 0;
    int16_t last = 0;
    auto call = [&](int16_t selector) {
        last = selector;
        callPlugin(selector, &record, &data, &result);
        return result == 0;
    };
    bool ok = true;
    if (!(parametersKnown && descriptor->descriptor != nullptr))
        ok = call(kFilterSelectorParameters);
    ok = ok && call(kFilterSelectorPrepare) && call(kFilterSelectorStart);
    while (ok) {
        if (!asksForPixels(record))
            break;
        pixelsRequested = true;
        if (buffers.advanceState(record) == kAdvanceRefused) {
            // A malformed request ends the run as the plug-in's error.
            result = static_cast<int16_t>(kResultParamErr);
            ok = false;
            break;
        }
        ok = call(kFilterSelectorContinue);
    }
    if (ok) {
        // The band walk is over; finish is still to come, and may ask for more.
        buffers.writeBackOutput();
        ok = call(kFilterSelectorFinish);
    } else {
        buffers.dropReadAheadAndSettle();
    }
    // A call of the plug-in's own thread (a port, advance-state) may have been under way when its
    // last call returned: the close waits for it, and what it met ends the run as it would have
    // after that call. What the plug-in handed back in its last call (finish hands its outputs
    // back through advance-state as any other call does) is stored before the result is judged; a
    // store that failed ends the run here.
    run.close();
    throwCallbackFault(last);
    buffers.finishStores();
    return result;
}

void StubBroker::sendResultMessage(int16_t result)
{
    char* out = writeMessage(kMsgResult, 0, 8);
    const int32_t value = result;
    std::memcpy(out, &value, 4);
    out[4] = transparencyWritten ? 1 : 0;
    RoundTripNested();
}

void StubBroker::keepDescriptorHandedBack()
{
    descriptorHandedBack.assign(4, 0);
    const PIDescriptorParameters* parameters = block.record().descriptorParameters;
    Handle handle = parameters != nullptr ? parameters->descriptor : nullptr;
    const HandleRecord* found = handle != nullptr ? Handles().find(handle) : nullptr;
    if (found != nullptr && found->size > 0) {
        const int32_t size = static_cast<int32_t>(std::min<std::size_t>(std::size_t(found->size), found->bytes.size()));
        std::memcpy(descriptorHandedBack.data(), &size, 4);
        descriptorHandedBack.insert(descriptorHandedBack.end(), found->bytes.begin(), found->bytes.begin() + size);
    }
}

void StubBroker::sendDescriptor()
{
    SendBlock(descriptorHandedBack, true);
}

} // namespace Vemar::AdobeIFace::Stub
