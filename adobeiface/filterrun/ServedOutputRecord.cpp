#include "adobeiface/filterrun/ServedOutputRecord.h"

#include "datastorage/channels/DataChannel.h"

#include <algorithm>
#include <cstring>

namespace Vemar::AdobeIFace::Stub {

using namespace DataStorage;

namespace {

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

// Whether the output pyramid's level 0 holds the input's very tiles in every channel.
bool sameLevelZero(DataPyramid& output, DataPyramid& input)
{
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
}

} // namespace

ServedOutputRecord::ServedOutputRecord(RunDocument& document)
    : document_(document)
{ }

void ServedOutputRecord::inputServed(const DataRect& r, int32_t lo, int32_t hi)
{
    servedInput_ = {true, r, lo, hi};
}

void ServedOutputRecord::noInputServed()
{
    servedInput_.valid = false;
}

bool ServedOutputRecord::sameAsInputServed(const DataRect& r, int32_t lo, int32_t hi) const
{
    return servedInput_.valid && servedInput_.rect == r && servedInput_.lo == lo && servedInput_.hi == hi;
}

void ServedOutputRecord::learnOrigin()
{
    const bool asInput = sameLevelZero(document_.outputPyramid, document_.inputPyramid)
        && sameLevelZero(document_.outputTransparency, document_.inputTransparency)
        && (document_.outputPyramid.levelCount() > 0 || document_.outputTransparency.levelCount() > 0);
    origin_ = asInput ? Origin::Input : Origin::Elsewhere;
    if (asInput)
        stored_.clear();
}

void ServedOutputRecord::openedElsewhere()
{
    origin_ = Origin::Elsewhere;
}

void ServedOutputRecord::markStored(const DataRect& r)
{
    if (origin_ != Origin::Input)
        return;
    stored_.add(r);
    // A record this scattered costs more to keep than looking at the tiles.
    if (stored_.count() > MaxStoredRects)
        origin_ = Origin::Elsewhere;
}

bool ServedOutputRecord::storedOver(const DataRect& r) const
{
    for (int i = 0; i < stored_.count(); ++i)
        if (!stored_.rect(i).intersected(r).isEmpty())
            return true;
    return false;
}

bool ServedOutputRecord::holdsInputOver(const DataRect& r, const PlaneFormats& formats)
{
    // The stores' own record tells, without touching the output the store thread is writing:
    // pixels no store has written still hold the input's samples, whatever tiles they lie in
    // now. Otherwise the tiles themselves are compared.
    if (origin_ == Origin::Input)
        return !storedOver(r);
    return outputHoldsInputTiles(r, formats) && !servedTiles_.empty();
}

bool ServedOutputRecord::keepsCopy() const
{
    return changedOutputs_ < WritesBeforeSkipping || skippedCopies_ + 1 >= SkipsBetweenLooks;
}

void ServedOutputRecord::servedAsInput(const uint8_t* data, std::size_t size)
{
    served_.assign(data, data + size);
    if (origin_ == Origin::Input) {
        check_ = Check::Record;
    } else {
        check_ = Check::Tiles;
        servedOutput_ = servedTiles_;
    }
    skippedCopies_ = 0;
}

void ServedOutputRecord::copySpared()
{
    ++skippedCopies_;
}

void ServedOutputRecord::forgetServed()
{
    servedOutput_.clear();
    check_ = Check::None;
}

void ServedOutputRecord::release()
{
    forgetServed();
    ByteBuffer().swap(served_);
}

ServedOutputRecord::Check ServedOutputRecord::checkFor(ChannelType type, std::size_t size) const
{
    // Not for 16-bit samples, whose way back from the plug-in's range is not the way there.
    return type != ChannelType_u16 && served_.size() == size ? check_ : Check::None;
}

bool ServedOutputRecord::handedBackUnchanged(
    const DataRect& r, const uint8_t* output, std::size_t size, const PlaneFormats& formats, Check check)
{
    // Served by the stores' record, the pixels are unchanged while the record is kept and no store
    // has written them; served by the tiles, while the output still holds those tiles.
    const bool compared = check != Check::None;
    const bool unchanged = compared && std::memcmp(served_.data(), output, size) == 0
        && (check == Check::Tiles ? outputStillHoldsServedTiles(r, formats)
                                  : origin_ == Origin::Input && !storedOver(r));
    if (compared)
        changedOutputs_ = unchanged ? 0 : changedOutputs_ + 1;
    // A plug-in that keeps changing its outputs is looked at again only now and then: the copy's
    // memory is not kept for it meanwhile.
    if (changedOutputs_ >= WritesBeforeSkipping)
        ByteBuffer().swap(served_);
    forgetServed();
    return unchanged;
}

bool ServedOutputRecord::outputHoldsInputTiles(const DataRect& r, const PlaneFormats& formats)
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

bool ServedOutputRecord::outputStillHoldsServedTiles(const DataRect& r, const PlaneFormats& formats)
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

} // namespace Vemar::AdobeIFace::Stub
