#pragma once

#include "BlockSamples.h"
#include "adobeiface/tessaly/PeerFilterRun.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// The documents the end-to-end tests send to Tendril through a peer, and the check of the channels
// that come back.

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

// The same with random samples, channel k's made from seed + k.
inline AdobeIFace::Tessaly::PeerDocument randomRgb8Document(int32_t width, int32_t height, uint32_t seed)
{
    AdobeIFace::Tessaly::PeerDocument doc = rgb8Document(width, height);
    for (uint32_t k = 0; k < 3; ++k)
        doc.channels.push_back(BlockSamples::randomChannel(width * height, DataStorage::ChannelType_u8, seed + k));
    return doc;
}

// The same with samples of a fixed pattern, quick to make at any size (sample i of channel k is the
// byte of i * 2654435761 from bit 8k + 3 on).
inline AdobeIFace::Tessaly::PeerDocument patternRgb8Document(int32_t width, int32_t height)
{
    AdobeIFace::Tessaly::PeerDocument doc = rgb8Document(width, height);
    for (uint32_t k = 0; k < 3; ++k) {
        std::vector<uint8_t> plane(std::size_t(width) * std::size_t(height));
        for (std::size_t i = 0; i < plane.size(); ++i)
            plane[i] = uint8_t((i * 2654435761u) >> (8 * k + 3));
        doc.channels.push_back(std::move(plane));
    }
    return doc;
}

// Each 8-bit channel of the document came back as the result's block of the same place, every
// sample as expected(its index in the block, the sample sent) says; a channel's check stops at its
// first wrong sample, named by its column and row.
template <typename Expected>
void expectChannelsCameBack(const AdobeIFace::Tessaly::PeerDocument& doc,
    const AdobeIFace::Tessaly::TessalyPeer::RunResult& result, Expected expected)
{
    ASSERT_GE(result.blocks.size(), doc.channels.size());
    const auto width = std::size_t(doc.info.targetArea.width());
    for (std::size_t k = 0; k < doc.channels.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "channel " << k);
        const std::vector<uint8_t>& in = doc.channels[k];
        const std::vector<uint8_t>& out = result.blocks[k];
        ASSERT_EQ(out.size(), in.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], expected(i, in[i])) << "at " << i % width << ", " << i / width;
    }
}

} // namespace Vemar::Testing
