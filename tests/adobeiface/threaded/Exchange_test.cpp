// The exchange primitives of the broker, run in this process: the broker works on a thread of its
// own and the peer answers from the test's thread, through a real mapping and real semaphores.

#include "RecordingPeer.h"
#include "adobeiface/broker/StubBroker.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/ground/ExchangeTurn.h"
#include "adobeiface/ground/HostLink.h"
#include "adobeiface/tessaly/TessalyPeer.h"
#include "platform/ChildProcess.h"
#include "platform/InterprocessSemaphore.h"

#include <QThread>
#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <thread>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Stub::StubBroker;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;
using Vemar::Testing::RecordingPeer;

namespace {

using Dummy = MessageCenter<StubBroker>::DummyException;

std::vector<uint8_t> pattern(std::size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    return bytes;
}

// A broker on its own thread: the handshake, then the operation under test. The peer answers
// the handshake with whatever the test writes next.
class BrokerThread
{
public:
    explicit BrokerThread(TessalyPeer& peer)
        : peer_(peer)
    {
        peer_.writeHandshake();
        broker_ = std::make_unique<StubBroker>(peer_.name(), 0);
    }
    ~BrokerThread() { join(); }

    void run(std::function<void(StubBroker&)> operation)
    {
        worker_ = std::thread([this, operation] {
            try {
                bool finished = false;
                broker_->Process_Handshake(finished);
                operation(*broker_);
            } catch (const Dummy&) {
                faulted_ = true;
            }
        });
    }
    // Waits for the handshake reply; the peer then holds the turn.
    bool handshakeAnswered() { return peer_.waitForTendril() && peer_.header().code == kMsgHandshakeReply; }
    void join()
    {
        if (worker_.joinable())
            worker_.join();
    }
    bool faulted() const { return faulted_; }
    StubBroker& broker() { return *broker_; }

private:
    TessalyPeer& peer_;
    std::unique_ptr<StubBroker> broker_;
    std::thread worker_;
    bool faulted_ = false;
};

void writeChunk(TessalyPeer& peer, int64_t chunkSize, int64_t remaining, int32_t code = kMsgChunk,
    int32_t length = kChunkPayloadLength)
{
    char header[kChunkHeaderSize];
    std::memcpy(header, &chunkSize, 8);
    std::memcpy(header + 8, &remaining, 8);
    peer.writeMessage(code, 0, length, header, sizeof header);
}

TEST(ExchangeTest, SendBlockCutsChunksOfAtMost0xFFF70Bytes)
{
    const struct
    {
        std::size_t size;
        std::vector<uint32_t> chunks;
        std::vector<int64_t> remaining;
    } cases[] = {
        {0, {0}, {0}},
        {1, {1}, {1}},
        {0xFFF70, {0xFFF70}, {0xFFF70}},
        {0xFFF71, {0xFFF70, 1}, {0xFFF71, 1}},
        {2 * 0xFFF70 + 5, {0xFFF70, 0xFFF70, 5}, {2 * 0xFFF70 + 5, 0xFFF70 + 5, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        RecordingPeer peer;
        BrokerThread thread(peer);
        const auto block = pattern(c.size);
        thread.run([&](StubBroker& broker) { broker.SendBlock(block, false); });
        ASSERT_TRUE(thread.handshakeAnswered());
        ASSERT_TRUE(peer.exchange(kMsgDocument, 0, 0)); // answers the handshake
        const auto received = peer.receiveBlock();
        ASSERT_TRUE(received.has_value());
        EXPECT_EQ(*received, block);
        EXPECT_EQ(peer.lastChunkSizes, c.chunks);
        EXPECT_EQ(peer.lastChunkRemaining, c.remaining);
        peer.writeMessage(kMsgRunFilter, 0, 0); // answers 5002
        peer.post();
        thread.join();
        EXPECT_FALSE(thread.faulted());
    }
}

TEST(ExchangeTest, ChunksNeverReachPastASmallMapping)
{
    RecordingPeer peer(4096);
    BrokerThread thread(peer);
    const auto block = pattern(10000);
    thread.run([&](StubBroker& broker) { broker.SendBlock(block, false); });
    ASSERT_TRUE(thread.handshakeAnswered());
    ASSERT_TRUE(peer.exchange(kMsgDocument, 0, 0));
    const auto received = peer.receiveBlock();
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, block);
    EXPECT_EQ(peer.lastChunkSizes, (std::vector<uint32_t>{4068, 4068, 1864}));
    peer.writeMessage(kMsgRunFilter, 0, 0);
    peer.post();
    thread.join();
    EXPECT_FALSE(thread.faulted());
}

TEST(ExchangeTest, ReceiveBlockReassemblesChunks)
{
    for (const std::size_t size : {std::size_t(0), std::size_t(5), std::size_t(0xFFF71)}) {
        SCOPED_TRACE(size);
        TessalyPeer peer;
        BrokerThread thread(peer);
        std::vector<uint8_t> received = {1, 2, 3};
        thread.run([&](StubBroker& broker) { broker.ReceiveBlock(received); });
        ASSERT_TRUE(thread.handshakeAnswered());
        const auto block = pattern(size);
        ASSERT_TRUE(peer.sendBlock(block, 0x10000));
        thread.join();
        EXPECT_FALSE(thread.faulted());
        EXPECT_EQ(received, block);
        EXPECT_FALSE(peer.tendrilPosted()) << "5002 is answered by the caller's next message";
    }
}

TEST(ExchangeTest, ReceiveBlockIntoAFixedBuffer)
{
    TessalyPeer peer;
    BrokerThread thread(peer);
    std::vector<uint8_t> buffer(300, 0xEE);
    thread.run([&](StubBroker& broker) { broker.ReceiveBlockInto(buffer.data(), 300); });
    ASSERT_TRUE(thread.handshakeAnswered());
    const auto block = pattern(300);
    ASSERT_TRUE(peer.sendBlock(block, 128));
    thread.join();
    EXPECT_FALSE(thread.faulted());
    EXPECT_EQ(buffer, block);
}

// Chunks that do not fit what the block announced, the protocol or the mapping.
TEST(ExchangeTest, MalformedChunksAreProtocolFaults)
{
    const struct
    {
        const char* what;
        std::size_t mapping;
        int64_t chunk;
        int64_t remaining;
        int32_t code;
        int32_t length;
    } cases[] = {
        {"chunk larger than what remains", 0x100000, 20, 10, kMsgChunk, kChunkPayloadLength},
        {"chunk of 0 while something remains", 0x100000, 0, 10, kMsgChunk, kChunkPayloadLength},
        {"chunk larger than 0xFFF70", 0x200000, 0xFFF71, 0x200000, kMsgChunk, kChunkPayloadLength},
        {"chunk past the mapping", 4096, 4069, 5000, kMsgChunk, kChunkPayloadLength},
        {"data in an empty block", 0x100000, 3, 0, kMsgChunk, kChunkPayloadLength},
        {"wrong code", 0x100000, 4, 4, kMsgChunkAck, kChunkPayloadLength},
        {"wrong length", 0x100000, 4, 4, kMsgChunk, 25},
        {"huge announcement", 0x100000, 0xFFFFFFFF, 0xFFFFFFFF, kMsgChunk, kChunkPayloadLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TessalyPeer peer(c.mapping);
        BrokerThread thread(peer);
        std::vector<uint8_t> received;
        thread.run([&](StubBroker& broker) { broker.ReceiveBlock(received); });
        ASSERT_TRUE(thread.handshakeAnswered());
        writeChunk(peer, c.chunk, c.remaining, c.code, c.length);
        peer.post();
        thread.join();
        EXPECT_TRUE(thread.faulted());
        EXPECT_EQ(thread.broker().stop, 1);
        EXPECT_FALSE(peer.tendrilPosted());
    }
}

TEST(ExchangeTest, AHugeAnnouncementClaimsOnlyWhatArrives)
{
    TessalyPeer peer;
    BrokerThread thread(peer);
    std::vector<uint8_t> received;
    thread.run([&](StubBroker& broker) { broker.ReceiveBlock(received); });
    ASSERT_TRUE(thread.handshakeAnswered());
    writeChunk(peer, 16, 0xFFFFFFF0);
    peer.post();
    ASSERT_TRUE(peer.waitForTendril());
    ASSERT_EQ(peer.header().code, kMsgChunkAck);
    // Break off: the block is far from complete.
    peer.writeMessage(kMsgBlockEnd, 0, 1);
    peer.post();
    thread.join();
    EXPECT_TRUE(thread.faulted());
    EXPECT_EQ(received.size(), 16u);
    EXPECT_LE(received.capacity(), std::size_t(64) << 20);
}

TEST(ExchangeTest, AcknowledgementOfTheWrongLengthIsAFault)
{
    TessalyPeer peer;
    BrokerThread thread(peer);
    const auto block = pattern(10);
    thread.run([&](StubBroker& broker) { broker.SendBlock(block, true); });
    ASSERT_TRUE(thread.handshakeAnswered());
    ASSERT_TRUE(peer.exchange(kMsgDocument, 0, 0));
    ASSERT_EQ(peer.header().code, kMsgChunk);
    peer.writeMessage(kMsgChunkAck, 0, 2);
    peer.post();
    thread.join();
    EXPECT_TRUE(thread.faulted());
    EXPECT_FALSE(peer.tendrilPosted());
}

// Tessaly answers a chunk with a request of its own: a load (of a module that does not exist)
// is served by a nested loop, then the acknowledgement is checked.
TEST(ExchangeTest, NestedRequestIsServedBeforeTheAcknowledgement)
{
    TessalyPeer peer;
    BrokerThread thread(peer);
    const auto block = pattern(10);
    thread.run([&](StubBroker& broker) { broker.SendBlock(block, false); });
    ASSERT_TRUE(thread.handshakeAnswered());
    ASSERT_TRUE(peer.exchange(kMsgDocument, 0, 0));
    ASSERT_EQ(peer.header().code, kMsgChunk);
    peer.writeLoad("PluginMain", "/nonexistent/module.so");
    std::memcpy(peer.area() + 8, "\x01\0\0\0", 4);
    peer.post();
    ASSERT_TRUE(peer.waitForTendril());
    EXPECT_EQ(peer.header().code, kMsgLoadReply);
    int32_t found = -1;
    std::memcpy(&found, peer.payload(), 4);
    EXPECT_EQ(found, 0);
    ASSERT_TRUE(peer.exchange(kMsgChunkAck, 0, 1));
    EXPECT_EQ(peer.header().code, kMsgBlockEnd);
    peer.writeMessage(kMsgRunFilter, 0, 0);
    peer.post();
    thread.join();
    EXPECT_FALSE(thread.faulted());
    EXPECT_EQ(thread.broker().nesting, 0);
}

TEST(ExchangeTest, ColourPicking)
{
    const struct
    {
        const char* what;
        int32_t length;
        uint16_t rgb[3];
        bool fault;
        bool valid;
    } cases[] = {
        {"plain answer", 8, {200, 100, 50}, false, true},
        {"component above 255", 8, {300, 0, 0}, false, false},
        {"answer of length 7", 7, {1, 2, 3}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TessalyPeer peer;
        BrokerThread thread(peer);
        QColor picked;
        thread.run([&](StubBroker& broker) { picked = broker.RequestColor(QColor(1, 2, 3)); });
        ASSERT_TRUE(thread.handshakeAnswered());
        ASSERT_TRUE(peer.exchange(kMsgDocument, 0, 0));
        const MessageHeader h = peer.header();
        EXPECT_EQ(h.code, kMsgPickColor);
        EXPECT_EQ(h.request, 1);
        EXPECT_EQ(h.length, 8);
        int16_t sent[3];
        std::memcpy(sent, peer.payload(), sizeof sent);
        EXPECT_EQ(sent[0], 1);
        EXPECT_EQ(sent[1], 2);
        EXPECT_EQ(sent[2], 3);
        peer.writeMessage(9999, 0, c.length, c.rgb, sizeof c.rgb); // the answer's code is not examined
        peer.post();
        thread.join();
        EXPECT_EQ(thread.faulted(), c.fault);
        if (!c.fault) {
            EXPECT_EQ(picked.isValid(), c.valid);
            if (c.valid) {
                EXPECT_EQ(picked, QColor(200, 100, 50, 255));
            }
        }
    }
}

TEST(ExchangeTest, AfterAFaultNothingIsExchangedAnyMore)
{
    TessalyPeer peer;
    BrokerThread thread(peer);
    bool secondFaulted = false;
    thread.run([&](StubBroker& broker) {
        try {
            broker.SendRequestByte(-1, true);
        } catch (const Dummy&) {
            try {
                broker.SendRequestByte(kMsgCancelTest, true);
            } catch (const Dummy&) {
                secondFaulted = true;
            }
        }
    });
    ASSERT_TRUE(thread.handshakeAnswered());
    peer.writeMessage(kMsgDocument, 0, 0);
    std::vector<char> before(peer.area(), peer.area() + 64);
    peer.post();
    thread.join();
    EXPECT_TRUE(secondFaulted);
    EXPECT_EQ(thread.broker().stop, 1);
    EXPECT_FALSE(peer.tendrilPosted());
    // -1 wrote nothing; the request after the fault posted nothing.
    EXPECT_EQ(peer.header().code, kMsgDocument);
}

TEST(ExchangeTest, HandshakeWithoutItsSemaphoresEndsTheLoop)
{
    TessalyPeer peer;
    peer.writeHandshake();
    Platform::InterprocessSemaphore::remove(peer.name() + "_slave");
    StubBroker broker(peer.name(), 0);
    broker.MessageLoop();
    EXPECT_EQ(broker.stop, 1);
    EXPECT_FALSE(peer.tendrilPosted());
    EXPECT_EQ(peer.header().code, kMsgHandshake) << "no reply is written";
}

TEST(ExchangeTest, AMappingSmallerThanAHeaderIsAFault)
{
    TessalyPeer peer(8);
    StubBroker broker(peer.name(), 0);
    EXPECT_EQ(broker.capacity, 8);
    broker.MessageLoop();
    EXPECT_EQ(broker.stop, 1);
}

TEST(ExchangeTest, AnEmptyMappingCannotBeMapped)
{
    namespace bip = boost::interprocess;
    const std::string name = TessalyPeer::uniqueName("vemar_empty");
    bip::shared_memory_object empty(bip::create_only, name.c_str(), bip::read_write);
    try {
        StubBroker broker(name, 0);
        ADD_FAILURE() << "an empty mapping was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error mapping view (open)");
    }
    bip::shared_memory_object::remove(name.c_str());
}

TEST(ExchangeTest, MissingMappingThrowsTheFixedText)
{
    try {
        StubBroker broker(TessalyPeer::uniqueName("vemar_missing"), 0);
        FAIL() << "a missing mapping was opened";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error opening file mapping object");
    }
}

// The handshake names a process that has ended: the first wait slice without an answer ends the
// exchange.
TEST(ExchangeTest, GoneHostEndsTheWait)
{
    const int64_t pid = Platform::spawnProcess("/bin/true", {});
    ASSERT_GT(pid, 0);
    ASSERT_EQ(Platform::waitForExit(pid, 20000), 0);
    TessalyPeer peer;
    peer.writeHandshake(1, pid);
    StubBroker broker(peer.name(), 0);
    broker.MessageLoop();
    EXPECT_EQ(broker.stop, 1);
    EXPECT_TRUE(broker.hostKnown());
    EXPECT_EQ(broker.hostProcessId(), pid);
    EXPECT_TRUE(peer.tendrilPosted()) << "the reply 2000 was posted before the wait";
}

} // namespace

namespace {

// The descriptor registry's conversation, played by the broker's primitives in the order the
// registry callbacks use them, against the peer's registry.
TEST(ExchangeTest, RegistryConversationWithThePeer)
{
    RecordingPeer peer;
    BrokerThread thread(peer);
    const std::vector<uint8_t> key = {'l', 'a', 's', 't'};
    const std::vector<uint8_t> descriptor = pattern(40);
    std::vector<uint8_t> fetched;
    int32_t foundMissing = -1;
    thread.run([&](StubBroker& broker) {
        const int32_t persistent = 1;
        std::memcpy(broker.writeMessage(kMsgRegistryStore, 1, 4), &persistent, 4);
        broker.RoundTripNested();
        broker.SendBlock(key, false);
        broker.SendBlock(descriptor, false);

        broker.SendRequestByte(kMsgRegistryFetch, true);
        broker.SendBlock(key, false);
        broker.expectMessage(kMsgRegistryFound, 4);
        broker.SendRequestByte(kMsgNextBlock, false);
        broker.ReceiveBlock(fetched);

        broker.SendRequestByte(kMsgRegistryErase, true);
        broker.SendBlock(key, false);

        broker.SendRequestByte(kMsgRegistryFetch, true);
        broker.SendBlock(key, false);
        broker.expectMessage(kMsgRegistryFound, 4);
        std::memcpy(&foundMissing, broker.payload(4), 4);

        broker.writeMessage(kMsgEnd, 0, 1);
        broker.master->post();
    });
    ASSERT_TRUE(thread.handshakeAnswered());
    ASSERT_TRUE(peer.exchange(kMsgDocument, 0, 0));
    while (peer.header().request == 1)
        ASSERT_TRUE(peer.serveRequest());
    EXPECT_EQ(peer.header().code, kMsgEnd);
    thread.join();
    EXPECT_FALSE(thread.faulted());
    EXPECT_EQ(fetched, descriptor);
    EXPECT_EQ(foundMissing, 0);
    EXPECT_TRUE(peer.registry.empty());
    EXPECT_EQ(peer.registryPersistence, std::vector<int32_t>{1});
    EXPECT_EQ(peer.requestsServed,
        (std::vector<int32_t>{kMsgRegistryStore, kMsgRegistryFetch, kMsgRegistryErase, kMsgRegistryFetch}));
}

TEST(ExchangeTest, DocumentBlocksAreSentOnRequest)
{
    TessalyPeer peer;
    BrokerThread thread(peer);
    const std::vector<std::vector<uint8_t>> blocks = {pattern(100), {}, pattern(0xFFF71)};
    std::vector<std::vector<uint8_t>> received(3);
    thread.run([&](StubBroker& broker) {
        for (auto& block : received) {
            broker.SendRequestByte(kMsgNextBlock, false);
            broker.ReceiveBlock(block);
        }
        broker.SendRequestByte(kMsgNextBlock, false); // hands the turn back
    });
    ASSERT_TRUE(thread.handshakeAnswered());
    // The document message answers the handshake here; the broker then asks for the blocks.
    ASSERT_TRUE(peer.sendDocument(blocks));
    peer.writeMessage(kMsgRunFilter, 0, 0);
    peer.post();
    thread.join();
    EXPECT_FALSE(thread.faulted());
    EXPECT_EQ(received, blocks);
    EXPECT_EQ(thread.broker().readHeader().code, kMsgRunFilter);
}

} // namespace

namespace {

// The handshake fits a mapping of 100 bytes, its 1040-byte reply does not: the loop ends without
// writing past the mapping or posting.
TEST(ExchangeTest, ReplyThatDoesNotFitTheMappingIsAFault)
{
    TessalyPeer peer(100);
    peer.writeHandshake();
    StubBroker broker(peer.name(), 0);
    broker.MessageLoop();
    EXPECT_EQ(broker.stop, 1);
    EXPECT_FALSE(peer.tendrilPosted());
    EXPECT_EQ(peer.header().code, kMsgHandshake);
}

} // namespace

namespace {

TEST(ExchangeTest, DispatchOneServesExactlyTheMessageInTheArea)
{
    {
        TessalyPeer peer;
        peer.writeMessage(4242, 0, 0);
        StubBroker broker(peer.name(), 0);
        bool finished = false;
        EXPECT_THROW(broker.DispatchOne(finished), Dummy);
        EXPECT_EQ(broker.stop, 1);
        EXPECT_EQ(broker.nesting, 0);
    }
    {
        // Version 2: the handshake finishes and faults, the reply stays unposted.
        TessalyPeer peer;
        peer.writeHandshake(2);
        StubBroker broker(peer.name(), 0);
        bool finished = false;
        EXPECT_THROW(broker.DispatchOne(finished), Dummy);
        EXPECT_TRUE(finished);
        EXPECT_EQ(peer.header().code, kMsgHandshakeReply);
        EXPECT_FALSE(peer.tendrilPosted());
    }
}

TEST(ExchangeTest, WithoutABrokerThereIsNoExchange)
{
    ASSERT_EQ(Stub::GetBroker(), nullptr);
    ASSERT_EQ(CurrentHostLink(), nullptr);
    std::vector<uint8_t> block;
    EXPECT_THROW(
        TalkToTessaly("the test's talk", [](HostLink& link) { link.sendRequestByte(kMsgCancelTest, true); }), Dummy);
    EXPECT_THROW(TalkToTessaly("the test's talk", [&](HostLink& link) { link.receiveBlock(block); }), Dummy);
    EXPECT_THROW(TalkToTessaly("the test's talk", [](HostLink& link) { link.requestColor(QColor(1, 2, 3)); }), Dummy);
}

TEST(ExchangeTest, TheGlobalBrokerIsCreatedAndDestroyedOnce)
{
    TessalyPeer peer;
    Stub::CreateBroker(peer.name(), 77);
    ASSERT_NE(Stub::GetBroker(), nullptr);
    ASSERT_NE(CurrentHostLink(), nullptr);
    EXPECT_EQ(Stub::GetBroker()->parentWindow, 77u);
    EXPECT_EQ(CurrentHostLink()->parentWindow(), 77u);
    EXPECT_EQ(Stub::GetBroker()->capacity, kNominalMappingSize);
    EXPECT_GE(Stub::GetBroker()->elapsedMs(), 0);
    // The document's five pyramids stand empty until a document arrives: no levels, element type
    // 0, and they belong to the thread that built the broker.
    StubBroker& broker = *Stub::GetBroker();
    for (DataStorage::DataPyramid* pyramid : {&broker.inputPyramid, &broker.outputPyramid, &broker.inputTransparency,
             &broker.outputTransparency, &broker.maskPyramid}) {
        EXPECT_EQ(pyramid->levelCount(), 0);
        EXPECT_EQ(pyramid->channelType(), 0);
        EXPECT_EQ(pyramid->parent(), nullptr);
        EXPECT_EQ(pyramid->thread(), QThread::currentThread());
    }
    Stub::DestroyBroker();
    EXPECT_EQ(Stub::GetBroker(), nullptr);
    EXPECT_EQ(CurrentHostLink(), nullptr);
    Stub::DestroyBroker();
    EXPECT_THROW(Stub::CreateBroker(TessalyPeer::uniqueName("vemar_none"), 0), std::runtime_error);
    EXPECT_EQ(Stub::GetBroker(), nullptr) << "a failed construction leaves no broker";
}

} // namespace

namespace {

// The end of a run in the order the filter run sends it: 4023, the result blocks, 2001.
TEST(ExchangeTest, RunResultWithItsBlocks)
{
    RecordingPeer peer;
    BrokerThread thread(peer);
    const std::vector<std::vector<uint8_t>> blocks = {pattern(64), pattern(64), {}};
    thread.run([&](StubBroker& broker) {
        char* result = broker.writeMessage(kMsgResult, 0, 8);
        const int32_t code = -30;
        std::memcpy(result, &code, 4);
        result[4] = 1;
        broker.RoundTripNested();
        broker.SendRequestByte(kMsgProgress, true); // a request on the way
        for (const auto& block : blocks)
            broker.SendBlock(block, true);
        broker.writeMessage(kMsgEnd, 0, 1);
        broker.master->post();
    });
    ASSERT_TRUE(thread.handshakeAnswered());
    ASSERT_TRUE(peer.exchange(kMsgRunFilter, 0, 0));
    const auto outcome = peer.receiveRunResult();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->result, -30);
    EXPECT_TRUE(outcome->transparencyWritten);
    EXPECT_EQ(outcome->blocks, blocks);
    EXPECT_EQ(peer.requestsServed, std::vector<int32_t>{kMsgProgress});
    thread.join();
    EXPECT_FALSE(thread.faulted());
}

} // namespace
