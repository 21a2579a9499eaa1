// Memory that ran out where no bound was weighed first is said with what is known of it: the bytes
// that could not be had, and under an address-space limit that limit and what the process has
// mapped; where the bytes are not known, the size of the image store's mappings, the most a run
// asks for at once. In a child, whose limit goes with it.

#include "tools/demo/image/DecoderMemory.h"
#include "tools/demo/image/TileRoom.h"

#include "support/MappedBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Vemar::Demo;

namespace {

TEST(DecoderMemory, MemoryThatRanOutUnderAnAddressSpaceLimitIsSaidWithTheNeedAndTheLimit)
{
    EXPECT_EQ(OutOfMemory(), std::string(kImageDoesNotFit));
    EXPECT_EQ(OutOfMemory(uint64_t(3) << 20), std::string(kImageDoesNotFit) + ": 3 MiB more could not be had");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{};
        const int64_t mapped = Vemar::Testing::mappedBytes();
        bool right = ::getrlimit(RLIMIT_AS, &limit) == 0 && mapped > 0;
        limit.rlim_cur = rlim_t(mapped + (int64_t(64) << 20));
        right = right && ::setrlimit(RLIMIT_AS, &limit) == 0;
        const std::string space = "past this process's address-space limit (RLIMIT_AS), "
            + MiB(uint64_t(mapped + (int64_t(64) << 20))) + ", of which ";
        const std::string known = OutOfMemory(uint64_t(3) << 20);
        const std::string unknown = OutOfMemory();
        const std::string knownStart = std::string(kImageDoesNotFit) + ": 3 MiB more could not be had, " + space;
        const std::string unknownEnd = " is mapped (the image store maps memory for its tiles 64 MiB at a time)";
        right = right && known.rfind(knownStart, 0) == 0 && known.size() > knownStart.size()
            && known.compare(known.size() - 10, 10, " is mapped") == 0
            && unknown.rfind(std::string(kImageDoesNotFit) + ": " + space, 0) == 0 && unknown.size() > unknownEnd.size()
            && unknown.compare(unknown.size() - unknownEnd.size(), unknownEnd.size(), unknownEnd) == 0;
        ::_exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
