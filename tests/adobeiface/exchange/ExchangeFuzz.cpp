// Fuzz target: the exchange primitives against an arbitrary peer. The input scripts the peer: a
// header byte picks the mapping size and the operation, then each of the peer's turns is one
// message (a 16-bit length and that many bytes copied into the message area). When the script
// runs out the peer counts as gone. Every outcome must be a normal return or a protocol fault;
// nothing may read or write outside the mapping or the caller's buffers.

#include "adobeiface/exchange/MessageCenter.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace Vemar::AdobeIFace;

class ScriptedBroker : public MessageCenter<ScriptedBroker>
{
public:
    struct Turn
    {
        ScriptedBroker* broker;
        void post() { }
        bool timedWait(int, std::chrono::microseconds = {}) { return broker->nextMessage(); }
    };

    ScriptedBroker(std::size_t size, const uint8_t* script, std::size_t length)
        : area(size)
        , script_(script)
        , left_(length)
    {
        view = area.empty() ? nullptr : area.data();
        capacity = static_cast<int32_t>(area.size());
        master = std::make_unique<Turn>(Turn{this});
        slave = std::make_unique<Turn>(Turn{this});
    }

    // The peer's next turn; false when the script is exhausted.
    bool nextMessage()
    {
        if (left_ < 2)
            return false;
        std::size_t length = static_cast<std::size_t>(script_[0]) | (static_cast<std::size_t>(script_[1]) << 8);
        script_ += 2;
        left_ -= 2;
        length = std::min({length, left_, area.size()});
        if (length > 0)
            std::memcpy(area.data(), script_, length);
        script_ += length;
        left_ -= length;
        return true;
    }

    void processThreadEvents() { }
    bool hostAlive() const { return false; }
    // A tiny catalogue: 1 closes a conversation, 2 serves a block, everything else is a fault.
    void dispatch(int32_t code, bool& finished)
    {
        if (code == 1) {
            finished = true;
            return;
        }
        if (code == 2) {
            writeMessage(kMsgNextBlock, 0, kByteMessageLength);
            RoundTripNested();
            std::vector<uint8_t> block;
            ReceiveBlock(block);
            finished = true;
            return;
        }
        fault();
    }

    std::vector<char> area;
    char* view = nullptr;
    int32_t capacity = 0;
    int32_t nesting = 0;
    int32_t stop = 0;
    std::unique_ptr<Turn> master;
    std::unique_ptr<Turn> slave;

private:
    const uint8_t* script_;
    std::size_t left_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    // Mapping sizes from 0 (nothing mapped) up to about 16 KiB.
    const std::size_t mapping = data[0] == 0 ? 0 : (data[0] == 1 ? 8 : static_cast<std::size_t>(data[0]) * 64);
    const uint8_t operation = data[1] % 6;
    const uint32_t amount = static_cast<uint32_t>(data[2]) | (static_cast<uint32_t>(data[3]) << 8);
    ScriptedBroker broker(mapping, data + 4, size - 4);
    // The peer's first message is in the area when the operation starts.
    broker.nextMessage();
    try {
        switch (operation) {
        case 0: {
            std::vector<uint8_t> block;
            broker.ReceiveBlock(block);
            break;
        }
        case 1: {
            std::vector<uint8_t> buffer(amount);
            broker.ReceiveBlockInto(buffer.data(), amount);
            break;
        }
        case 2:
        case 3: {
            std::vector<uint8_t> block(amount * 3u, 0x5A);
            broker.SendBlock(block, operation == 3);
            break;
        }
        case 4:
            broker.RequestColor(QColor(amount & 0xFF, amount >> 8, 7));
            break;
        case 5:
            broker.MessageLoop();
            break;
        }
    } catch (const ScriptedBroker::DummyException&) {
        if (broker.stop != 1)
            __builtin_trap();
    }
    return 0;
}
