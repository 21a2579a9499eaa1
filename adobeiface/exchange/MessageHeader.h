#pragma once

#include <cstdint>

// The message area of the exchange with Tessaly: one message at a time at the start of the shared
// mapping, a 12-byte header and the payload from byte 12. All integers are little-endian.

namespace Vemar::AdobeIFace {

struct MessageHeader
{
    int32_t code;
    int32_t length; // payload length, as the code prescribes
    int32_t request; // 1 on a request that expects an answer
};
static_assert(sizeof(MessageHeader) == 12, "the header is three int32 values");

constexpr int32_t kMessageHeaderSize = 12;
// Chunk messages: int64 chunk size, int64 bytes remaining (this chunk included), then the data.
constexpr int32_t kChunkHeaderSize = 16;
constexpr int32_t kChunkPayloadLength = 24;
constexpr uint32_t kMaxChunkSize = 0xFFF70;
// The size Tessaly makes the mapping; only the mapping's real size bounds what is read or written.
constexpr int32_t kNominalMappingSize = 0x100000;

// Every code of the exchange. 1xxx and 3xxx come from Tessaly, 2xxx and 4xxx from Tendril, 5xxx
// serve block transfers both ways.
enum MessageCode : int32_t
{
    kMsgHandshake = 1000,
    kMsgLoadPlugin = 1001,
    kMsgAbout = 1003,
    kMsgHandshakeReply = 2000,
    kMsgEnd = 2001,
    kMsgLoadReply = 2003,
    kMsgRegistryFound = 3018,
    kMsgDocument = 3019,
    kMsgRunFilter = 3020,
    kMsgRegistryStore = 4018,
    kMsgRegistryErase = 4019,
    kMsgRegistryFetch = 4020,
    kMsgPluginFile = 4021,
    kMsgResult = 4023,
    kMsgCancelTest = 4033,
    kMsgProgress = 4034,
    kMsgPickColor = 4035,
    kMsgChunk = 5000,
    kMsgChunkAck = 5001,
    kMsgBlockEnd = 5002,
    kMsgNextBlock = 5003,
};

constexpr int32_t kHandshakeLength = 16;
constexpr int32_t kHandshakeReplyLength = 1028;
constexpr int32_t kLoadLength = 622;
constexpr int32_t kLoadReplyLength = 1028;
constexpr int32_t kAboutLength = 4;
constexpr int32_t kByteMessageLength = 1;
constexpr int32_t kPickColorLength = 8;
constexpr int32_t kProtocolVersion = 1;

// Fields of the load message.
constexpr int32_t kLoadEntryOffset = 0;
constexpr int32_t kLoadEntryField = 100;
constexpr int32_t kLoadPathOffset = 100;
constexpr int32_t kLoadPathField = 521; // bytes 100 to 620
constexpr int32_t kLoadKnownOffset = 621;

constexpr const char* kWrongProtocolText = "_WRONG PROTOCOL VERSION_";

} // namespace Vemar::AdobeIFace
