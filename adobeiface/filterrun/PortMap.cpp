#include "adobeiface/filterrun/PortMap.h"

#include "adobeiface/suites/NewPortId.h"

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

int64_t PortMap::portForChannel(ChannelId channel, DataPyramid& input)
{
    if (const int64_t id = firstWith(channel, &PortEntry::readable))
        return id;
    const int64_t id = NewPortId();
    PortEntry& entry = entries_[id];
    entry.channel = channel;
    entry.pyramid = &input;
    entry.readable = true;
    return id;
}

int64_t PortMap::writePortForChannel(ChannelId channel, DataPyramid& output, DataPyramid& outputTransparency)
{
    if (const int64_t id = firstWith(channel, &PortEntry::writable))
        return id;
    const int64_t id = NewPortId();
    PortEntry& entry = entries_[id];
    if (channel == ChannelId_Mask) {
        entry.pyramid = &outputTransparency;
    } else {
        entry.channel = channel;
        entry.pyramid = &output;
    }
    entry.writable = true;
    return id;
}

int64_t PortMap::readPortFor(ChannelId channel, DataPyramid& pyramid)
{
    if (const int64_t id = firstWith(channel, &PortEntry::readable))
        return id;
    const int64_t id = NewPortId();
    PortEntry& entry = entries_[id];
    entry.pyramid = &pyramid;
    entry.readable = true;
    return id;
}

int64_t PortMap::writePortFor(ChannelId channel, DataPyramid& pyramid)
{
    if (const int64_t id = firstWith(channel, &PortEntry::writable))
        return id;
    const int64_t id = NewPortId();
    PortEntry& entry = entries_[id];
    entry.pyramid = &pyramid;
    entry.writable = true;
    return id;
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
