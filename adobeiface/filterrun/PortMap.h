#pragma once

#include "datastorage/pyramids/DataPyramid.h"

#include <cstdint>
#include <map>

// The channel ports the plug-in names by id: each entry says which pyramid and channel the id
// reads or writes. Ids come from the process-wide counter and stay until the process ends.

namespace Vemar::AdobeIFace::Stub {

struct PortEntry
{
    DataStorage::ChannelId channel = DataStorage::ChannelId_Alpha;
    DataStorage::DataPyramid* pyramid = nullptr;
    bool readable = false;
    bool writable = false;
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

    PortEntry* find(int64_t id);
    PortEntry* findWritable(int64_t id);
    std::size_t size() const { return entries_.size(); }

private:
    int64_t firstWith(DataStorage::ChannelId channel, bool PortEntry::*flag) const;
    std::map<int64_t, PortEntry> entries_;
};

} // namespace Vemar::AdobeIFace::Stub
