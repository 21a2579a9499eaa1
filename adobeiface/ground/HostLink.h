#pragma once

#include <QColor>

#include <cstdint>
#include <mutex>
#include <vector>

// What a callback may ask of the host beyond its own room: the exchange with Tessaly (nested
// requests, blocks, colour picking) and the run's state (parent window, clock, channel ports).
// The broker hands itself over as the one HostLink of the process while it lives; callbacks reach
// it through CurrentHostLink, for a conversation with Tessaly through TalkToTessaly (whose
// conversations alone use the message area while the plug-in runs), and never see the broker
// itself.
//
// Every exchange operation throws DummyException on a protocol fault, as the exchange does.

namespace Vemar::AdobeIFace {

namespace Stub {
class PortMap;
}

class HostLink
{
public:
    virtual ~HostLink() = default;

    // --- The message area and the exchange ---
    // Writes the header and returns the payload, which must fit in the mapping.
    virtual char* writeMessage(int32_t code, int32_t request, int32_t length) = 0;
    virtual char* payload(int32_t length) = 0;
    // The message in the area must be {code, request 0, length}.
    virtual void expectMessage(int32_t code, int32_t length) = 0;
    // Writes {code, length 8, request} and returns the payload to fill before the round trip.
    virtual char* prepareRequest8(int32_t code, bool request) = 0;
    // Hands the turn to Tessaly and serves its requests until the message is an answer.
    virtual void roundTripNested() = 0;
    // The same round trip in two steps, which may be taken on two threads one after the other (the
    // area is the second's once the first has ended): beginRoundTrip hands the turn to Tessaly and
    // waits for its next message for a first slice of 50 ms, serving no events, and returns whether
    // it came; endRoundTrip waits on where it had not, as roundTripNested does past its first
    // slice, and serves Tessaly's requests until the message is an answer.
    virtual bool beginRoundTrip() = 0;
    virtual void endRoundTrip(bool messageCame) = 0;
    // Whether the message in the area is a request of Tessaly's, which endRoundTrip serves.
    virtual bool tessalyAsks() = 0;
    // Writes {code, length 1, request} and performs roundTripNested.
    virtual void sendRequestByte(int32_t code, bool request) = 0;
    virtual void sendBlock(const void* data, uint32_t size, bool nested) = 0;
    void sendBlock(const std::vector<uint8_t>& block, bool nested)
    {
        sendBlock(block.data(), static_cast<uint32_t>(block.size()), nested);
    }
    // Tessaly has put the block's first chunk into the area.
    virtual void receiveBlock(std::vector<uint8_t>& block) = 0;
    // Colour picking: Tessaly answers with the picked colour.
    virtual QColor requestColor(const QColor& colour) = 0;

    // --- The run's state ---
    virtual uintptr_t parentWindow() const = 0;
    // Milliseconds since the broker was made.
    virtual int32_t elapsedMs() const = 0;
    // The port map, with the run's outputs settled for a port to read or write them: throws what a
    // failed store of the outputs threw.
    virtual Stub::PortMap& ports() = 0;
    // A port read or wrote pixels: the run counts it as asking for them. Any thread.
    virtual void portPixelsTouched() = 0;
    // A port's write of pixels (under the API lock, the port map settled) holds this turn from
    // before portWriting to after portWrote: the run's stores of its outputs do not write
    // meanwhile, as two writers in one tile at once lose each other's pixels. A link without
    // stores hands out no lock.
    virtual std::unique_lock<std::mutex> portWriteTurn() { return {}; }
    // A port is about to write pixels, and has written them (under the API lock): the tile memory
    // the next writes take may be made ready ahead. Only a hint; a link may do nothing.
    virtual void portWriting() { }
    virtual void portWrote() { }
    // Whether the plug-in's run is over (its last call has returned): a port call then answers -1
    // and touches nothing, and a callback's conversation does not reach Tessaly. Any thread; it
    // turns true under ExchangeLock and the API lock, after a conversation or a locked call under
    // way has ended.
    virtual bool runOver() const = 0;
};

// The broker's link while it lives, else null. Set only by the main thread, before the worker
// starts and after it has ended.
HostLink* CurrentHostLink() noexcept;
void SetHostLink(HostLink* link) noexcept;

} // namespace Vemar::AdobeIFace
