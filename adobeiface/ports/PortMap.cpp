#include "adobeiface/ports/PortMap.h"

#include "adobeiface/ground/NewPortId.h"

namespace Vemar::AdobeIFace::Stub {

using namespace DataStorage;

int64_t PortMap::firstWith(ChannelId channel, bool PortEntry::*flag) const
{
    for (const auto& [id, entry] : entries_) {
        if (entry.channel == channel && entry.*flag)
            return id;
    }
    return 0;
}

int64_t PortMap::firstOrNew(ChannelId channel, bool PortEntry::*flag, DataPyramid& pyramid, ChannelId entryChannel)
{
    if (const int64_t id = firstWith(channel, flag))
        return id;
    const int64_t id = NewPortId();
    PortEntry& entry = entries_[id];
    entry.channel = entryChannel;
    entry.pyramid = &pyramid;
    entry.*flag = true;
    return id;
}

int64_t PortMap::portForChannel(ChannelId channel, DataPyramid& input)
{
    return firstOrNew(channel, &PortEntry::readable, input, channel);
}

int64_t PortMap::writePortForChannel(ChannelId channel, DataPyramid& output, DataPyramid& outputTransparency)
{
    // The transparency's port keeps the channel its pyramid holds (a new entry's default).
    if (channel == ChannelId_Mask)
        return firstOrNew(channel, &PortEntry::writable, outputTransparency, PortEntry{}.channel);
    return firstOrNew(channel, &PortEntry::writable, output, channel);
}

int64_t PortMap::readPortFor(ChannelId channel, DataPyramid& pyramid)
{
    return firstOrNew(channel, &PortEntry::readable, pyramid, PortEntry{}.channel);
}

int64_t PortMap::writePortFor(ChannelId channel, DataPyramid& pyramid)
{
    return firstOrNew(channel, &PortEntry::writable, pyramid, PortEntry{}.channel);
}

int64_t PortMap::newPyramidPort(const DataRect& r, ChannelType type)
{
    auto pyramid = std::make_unique<DataPyramid>(type, QSize(r.right, r.bottom));
    const int64_t id = NewPortId();
    PortEntry& entry = entries_[id];
    entry.pyramid = pyramid.get();
    entry.readable = true;
    entry.writable = true;
    pyramids_[id] = std::move(pyramid);
    return id;
}

void PortMap::erasePort(int64_t id)
{
    entries_.erase(id);
    pyramids_.erase(id);
}

PortEntry* PortMap::find(int64_t id)
{
    const auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : &found->second;
}

PortEntry* PortMap::findWritable(int64_t id)
{
    PortEntry* entry = find(id);
    return entry != nullptr && entry->writable ? entry : nullptr;
}

} // namespace Vemar::AdobeIFace::Stub
