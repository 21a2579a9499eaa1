#pragma once

#include "adobeiface/document/HostDocumentInfo.h"
#include "datastorage/pyramids/DataPyramid.h"

#include <cstdint>
#include <vector>

// The document a filter run works on: its description, the five pyramids (all of the working
// area's size and in its coordinates), the plane list through which the plug-in names planes (14
// standing for the transparency plane) and whether the plug-in wrote the transparency.

namespace Vemar::AdobeIFace::Stub {

struct RunDocument
{
    HostDocumentInfo info;
    DataStorage::DataPyramid inputPyramid;
    DataStorage::DataPyramid outputPyramid; // a shared copy of the input until the plug-in writes
    DataStorage::DataPyramid inputTransparency;
    DataStorage::DataPyramid outputTransparency;
    DataStorage::DataPyramid maskPyramid;
    std::vector<DataStorage::ChannelId> planes;
    bool transparencyWritten = false;

    // A document that is only a mask: every plane is the transparency's channel 13.
    bool maskOnly() const { return !planes.empty() && planes.front() == DataStorage::ChannelId_Mask; }
    // The element type of the input's level 0 (0 without levels).
    DataStorage::ChannelType elementType() const { return inputPyramid.channelType(); }
};

} // namespace Vemar::AdobeIFace::Stub
