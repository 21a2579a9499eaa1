// A document the peer sends from the image store's tiles: each channel's block goes out read from
// its tiles chunk by chunk, the next chunk read ahead while Tendril takes the current one, and the
// channels' streams, which go out one after another, read through one set of buffers taken once
// (each channel's fresh buffers had cost a fault for every small page, and their clearing).

#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/PeerFilterRun.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace Vemar;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;
using Vemar::DataStorage::DataChannel;

namespace {

long ownMinorFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// A block's bytes as the peer sends them (TessalyPeer::sendBlockFrom): chunk by chunk into the
// mapping, each next chunk prepared once the one before is handed over; gathered into `bytes`,
// which holds the block's size.
void send(const TessalyPeer::BlockSource& block, std::vector<char>& mapping, std::string& bytes)
{
    ASSERT_EQ(bytes.size(), block.size);
    uint64_t remaining = block.size;
    std::size_t at = 0;
    while (remaining > 0) {
        const auto chunk = std::size_t(std::min<uint64_t>(remaining, AdobeIFace::kMaxChunkSize));
        char* area = mapping.data() + AdobeIFace::kMessageHeaderSize + AdobeIFace::kChunkHeaderSize;
        ASSERT_TRUE(block.fill(area, chunk));
        std::copy(area, area + chunk, bytes.begin() + std::ptrdiff_t(at));
        at += chunk;
        if (block.prepare && remaining > chunk)
            block.prepare(std::size_t(std::min<uint64_t>(remaining - chunk, AdobeIFace::kMaxChunkSize)));
        remaining -= chunk;
    }
}

TEST(PeerTiledDocument, ChannelsGoOutThroughBuffersTakenOnce)
{
    constexpr int32_t width = 3000;
    constexpr int32_t height = 1000; // three chunks and a piece
    AdobeIFace::Tessaly::PeerTiledDocument document;
    document.info.elementType = DataStorage::ChannelType_u8;
    document.info.imageChannels = DataStorage::ChannelSet(
        3, DataStorage::ChannelId_Red, DataStorage::ChannelId_Green, DataStorage::ChannelId_Blue);
    document.info.documentChannels = document.info.imageChannels;
    document.info.documentSize = document.info.layerSize = QSize(width, height);
    document.info.targetArea = DataStorage::DataRect(0, 0, width, height);
    std::vector<std::string> samples;
    for (int c = 0; c < 3; ++c) {
        std::string plane(std::size_t(width) * height, '\\0');
        for (std::size_t i = 0; i < plane.size(); ++i)
            plane[i] = char((i * 2654435761u >> (8 * c)) & 0xFF);
        DataChannel::ptr_t channel(new DataChannel(QSize(width, height), DataStorage::ChannelType_u8));
        ASSERT_TRUE(channel->writeRect(channel->bounds(), plane.data(), width));
        document.channels.push_back(channel);
        samples.push_back(std::move(plane));
    }
    const std::vector<TessalyPeer::BlockSource> blocks = document.takeBlocks();
    ASSERT_EQ(blocks.size(), 4u); // the description, then the channels
    std::vector<char> mapping(AdobeIFace::kNominalMappingSize);
    std::vector<std::string> bytes(3, std::string(samples[0].size(), '\x5A'));
    send(blocks[1], mapping, bytes[0]);
    // The buffers are there: the next channels take no new memory for them.
    const long before = ownMinorFaults();
    send(blocks[2], mapping, bytes[1]);
    send(blocks[3], mapping, bytes[2]);
    const long faults = ownMinorFaults() - before;
    for (int c = 0; c < 3; ++c)
        EXPECT_TRUE(bytes[std::size_t(c)] == samples[std::size_t(c)]) << "channel " << c;
    // A chunk read ahead is 256 small pages: two channels' own buffers were hundreds of faults.
    EXPECT_LE(faults, 16) << "the channels' streams took buffers of their own";
}

} // namespace
