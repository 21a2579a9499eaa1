/*
 * Builds the description tree that hangs off the record's documentInfo. FillDocumentInfo copies
 * mode, depth and resolution from the record, takes the level rectangle and the set of channels
 * from level 0 of the input pyramid, and then has separate helpers add the image channels, the
 * selection and the layer mask. Each helper starts from the same template and overwrites the
 * fields that differ, so its assignments must follow the template call. The merged lists are set
 * last because they alias the target lists built before them.
 */
#include "adobeiface/filterrun/DocumentDescriptions.h"

#include "adobeiface/samples/HostSamples.h"

namespace Vemar::AdobeIFace::Stub {

using namespace DataStorage;

namespace {

// A channel description as every channel of the document starts.
ReadChannelDesc* channelFromTemplate(FilterRecordBlock& block, const VRect& bounds, int32_t depth)
{
    // The pool hands out a zeroed record, so whatever is not set here, such as next, stays null or
    // 0 until a caller fills it.
    ReadChannelDesc* c = block.nextChannelDescription();
    c->minVersion = 0;
    c->maxVersion = 5;
    c->bounds = bounds;
    c->depth = depth;
    c->tileSize = {256, 256};
    c->tileOrigin = {0, 0};
    c->target = 1;
    c->shown = 1;
    c->isEnabled = 1;
    return c;
}

// Keeps the low 32 bits of a port id and sign-extends them to pointer width: 0x1FFFFFFFF becomes
// -1, not 0xFFFFFFFF.
intptr_t low32(int64_t id)
{
    return static_cast<intptr_t>(static_cast<int32_t>(id));
}

// The image channels: the colour channels as the composite list, Alpha as the target transparency.
void describeImageChannels(FilterRecordBlock& block, ReadImageDocumentDesc* desc, RunDocument& document, PortMap& ports,
    const ChannelSet& held, const VRect& levelRect)
{
    const HostDocumentInfo& info = document.info;
    desc->compositeCount = 0;
    // Tail of the composite chain. Alpha never becomes the tail, so it cannot break the chain
    // wherever it turns up in the set.
    ReadChannelDesc* last = nullptr;
    for (ChannelId c : held) {
        // The mask gets its own description in describeLayerMask, read from the transparency
        // pyramid instead of the input pyramid.
        if (c == ChannelId_Mask)
            continue;
        ReadChannelDesc* channel = channelFromTemplate(block, levelRect, desc->depth);
        channel->port = low32(ports.portForChannel(c, document.inputPyramid));
        channel->writePort = low32(ports.writePortForChannel(c, document.outputPyramid, document.outputTransparency));
        channel->channelType = static_cast<int16_t>(ChannelId_To_PlugInChannelType(c));
        channel->name = ChannelName(c);
        channel->limitBounds = levelRect;
        // A channel the level holds but the document does not list stays in the chain, only
        // disabled.
        channel->isEnabled = info.documentChannels.contains(c) ? 1 : 0;
        // Alpha is limited to the target area and kept out of both chain and count: three colour
        // channels plus Alpha give compositeCount 3 and a separate targetTransparency.
        if (c == ChannelId_Alpha) {
            channel->limitBounds = DataRect_To_VRect(info.targetArea);
            desc->targetTransparency = channel;
            continue;
        }
        if (last == nullptr)
            desc->targetCompositeChannels = channel;
        else
            last->next = channel;
        last = channel;
        ++desc->compositeCount;
    }
}

void describeSelection(FilterRecordBlock& block, ReadImageDocumentDesc* desc, RunDocument& document, PortMap& ports,
    const VRect& levelRect)
{
    const VRect m = DataRect_To_VRect(document.info.maskRect());
    ReadChannelDesc* selection = channelFromTemplate(block, levelRect, desc->depth);
    selection->port = low32(ports.readPortFor(ChannelId_Selection, document.maskPyramid));
    // Replaces the level rectangle from the template: the selection covers the mask rectangle
    // only.
    selection->bounds = m;
    selection->limitBounds = m;
    // The selection is described as 8 bits deep whatever the depth of the document.
    selection->depth = 8;
    selection->target = 0;
    selection->shown = 0;
    selection->channelType = 19;
    selection->name = ChannelName(ChannelId_Selection);
    selection->writePort
        = low32(ports.writePortForChannel(ChannelId_Selection, document.outputPyramid, document.outputTransparency));
    desc->selection = selection;
}

void describeLayerMask(FilterRecordBlock& block, ReadImageDocumentDesc* desc, RunDocument& document, PortMap& ports,
    const VRect& levelRect)
{
    const HostDocumentInfo& info = document.info;
    ReadChannelDesc* layerMask = channelFromTemplate(block, levelRect, desc->depth);
    layerMask->port = low32(ports.readPortFor(ChannelId_Mask, document.inputTransparency));
    // Without a level in the transparency pyramid the rectangle stays as default-constructed, and
    // the description is still made.
    DataRect t;
    if (document.inputTransparency.levelCount() > 0) {
        const DataRect b = document.inputTransparency.level(0).bounds();
        const QPoint o = info.transparencyOrigin;
        // The level's bounds are taken to start at (0, 0), so right and bottom serve as its size:
        // origin (10, 20) with a 100 by 50 level gives (10, 20, 110, 70).
        t = DataRect(o.x(), o.y(), o.x() + b.right, o.y() + b.bottom);
    }
    layerMask->bounds = DataRect_To_VRect(t);
    layerMask->limitBounds = layerMask->bounds;
    layerMask->target = info.documentChannels.contains(ChannelId_Mask) ? 1 : 0;
    layerMask->channelType = 17;
    layerMask->name = ChannelName(ChannelId_Mask);
    layerMask->writePort = low32(ports.writePortFor(ChannelId_Mask, document.outputTransparency));
    desc->targetLayerMask = layerMask;
}

} // namespace

void FillDocumentInfo(FilterRecordBlock& block, RunDocument& document, PortMap& ports)
{
    FilterRecord& record = block.record();
    const HostDocumentInfo& info = document.info;
    ReadImageDocumentDesc* desc = block.nextDocumentDescription();
    record.documentInfo = desc;
    desc->minVersion = 0;
    desc->maxVersion = 4;
    desc->imageMode = record.imageMode;
    desc->depth = record.depth;
    // The 32-bit whole size: the 16-bit one stays 0 for documents beyond 32767 pixels.
    const VPoint whole = block.bigDocument().wholeSize32;
    // The order is top, left, bottom, right, so v comes before h: 40000 wide by 30000 high gives
    // {0, 0, 30000, 40000}.
    desc->bounds = {0, 0, whole.v, whole.h};
    desc->hResolution = record.imageHRes;
    desc->vResolution = record.imageVRes;
    desc->targetTransparency = nullptr;
    desc->fixedWord42 = 42;
    desc->fixedWordOne = 1;
    desc->fixedWordZero = 0;

    DataRect level;
    ChannelSet held;
    // With no input level the channel set stays as constructed and there is no level rectangle to
    // take, but the description is still filled in.
    if (document.inputPyramid.levelCount() > 0) {
        level = document.inputPyramid.level(0).bounds();
        held = document.inputPyramid.level(0).channelSet(ChannelKind_Color | ChannelKind_Special);
    }
    const VRect levelRect = DataRect_To_VRect(level);
    desc->hasAlpha = held.contains(ChannelId_Alpha) ? 1 : 0;

    describeImageChannels(block, desc, document, ports, held, levelRect);
    if (info.hasMask)
        describeSelection(block, desc, document, ports, levelRect);
    if (info.hasTransparency)
        describeLayerMask(block, desc, document, ports, levelRect);
    // Both names point to the same channel records, so a change made through one shows in the
    // other.
    desc->mergedCompositeChannels = desc->targetCompositeChannels;
    desc->mergedTransparency = desc->targetTransparency;
}

} // namespace Vemar::AdobeIFace::Stub
