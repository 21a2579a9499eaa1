// Tessaly misbehaving in the middle of a run, against the real Tendril: a request that would start
// the conversation over (a handshake), call the plug-in again (run, about) or load another one, met
// while the plug-in works or while its result goes out, is a protocol fault wherever in the run it
// comes. Tendril ends as on any other protocol fault: exit code 0, no second run, nothing posted
// after it.

#include "PeerConversation.h"
#include "PeerDocuments.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/TessalyPeer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr int32_t kSide = 64;
constexpr int kExitBound = 20000; // guard against a hang, not a measurement

// Where in the run the peer sends its own request instead of the answer Tendril waits for.
enum class Where
{
    Progress, // the plug-in's first progress report, while its continue call runs
    ResultMessage, // the result message (4023)
    ResultBlock, // the first chunk of the first result block
};

const char* nameOf(Where where)
{
    switch (where) {
    case Where::Progress:
        return "during the plug-in's progress report";
    case Where::ResultMessage:
        return "in answer to the result message";
    case Where::ResultBlock:
        return "while the result block goes out";
    }
    return "";
}

class NestedRequestsTest : public Testing::TendrilTest
{
protected:
    // Handshake, load, document and run, up to the point named: Tendril's message there is in the
    // area, waiting for the peer's answer. False when the exchange went otherwise.
    bool runUntil(TessalyPeer& peer, const PeerDocument& doc, Where where)
    {
        if (!Testing::startAndLoad(peer, "InvertWithProgress", VEMAR_FILTER_PLUGINS_PATH)
            || !peer.sendDocument(doc.blocks()))
            return false;
        peer.writeMessage(kMsgRunFilter, 0, 0);
        peer.post();
        if (!peer.waitForTendril())
            return false;
        if (where == Where::Progress)
            return peer.header().code == kMsgProgress;
        while (peer.header().request == 1) {
            if (!peer.serveRequest())
                return false;
        }
        if (peer.header().code != kMsgResult)
            return false;
        if (where == Where::ResultMessage)
            return true;
        return peer.exchange(kMsgChunkAck, 0, kByteMessageLength) && peer.header().code == kMsgChunk;
    }

    // The peer's request, as Tessaly sends one nested in Tendril's conversation.
    static void writeNested(TessalyPeer& peer, int32_t code)
    {
        switch (code) {
        case kMsgHandshake:
            peer.writeHandshake();
            break;
        case kMsgLoadPlugin:
            peer.writeLoad("InvertWithProgress", VEMAR_FILTER_PLUGINS_PATH);
            break;
        case kMsgAbout:
            peer.writeAbout(1);
            break;
        default:
            peer.writeMessage(code, 0, 0);
        }
        const int32_t request = 1;
        std::memcpy(peer.area() + offsetof(MessageHeader, request), &request, sizeof request);
    }
};

TEST_F(NestedRequestsTest, AHandshakeLoadAboutOrRunAnywhereInTheRunIsAProtocolFault)
{
    const PeerDocument doc = Testing::randomRgb8Document(kSide, kSide, 41);
    const struct
    {
        const char* what;
        int32_t code;
    } requests[] = {
        {"a handshake", kMsgHandshake},
        {"a load", kMsgLoadPlugin},
        {"an about request", kMsgAbout},
        {"a run", kMsgRunFilter},
    };
    for (const Where where : {Where::Progress, Where::ResultMessage, Where::ResultBlock}) {
        for (const auto& request : requests) {
            SCOPED_TRACE(testing::Message() << request.what << " " << nameOf(where));
            std::remove(logPath().c_str());
            TessalyPeer peer;
            peer.tendrilOptions.stderrPath = stderrPath();
            ASSERT_TRUE(runUntil(peer, doc, where)) << readFile(stderrPath());
            writeNested(peer, request.code);
            peer.post();
            // Tendril answers nothing: a reply, a second result or an end message would be posted.
            EXPECT_FALSE(peer.waitForTendril(kExitBound)) << "Tendril answered with message " << peer.header().code;
            EXPECT_EQ(peer.waitTendrilExit(kExitBound), std::optional<int>(0)) << readFile(stderrPath());
            EXPECT_FALSE(peer.tendrilPosted()) << "Tendril posted a message after the fault";
            EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
            // A fault inside the plug-in's call reaches it as a failed callback, and is told once
            // the call has returned.
            if (where == Where::Progress) {
                EXPECT_NE(readFile(logPath()).find("a plug-in callback failed (selector 4); the conversation ends"),
                    std::string::npos)
                    << readFile(logPath());
            }
        }
    }
}

} // namespace
