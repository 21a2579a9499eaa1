/*
 * Maps port ids to the pyramid channel each one reads or writes. Requests by channel go through
 * firstOrNew, which searches and, on a miss, inserts under one exclusive lock, so no other thread
 * can change the table in between. find hands out a copy under the shared lock, and findWritable
 * filters that copy.
 */
#include "adobeiface/ports/PortMap.h"

#include "adobeiface/ground/NewPortId.h"

#include <mutex>
#include <utility>

namespace Vemar::AdobeIFace::Stub {

using namespace DataStorage;

// Scans in ascending id order, so the lowest matching id wins. 0 stands for no match, so no real
// port may have the id 0.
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
    const std::unique_lock<std::shared_mutex> guard(mutex_);
    if (const int64_t id = firstWith(channel, flag))
        return id;
    const int64_t id = NewPortId();
    PortEntry& entry = entries_[id];
    entry.channel = entryChannel;
    entry.pyramid = &pyramid;
    // Only the flag asked for is set, so a port made here for reading is not found by a request to
    // write the same channel.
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
    PortEntry entry;
    // Built before the lock is taken, so lookups do not wait for the allocation and a throw here
    // leaves the table unchanged.
    entry.own = std::make_shared<DataPyramid>(type, QSize(r.right, r.bottom));
    entry.pyramid = entry.own.get();
    entry.readable = true;
    entry.writable = true;
    const int64_t id = NewPortId();
    const std::unique_lock<std::shared_mutex> guard(mutex_);
    entries_.emplace(id, std::move(entry));
    return id;
}

void PortMap::erasePort(int64_t id)
{
    // The pyramid, unless a lookup still holds it, goes after the lock is given up.
    std::map<int64_t, PortEntry>::node_type gone;
    // Extracting an unknown id gives an empty node, so a second call for the same id does nothing.
    const std::unique_lock<std::shared_mutex> guard(mutex_);
    gone = entries_.extract(id);
}

std::optional<PortEntry> PortMap::find(int64_t id) const
{
    const std::shared_lock<std::shared_mutex> guard(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end())
        return std::nullopt;
    return found->second;
}

std::optional<PortEntry> PortMap::findWritable(int64_t id) const
{
    std::optional<PortEntry> entry = find(id);
    // An unknown id and a read-only port give the same empty answer.
    if (entry && !entry->writable)
        return std::nullopt;
    return entry;
}

std::size_t PortMap::size() const
{
    const std::shared_lock<std::shared_mutex> guard(mutex_);
    return entries_.size();
}

} // namespace Vemar::AdobeIFace::Stub
