#include "adobeiface/filterrun/RunResult.h"

#include "processing/DataProcessingInvert.h"
#include "processing/DataProcessingIpol3.h"
#include "processing/ProcessChannels.h"

#include <stdexcept>

namespace Vemar::AdobeIFace::Stub {

using namespace DataStorage;

namespace {

constexpr int32_t kImageKinds = ChannelKind_Color | ChannelKind_Special;

DataRegion wholeRegion(const DataChannel& channel)
{
    DataRegion region;
    region.add(channel.bounds());
    return region;
}

// The colour channels an inversion touches: 1..16 but Alpha and the transparency plane.
ChannelSet invertedChannels(const PyramidLevel& level)
{
    ChannelSet set = level.channelSet(kImageKinds);
    set.erase(ChannelId_Alpha);
    set.erase(ChannelId_Mask);
    return set;
}

void invertLevel(PyramidLevel& level)
{
    const ChannelType type = level.channelType(ChannelId_None);
    const BaseDataProcessing::ptr_t invert = CreateInvertProcessing(type, type);
    if (!invert)
        throw std::runtime_error("Vemar::AdobeIFace::Stub::InvertColorChannels: no invert operation for the type");
    for (ChannelId id : invertedChannels(level)) {
        DataChannel* target = level.channelForWrite(id);
        const DataChannel* source = level.channel(id);
        ProcessTarget to;
        to.channel = target;
        to.region = wholeRegion(*target);
        ProcessSource from;
        from.channel = source;
        ProcessChannels2(invert.get(), to, from);
    }
}

// out = in x (1 - w) + out x w over the whole channel.
void blendThrough(DataChannel& target, const DataChannel& input, const DataChannel& weight)
{
    const BaseDataProcessing::ptr_t blend
        = CreateIpol3Processing(target.channelType(), input.channelType(), target.channelType(), weight.channelType());
    if (!blend)
        throw std::runtime_error("Vemar::AdobeIFace::Stub::StubBroker::SendResult: no blend operation for the types");
    ProcessTarget to;
    to.channel = &target;
    to.region = wholeRegion(target);
    ProcessSource a;
    a.channel = &input;
    ProcessSource b;
    b.channel = &target;
    ProcessSource w;
    w.channel = &weight;
    ProcessChannels4(blend.get(), to, a, b, w);
}

// The output transparency blended through the selection. The mask is placed by its origin and the
// transparency's when the two differ.
void blendTransparency(RunDocument& doc, const PyramidLevel& maskLevel, const DataChannel& weight)
{
    PyramidLevel& outAlpha = doc.outputTransparency.level(0);
    DataChannel registered;
    const DataChannel* alphaWeight = &weight;
    if (!(maskLevel.bounds() == outAlpha.bounds() && doc.info.transparencyOrigin == doc.info.maskOrigin)) {
        registered = DataChannel(outAlpha.size(), weight.channelType());
        const QPoint mo = doc.info.maskOrigin;
        const QPoint to = doc.info.transparencyOrigin;
        const DataRect r1(mo.x(), mo.y(), mo.x() + maskLevel.width(), mo.y() + maskLevel.height());
        const DataRect r2(to.x(), to.y(), to.x() + outAlpha.width(), to.y() + outAlpha.height());
        const DataRect i = r1.intersected(r2);
        if (!i.isEmpty())
            registered.copyRect(weight, DataRect(i.left - mo.x(), i.top - mo.y(), i.right - mo.x(), i.bottom - mo.y()),
                QPoint(i.left - to.x(), i.top - to.y()));
        alphaWeight = &registered;
    }
    const DataChannel* input = doc.inputTransparency.level(0).channel(ChannelId_Alpha);
    DataChannel* target = outAlpha.channelForWrite(ChannelId_Alpha);
    if (input != nullptr && target != nullptr)
        blendThrough(*target, *input, *alphaWeight);
}

void blendThroughMask(RunDocument& doc)
{
    if (!doc.info.hasMask || doc.maskPyramid.levelCount() == 0)
        return;
    PyramidLevel& out = doc.outputPyramid.level(0);
    PyramidLevel& in = doc.inputPyramid.level(0);
    PyramidLevel& maskLevel = doc.maskPyramid.level(0);
    const DataChannel* weight = maskLevel.channel(ChannelId_Alpha);
    if (weight == nullptr)
        return;
    for (ChannelId id : out.channelSet(kImageKinds)) {
        const DataChannel* input = in.channel(id);
        DataChannel* target = out.channelForWrite(id);
        if (input != nullptr && target != nullptr)
            blendThrough(*target, *input, *weight);
    }
    if (doc.transparencyWritten && doc.outputTransparency.levelCount() > 0 && doc.inputTransparency.levelCount() > 0)
        blendTransparency(doc, maskLevel, *weight);
}

} // namespace

void InvertColorChannels(DataPyramid& pyramid)
{
    if (pyramid.levelCount() > 0)
        invertLevel(pyramid.level(pyramid.currentLevel()));
}

void InvertLevelColorChannels(PyramidLevel& level)
{
    invertLevel(level);
}

void FinishResult(RunDocument& document)
{
    blendThroughMask(document);
    ChannelSet s = document.info.documentChannels;
    s.erase(ChannelId_Alpha);
    if (ChannelSetForModel(ColorModel_CMYK, false).containsAll(s))
        InvertLevelColorChannels(document.outputPyramid.level(0));
}

} // namespace Vemar::AdobeIFace::Stub
