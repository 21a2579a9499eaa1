#pragma once

#include "adobeiface/tessaly/TessalyPeer.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

// Tessaly's side of the exchange as the tests watch it: everything the peer serves or receives,
// kept in order for the tests to compare. One thread, the peer's.

namespace Vemar::Testing {

class RecordingPeer : public AdobeIFace::Tessaly::TessalyPeer
{
public:
    using TessalyPeer::TessalyPeer;

    // The chunks of the last block received: their sizes and the counts they announced remaining.
    std::vector<uint32_t> lastChunkSizes;
    std::vector<int64_t> lastChunkRemaining;
    // Messages seen by serveRequest, in order.
    std::vector<int32_t> requestsServed;
    std::vector<std::pair<int32_t, int32_t>> progress;
    std::vector<std::array<int16_t, 3>> coloursAsked; // the initial colour of each 4035
    std::vector<int32_t> registryPersistence; // the flag of each store request

protected:
    void blockStarted() override
    {
        lastChunkSizes.clear();
        lastChunkRemaining.clear();
    }
    void chunkReceived(uint32_t size, int64_t remaining) override
    {
        lastChunkSizes.push_back(size);
        lastChunkRemaining.push_back(remaining);
    }
    void requestServed(int32_t code) override { requestsServed.push_back(code); }
    void progressReported(int32_t done, int32_t total) override { progress.emplace_back(done, total); }
    void colourAsked(const std::array<int16_t, 3>& initial) override { coloursAsked.push_back(initial); }
    void registryStored(int32_t persistent) override { registryPersistence.push_back(persistent); }
};

} // namespace Vemar::Testing
