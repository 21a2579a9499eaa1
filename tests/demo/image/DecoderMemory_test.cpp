// Memory that ran out where no bound was weighed first is said with what is known of it: the bytes
// that could not be had, and under an address-space limit that limit and what the process has
// mapped; where the bytes are not known, the size of the image store's mappings, the most a run
// asks for at once. In a child, whose limit goes with it.

#include "tools/demo/image/DecoderMemory.h"
#include "tools/demo/image/TileRoom.h"

#include "support/InChild.h"
#include "support/MappedBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace Vemar::Demo;

namespace {

// The room that the child's address-space limit leaves above what it has mapped.
constexpr int64_t kRoom = int64_t(64) << 20;

TEST(DecoderMemory, MemoryThatRanOutUnderAnAddressSpaceLimitIsSaidWithTheNeedAndTheLimit)
{
    EXPECT_EQ(OutOfMemory(), std::string(kImageDoesNotFit));
    EXPECT_EQ(OutOfMemory(uint64_t(3) << 20), std::string(kImageDoesNotFit) + ": 3 MiB more could not be had");
    EXPECT_TRUE(Vemar::Testing::inChild([] {
        const int64_t mapped = Vemar::Testing::mappedBytes();
        const bool right = Vemar::Testing::limitAddressSpace(mapped, kRoom);
        const std::string space
            = "past this process's address-space limit (RLIMIT_AS), " + MiB(uint64_t(mapped + kRoom)) + ", of which ";
        const std::string known = OutOfMemory(uint64_t(3) << 20);
        const std::string unknown = OutOfMemory();
        const std::string knownStart = std::string(kImageDoesNotFit) + ": 3 MiB more could not be had, " + space;
        const std::string unknownEnd = " is mapped (the image store maps memory for its tiles 64 MiB at a time)";
        return right && known.rfind(knownStart, 0) == 0 && known.size() > knownStart.size()
            && known.compare(known.size() - 10, 10, " is mapped") == 0
            && unknown.rfind(std::string(kImageDoesNotFit) + ": " + space, 0) == 0 && unknown.size() > unknownEnd.size()
            && unknown.compare(unknown.size() - unknownEnd.size(), unknownEnd.size(), unknownEnd) == 0;
    }));
}

} // namespace
