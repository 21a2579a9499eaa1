#pragma once

#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/TessalyPeer.h"

#include <gtest/gtest.h>

#include <string>

// The first steps of a conversation with the real Tendril, for the end-to-end tests that go on by
// hand where a whole run (Tessaly::RunFilterThroughTendril) would pass what they look at. For test
// programs that are given VEMAR_TENDRIL_PATH.

namespace Vemar::Testing {

// Tendril started with the handshake waiting (its output where the peer's tendrilOptions say), then
// entry of module loaded: a success when Tendril answered both with their replies. The handshake
// names Tessaly's process as hostPid does (-1: this one); program is what starts Tendril (a launcher
// that starts it under conditions of its own, RefusingLauncher.cpp).
inline ::testing::AssertionResult startAndLoad(AdobeIFace::Tessaly::TessalyPeer& peer, const std::string& entry,
    const std::string& module, int64_t hostPid = -1, const std::string& program = VEMAR_TENDRIL_PATH)
{
    peer.writeHandshake(AdobeIFace::kProtocolVersion, hostPid);
    peer.startTendril(program, {}, peer.tendrilOptions);
    if (!peer.waitForTendril())
        return ::testing::AssertionFailure() << "Tendril did not answer the handshake";
    if (peer.header().code != AdobeIFace::kMsgHandshakeReply)
        return ::testing::AssertionFailure() << "Tendril answered the handshake with message " << peer.header().code;
    peer.writeLoad(entry, module);
    peer.post();
    if (!peer.waitForTendril())
        return ::testing::AssertionFailure() << "Tendril did not answer the load";
    if (peer.header().code != AdobeIFace::kMsgLoadReply)
        return ::testing::AssertionFailure() << "Tendril answered the load with message " << peer.header().code;
    return ::testing::AssertionSuccess();
}

} // namespace Vemar::Testing
