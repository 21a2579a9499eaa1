#pragma once

#include "datastorage/pyramids/DataPyramid.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>

// The channel ports the plug-in names by id: each entry says which pyramid and channel the id
// reads or writes. Ids come from the process-wide counter and stay until the process ends.
//
// Threads: any. The plug-in's own threads look ports up (scaled reads, CanRead, CanWrite and the
// tile layout take no API lock) while another thread makes or disposes of ports, so the table
// guards itself with a lock of its own that no other lock is taken under: lookups share it and
// changes hold it alone, each only for the lookup or the change, never for a pixel copy. A lookup
// hands out a copy of the entry; a port's own pyramid stays alive with that copy, so a read that
// found the port finishes even when the port is disposed of meanwhile.

namespace Vemar::AdobeIFace::Stub {

struct PortEntry
{
    DataStorage::ChannelId channel = DataStorage::ChannelId_Alpha;
    DataStorage::DataPyramid* pyramid = nullptr;
    bool readable = false;
    bool writable = false;
    // The pyramid of a port made over one of its own (the document's pyramids live elsewhere).
    std::shared_ptr<DataStorage::DataPyramid> own;
};

class PortMap
{
public:
    // The first readable entry of the channel, else a new one reading it from the pyramid.
    int64_t portForChannel(DataStorage::ChannelId channel, DataStorage::DataPyramid& input);
    // The first writable entry of the channel, else a new one writing it: channel 14 (the
    // transparency plane) into the output transparency's channel 13, any other into the output.
    int64_t writePortForChannel(
        DataStorage::ChannelId channel, DataStorage::DataPyramid& output, DataStorage::DataPyramid& outputTransparency);
    // The first readable entry whose channel is the given one, else a new readable entry on the
    // pyramid (its channel stays 13, which is what such pyramids hold).
    int64_t readPortFor(DataStorage::ChannelId channel, DataStorage::DataPyramid& pyramid);
    // The same for writing.
    int64_t writePortFor(DataStorage::ChannelId channel, DataStorage::DataPyramid& pyramid);

    // A port over a pyramid of its own (size right x bottom of r, one channel 13 of the type),
    // readable and writable; the pyramid goes with the port and the last copy of its entry.
    int64_t newPyramidPort(const DataStorage::DataRect& r, DataStorage::ChannelType type);
    // Removes the entry, when present.
    void erasePort(int64_t id);

    std::optional<PortEntry> find(int64_t id) const;
    std::optional<PortEntry> findWritable(int64_t id) const;
    std::size_t size() const;

private:
    // The lock held alone.
    int64_t firstWith(DataStorage::ChannelId channel, bool PortEntry::*flag) const;
    // The first entry of channel with the flag set, else a new id whose entry holds entryChannel
    // of pyramid with the flag set.
    int64_t firstOrNew(DataStorage::ChannelId channel, bool PortEntry::*flag, DataStorage::DataPyramid& pyramid,
        DataStorage::ChannelId entryChannel);

    mutable std::shared_mutex mutex_;
    std::map<int64_t, PortEntry> entries_;
};

} // namespace Vemar::AdobeIFace::Stub
