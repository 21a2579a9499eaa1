#include "datastorage/transfers/BandHelpers.h"
#include "platform/InterprocessSemaphore.h"
#include "platform/ProcessTable.h"
#include "platform/ProcessorCount.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// Handing work back and forth where processors are scarce (here the process may use one): every
// look for a job, a condition, the lock or a semaphore's post yields the processor, and the thread
// looked for (on the same processor) must still get on. Each case runs in a fresh process, pinned
// before anything looks at the processor count.

using namespace Vemar::DataStorage;
using namespace Vemar::Platform;

namespace {

void pinToOneProcessor()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int first = 0;
    while (!CPU_ISSET(first, &set))
        ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    ASSERT_EQ(usableProcessorCount(), 1);
}

TEST(BandHelpersOnOneProcessor, JobsGivenOneByOneAndWaitedForEachEnd)
{
    pinToOneProcessor();
    // More helpers than processors, as a caller that asks for a fixed count gets.
    for (int32_t threads : {1, 3}) {
        BandHelpers helpers(threads);
        std::atomic<int> ran{0};
        int done = 0;
        auto lock = helpers.lock();
        for (int i = 0; i < 2000; ++i) {
            helpers.run(
                lock, [&ran] { ran.fetch_add(1, std::memory_order_relaxed); }, [&done] { ++done; });
            // The waiter looks for the job's end while the helper that is to do it waits for the
            // processor.
            if (i % 2 == 0)
                helpers.waitUntil(lock, [&done, i] { return done == i + 1; });
        }
        helpers.waitUntil(lock, [&done] { return done == 2000; });
        EXPECT_EQ(ran.load(), 2000) << threads << " helpers";
    }
}

TEST(BandHelpersOnOneProcessor, ASemaphoreBouncedBetweenTwoThreads)
{
    pinToOneProcessor();
    const std::string name = "vemar_onecpu_" + std::to_string(currentProcessId());
    auto ping = InterprocessSemaphore::create(name + "_ping");
    auto pong = InterprocessSemaphore::create(name + "_pong");
    constexpr int Rounds = 2000;
    std::atomic<int> answered{0};
    std::thread other([&] {
        for (int i = 0; i < Rounds; ++i) {
            if (!ping->timedWait(10000))
                return;
            answered.fetch_add(1);
            pong->post();
        }
    });
    int received = 0;
    for (int i = 0; i < Rounds; ++i) {
        ping->post();
        if (pong->timedWait(10000))
            ++received;
    }
    other.join();
    EXPECT_EQ(received, Rounds);
    EXPECT_EQ(answered.load(), Rounds);
}

} // namespace
