#include "tools/demo/image/DecoderMemory.h"

#include "tools/demo/image/DecodedPlanes.h"

#include "platform/SystemMemory.h"

#include <optional>

namespace Vemar::Demo {

std::string MiB(uint64_t bytes)
{
    return std::to_string((bytes + (1u << 19)) >> 20) + " MiB";
}

std::string DecoderMemoryProblem(uint64_t bytes, const std::string& what)
{
    const std::optional<Platform::MemoryRoom> room = Platform::memoryRoom();
    const bool roomIsLess = room && uint64_t(room->bytes) < kDecoderMemoryCeiling;
    const uint64_t bound = roomIsLess ? uint64_t(room->bytes) : kDecoderMemoryCeiling;
    if (bytes <= bound)
        return {};
    const std::string more = roomIsLess
        ? ", more than the " + MiB(bound) + " this process may still take (" + room->boundBy + ")"
        : ", more than the " + MiB(bound) + " the demo lets a decoder take";
    return std::string(kImageDoesNotFit) + ": " + what + ": " + MiB(bytes) + more;
}

} // namespace Vemar::Demo
