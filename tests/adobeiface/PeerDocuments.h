#pragma once

#include "adobeiface/tessaly/PeerFilterRun.h"

#include <cstdint>

// The documents the end-to-end tests send to Tendril through a peer.

namespace Vemar::Testing {

// An 8-bit RGB document of width x height, its target the whole of it, with no pixels yet.
inline AdobeIFace::Tessaly::PeerDocument rgb8Document(int32_t width, int32_t height)
{
    AdobeIFace::Tessaly::PeerDocument doc;
    doc.info.elementType = DataStorage::ChannelType_u8;
    doc.info.imageChannels = DataStorage::ChannelSet(
        3, DataStorage::ChannelId_Red, DataStorage::ChannelId_Green, DataStorage::ChannelId_Blue);
    doc.info.documentChannels = doc.info.imageChannels;
    doc.info.documentSize = doc.info.layerSize = QSize(width, height);
    doc.info.targetArea = DataStorage::DataRect(0, 0, width, height);
    return doc;
}

} // namespace Vemar::Testing
