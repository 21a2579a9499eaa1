#pragma once

#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/ground/AIException.h"
#include "adobeiface/ground/ExchangeTurn.h"

#include <QColor>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

// The exchange with Tessaly as the broker sees it: the message area, round trips, nested
// requests, block transfer and the message loop. `Broker` (the one `StubBroker`) supplies the
// state (area, capacity, nesting counter, stop flag, semaphores, Tessaly's process) and the
// handlers of the messages the loop serves.
//
// While a round trip waits past its first slice it serves the thread's Qt events, which may run
// plug-in code that calls locked procedures: no caller holds ApiLock across a round trip.
//
// Every protocol fault sets the stop flag and throws DummyException; once the flag is set, every
// further exchange throws at once, so no caller goes on posting and waiting after a fault. No
// read or write reaches past the mapping's real size.

namespace Vemar::AdobeIFace {

template <typename Broker> class MessageCenter
{
public:
    using DummyException = AdobeIFace::DummyException;

    // Serves messages until the conversations opened here are closed or the stop flag is set.
    void MessageLoop() noexcept;
    // Serves exactly the message in the area; no loop, no nesting count, no catch.
    void DispatchOne(bool& finished);

    // Hands the turn to Tessaly and waits for its next message.
    void RoundTrip();
    // RoundTrip, then serves Tessaly's requests until the message in the area is an answer.
    void RoundTripNested();
    // The same, doing work() after the turn is handed over and before the wait: work that needs
    // nothing of the area runs while Tessaly takes its turn.
    template <typename Work> void RoundTripNestedWith(Work&& work);
    // RoundTripNested in two steps, which may be taken on two threads one after the other:
    // BeginRoundTrip hands the turn to Tessaly and waits for its next message for the first slice,
    // serving no events, and returns whether it came; EndRoundTrip waits on where it had not,
    // serving the thread's events between the slices, and serves Tessaly's requests until the
    // message in the area is an answer.
    bool BeginRoundTrip();
    void EndRoundTrip(bool messageCame);
    // Writes {code, length 1, request} and performs RoundTripNested; code -1 is a fault.
    void SendRequestByte(int32_t code, bool request);
    // Writes {code, length 8, request} and returns the payload for the caller to fill before its
    // round trip; code -1 is a fault.
    char* PrepareRequest8(int32_t code, bool request);

    void SendBlock(const void* data, uint32_t size, bool nested);
    void SendBlock(const std::vector<uint8_t>& block, bool nested)
    {
        SendBlock(block.data(), static_cast<uint32_t>(block.size()), nested);
    }
    // The same chunks, each filled in place by fill(char* out, uint32_t offset, uint32_t count)
    // with bytes offset .. offset + count - 1 of the block: a block made on the fly never needs
    // a copy of its own.
    template <typename Fill> void SendBlockFilled(uint32_t size, Fill&& fill, bool nested);
    // As SendBlockFilled; after each chunk is handed over, prepare(offset, count) is told the
    // next chunk's bytes while Tessaly takes the current one.
    template <typename Fill, typename Prepare>
    void SendBlockFilled(uint32_t size, Fill&& fill, bool nested, Prepare&& prepare);
    // Tessaly has put the block's first chunk into the area.
    void ReceiveBlock(std::vector<uint8_t>& block);
    void ReceiveBlockInto(void* buffer, uint32_t size);
    // The size (its significant low 32 bits) that the block's first chunk, in the area, announces.
    uint32_t AnnouncedBlockSize();
    // Receives a block of size bytes, handing each chunk's bytes to sink(const char*, uint32_t)
    // straight from the area, in order, before it is acknowledged.
    template <typename Sink> void ReceiveBlockStreamed(uint32_t size, Sink&& sink);
    // As ReceiveBlockStreamed with a second step: take(data, count) copies the chunk out of the
    // area before it is acknowledged, use() then works on the copy while Tessaly writes the next
    // chunk.
    template <typename Take, typename Use> void ReceiveBlockStreamed(uint32_t size, Take&& take, Use&& use);

    // Colour picking (4035): Tessaly answers with the picked colour.
    QColor RequestColor(const QColor& colour);

    // --- The message area, bounded by the mapping's real size ---
    MessageHeader readHeader();
    // Writes the header and returns the payload, which must fit in the mapping.
    char* writeMessage(int32_t code, int32_t request, int32_t length);
    char* payload(int32_t length);
    void clearRequestFlag();
    // The message must be {code, request 0, length}.
    void expectMessage(int32_t code, int32_t length);
    [[noreturn]] void fault();

private:
    // How long a round trip looks for Tessaly's answer before it sleeps. While a block moves,
    // Tessaly answers once it has copied a chunk, some hundreds of microseconds after the turn was
    // handed over; a wait that sleeps before then adds a wake-up to every chunk, which on a
    // virtual machine costs more than the copy.
    static constexpr std::chrono::microseconds kAnswerSpin{1000};

    // How long a round trip waits for Tessaly's message before it serves the thread's events, and
    // then between servings.
    static constexpr int kSliceMs = static_cast<int>(kExchangeSlice.count());

    Broker& self() { return static_cast<Broker&>(*this); }
    void serveNestedRequests();
    // A round trip's steps: the turn handed over, the first slice's wait, the wait past it.
    void handTurn();
    bool waitFirstSlice();
    void waitPastFirstSlice();
    uint32_t maxChunk();
    static constexpr uint32_t kReserveLimit = 64u << 20;
    template <typename Work> void RoundTripWith(Work&& work);
    // Reads one chunk header; checks 0 < size <= limit (size 0 only when limit is 0).
    uint32_t readChunkSize(uint32_t limit);
};

// ---------------------------------------------------------------------------------------------

template <typename Broker> [[noreturn]] void MessageCenter<Broker>::fault()
{
    self().stop = 1;
    throw DummyException();
}

template <typename Broker> MessageHeader MessageCenter<Broker>::readHeader()
{
    Broker& b = self();
    if (b.view == nullptr || b.capacity < kMessageHeaderSize)
        fault();
    MessageHeader header;
    std::memcpy(&header, b.view, sizeof header);
    return header;
}

template <typename Broker> char* MessageCenter<Broker>::payload(int32_t length)
{
    Broker& b = self();
    if (b.view == nullptr || length < 0
        || static_cast<int64_t>(kMessageHeaderSize) + length > static_cast<int64_t>(b.capacity))
        fault();
    return b.view + kMessageHeaderSize;
}

template <typename Broker> char* MessageCenter<Broker>::writeMessage(int32_t code, int32_t request, int32_t length)
{
    if (self().stop != 0)
        fault();
    char* data = payload(length);
    const MessageHeader header{code, length, request};
    std::memcpy(self().view, &header, sizeof header);
    return data;
}

template <typename Broker> void MessageCenter<Broker>::clearRequestFlag()
{
    const int32_t zero = 0;
    readHeader();
    std::memcpy(self().view + offsetof(MessageHeader, request), &zero, sizeof zero);
}

template <typename Broker> void MessageCenter<Broker>::expectMessage(int32_t code, int32_t length)
{
    const MessageHeader header = readHeader();
    if (header.code != code || header.request != 0 || header.length != length)
        fault();
    payload(length);
}

template <typename Broker> void MessageCenter<Broker>::RoundTrip()
{
    RoundTripWith([] { });
}

template <typename Broker> template <typename Work> void MessageCenter<Broker>::RoundTripWith(Work&& work)
{
    handTurn();
    work();
    if (!waitFirstSlice())
        waitPastFirstSlice();
}

template <typename Broker> void MessageCenter<Broker>::handTurn()
{
    Broker& b = self();
    // After a fault nothing is exchanged any more; before the handshake there is nothing to
    // exchange with.
    if (b.stop != 0 || !b.master || !b.slave)
        fault();
    b.master->post();
}

template <typename Broker> bool MessageCenter<Broker>::waitFirstSlice()
{
    return self().slave->timedWait(kSliceMs, kAnswerSpin);
}

template <typename Broker> void MessageCenter<Broker>::waitPastFirstSlice()
{
    Broker& b = self();
    for (;;) {
        b.processThreadEvents();
        if (!b.hostAlive())
            fault();
        if (b.slave->timedWait(kSliceMs))
            return;
    }
}

template <typename Broker> bool MessageCenter<Broker>::BeginRoundTrip()
{
    handTurn();
    return waitFirstSlice();
}

template <typename Broker> void MessageCenter<Broker>::EndRoundTrip(bool messageCame)
{
    if (!messageCame)
        waitPastFirstSlice();
    serveNestedRequests();
}

template <typename Broker> void MessageCenter<Broker>::serveNestedRequests()
{
    while (self().stop == 0 && readHeader().request == 1) {
        // The request is the nested loop's own conversation: cleared here, it is not counted twice.
        clearRequestFlag();
        MessageLoop();
    }
    if (self().stop != 0)
        fault();
}

template <typename Broker> void MessageCenter<Broker>::RoundTripNested()
{
    RoundTrip();
    serveNestedRequests();
}

template <typename Broker> template <typename Work> void MessageCenter<Broker>::RoundTripNestedWith(Work&& work)
{
    RoundTripWith(std::forward<Work>(work));
    serveNestedRequests();
}

template <typename Broker> void MessageCenter<Broker>::SendRequestByte(int32_t code, bool request)
{
    if (code == -1)
        fault();
    writeMessage(code, request ? 1 : 0, kByteMessageLength);
    RoundTripNested();
}

template <typename Broker> char* MessageCenter<Broker>::PrepareRequest8(int32_t code, bool request)
{
    if (code == -1)
        fault();
    return writeMessage(code, request ? 1 : 0, 8);
}

template <typename Broker> uint32_t MessageCenter<Broker>::maxChunk()
{
    const int64_t room = static_cast<int64_t>(self().capacity) - kMessageHeaderSize - kChunkHeaderSize;
    if (room <= 0)
        fault();
    return static_cast<uint32_t>(std::min<int64_t>(room, kMaxChunkSize));
}

template <typename Broker>
template <typename Fill>
void MessageCenter<Broker>::SendBlockFilled(uint32_t size, Fill&& fill, bool nested)
{
    SendBlockFilled(size, std::forward<Fill>(fill), nested, [](uint32_t, uint32_t) { });
}

template <typename Broker>
template <typename Fill, typename Prepare>
void MessageCenter<Broker>::SendBlockFilled(uint32_t size, Fill&& fill, bool nested, Prepare&& prepare)
{
    uint32_t remaining = size;
    uint32_t offset = 0;
    const uint32_t limit = maxChunk();
    do {
        const uint32_t chunk = std::min(remaining, limit);
        char* out = writeMessage(kMsgChunk, 0, kChunkPayloadLength);
        const int64_t chunkSize = chunk;
        const int64_t remainingCount = remaining;
        std::memcpy(out, &chunkSize, 8);
        std::memcpy(out + 8, &remainingCount, 8);
        payload(kChunkHeaderSize + static_cast<int32_t>(chunk));
        if (chunk > 0)
            fill(out + kChunkHeaderSize, offset, chunk);
        const uint32_t next = std::min(remaining - chunk, limit);
        RoundTripNestedWith([&] {
            if (next > 0)
                prepare(offset + chunk, next);
        });
        expectMessage(kMsgChunkAck, kByteMessageLength);
        offset += chunk;
        remaining -= chunk;
    } while (remaining > 0);
    writeMessage(kMsgBlockEnd, 0, kByteMessageLength);
    if (nested)
        RoundTripNested();
    else
        RoundTrip();
}

template <typename Broker> void MessageCenter<Broker>::SendBlock(const void* data, uint32_t size, bool nested)
{
    const auto* bytes = static_cast<const char*>(data);
    SendBlockFilled(
        size, [bytes](char* out, uint32_t offset, uint32_t count) { std::memcpy(out, bytes + offset, count); },
        nested);
}

template <typename Broker> uint32_t MessageCenter<Broker>::readChunkSize(uint32_t limit)
{
    expectMessage(kMsgChunk, kChunkPayloadLength);
    const char* in = payload(kChunkPayloadLength);
    int64_t chunkSize = 0;
    std::memcpy(&chunkSize, in, 8);
    // Only the low 32 bits are significant in this exchange.
    const auto chunk = static_cast<uint32_t>(static_cast<uint64_t>(chunkSize) & 0xFFFFFFFFu);
    if (limit == 0) {
        if (chunk != 0)
            fault();
        return 0;
    }
    if (chunk == 0 || chunk > limit || chunk > maxChunk())
        fault();
    payload(kChunkHeaderSize + static_cast<int32_t>(chunk));
    return chunk;
}

template <typename Broker> void MessageCenter<Broker>::ReceiveBlock(std::vector<uint8_t>& block)
{
    const uint32_t size = AnnouncedBlockSize();
    // The block grows with the data that really arrives; the announced size only reserves, and
    // only up to a bound, so a false announcement cannot claim gigabytes.
    block.clear();
    try {
        block.reserve(std::min<uint32_t>(size, kReserveLimit));
    } catch (const std::bad_alloc&) {
        fault();
    }
    ReceiveBlockStreamed(size, [this, &block](const char* data, uint32_t chunk) {
        try {
            block.insert(block.end(), data, data + chunk);
        } catch (const std::bad_alloc&) {
            fault();
        }
    });
}

template <typename Broker> void MessageCenter<Broker>::ReceiveBlockInto(void* buffer, uint32_t size)
{
    auto* out = static_cast<char*>(buffer);
    ReceiveBlockStreamed(size, [&out](const char* data, uint32_t chunk) {
        std::memcpy(out, data, chunk);
        out += chunk;
    });
}

template <typename Broker> uint32_t MessageCenter<Broker>::AnnouncedBlockSize()
{
    expectMessage(kMsgChunk, kChunkPayloadLength);
    int64_t remainingField = 0;
    std::memcpy(&remainingField, payload(kChunkPayloadLength) + 8, 8);
    return static_cast<uint32_t>(static_cast<uint64_t>(remainingField) & 0xFFFFFFFFu);
}

template <typename Broker>
template <typename Take, typename Use>
void MessageCenter<Broker>::ReceiveBlockStreamed(uint32_t size, Take&& take, Use&& use)
{
    uint32_t remaining = size;
    if (remaining == 0) {
        readChunkSize(0);
        writeMessage(kMsgChunkAck, 0, kByteMessageLength);
        RoundTripNested();
    }
    while (remaining > 0) {
        const uint32_t chunk = readChunkSize(std::min(remaining, kMaxChunkSize));
        take(static_cast<const char*>(self().view + kMessageHeaderSize + kChunkHeaderSize), chunk);
        remaining -= chunk;
        writeMessage(kMsgChunkAck, 0, kByteMessageLength);
        RoundTripNestedWith([&] { use(chunk); });
    }
    expectMessage(kMsgBlockEnd, kByteMessageLength);
}

template <typename Broker>
template <typename Sink>
void MessageCenter<Broker>::ReceiveBlockStreamed(uint32_t size, Sink&& sink)
{
    ReceiveBlockStreamed(size, std::forward<Sink>(sink), [](uint32_t) { });
}

template <typename Broker> QColor MessageCenter<Broker>::RequestColor(const QColor& colour)
{
    char* out = writeMessage(kMsgPickColor, 1, kPickColorLength);
    const int16_t rgb[3] = {
        static_cast<int16_t>(colour.red()), static_cast<int16_t>(colour.green()), static_cast<int16_t>(colour.blue())};
    std::memcpy(out, rgb, sizeof rgb);
    RoundTripNested();
    // The answer's code is not examined.
    const MessageHeader header = readHeader();
    if (header.request != 0 || header.length != kPickColorLength)
        fault();
    uint16_t picked[3];
    std::memcpy(picked, payload(kPickColorLength), sizeof picked);
    QColor result;
    result.setRgb(picked[0], picked[1], picked[2], 255);
    return result;
}

template <typename Broker> void MessageCenter<Broker>::DispatchOne(bool& finished)
{
    finished = true;
    self().dispatch(readHeader().code, finished);
}

template <typename Broker> void MessageCenter<Broker>::MessageLoop() noexcept
{
    Broker& b = self();
    const int32_t entry = b.nesting;
    b.nesting = entry + 1;
    try {
        do {
            if (b.stop != 0)
                return;
            if (readHeader().request == 1) {
                clearRequestFlag();
                ++b.nesting;
            }
            bool finished = false;
            b.dispatch(readHeader().code, finished);
            if (finished)
                --b.nesting;
        } while (b.nesting > entry);
    } catch (...) {
        b.stop = 1;
    }
}

} // namespace Vemar::AdobeIFace
