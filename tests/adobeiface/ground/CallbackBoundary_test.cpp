// The boundary of every procedure the plug-in calls: nothing thrown inside reaches the plug-in's
// frames; the plug-in gets the procedure's fault code, and the host takes the kept fault afterwards.

#include "TendrilTestEnvironment.h"
#include "adobeiface/broker/StubBroker.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/ground/GuardedProc.h"
#include "adobeiface/suites/BasicSuite.h"
#include "adobeiface/suites/UnimplementedSuites.h"
#include "adobeiface/tessaly/TessalyPeer.h"
#include "platform/ThreadId.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>

using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

int32_t g_calls = 0;

int32_t Throws(int32_t what)
{
    ++g_calls;
    switch (what) {
    case 1:
        throw std::bad_alloc();
    case 2:
        throw std::runtime_error("first");
    case 3:
        throw Stub::StubBroker::DummyException{7};
    default:
        return what * 10;
    }
}

std::atomic<bool> g_release{false};

int32_t WaitsForRelease(int32_t)
{
    while (!g_release.load())
        std::this_thread::yield();
    // An inner call is part of the outer one: it is not told by itself.
    return GuardedCallback<int32_t>(-1, [] { return 0; });
}

int32_t TalksUntilReleased()
{
    return GuardedCallback<int32_t>(-1, [] { return WaitsForRelease(0); });
}

class CallbackBoundaryTest : public ::testing::Test
{
protected:
    void SetUp() override { ClearCallbackFault(); }
    void TearDown() override
    {
        ClearCallbackFault();
        OpenRunCallbacks();
    }
};

TEST_F(CallbackBoundaryTest, GuardedProcedureAnswersItsFaultCodeAndKeepsTheFirstFault)
{
    constexpr auto proc = Guarded<&Throws, kResultMemFullErr>;
    static_assert(noexcept(proc(0)), "a guarded procedure throws nothing");
    EXPECT_EQ(proc(4), 40);
    EXPECT_FALSE(CallbackFaultPending());
    EXPECT_EQ(proc(2), kResultMemFullErr);
    EXPECT_EQ(proc(1), kResultMemFullErr);
    EXPECT_TRUE(CallbackFaultPending());
    EXPECT_THROW(
        {
            try {
                RethrowCallbackFault();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "first") << "the first fault is the one kept";
                throw;
            }
        },
        std::runtime_error);
    EXPECT_FALSE(CallbackFaultPending());
    EXPECT_NO_THROW(RethrowCallbackFault());

    EXPECT_EQ(proc(3), kResultMemFullErr);
    try {
        RethrowCallbackFault();
        ADD_FAILURE() << "nothing thrown";
    } catch (const Stub::StubBroker::DummyException& e) {
        EXPECT_EQ(e.value, 7);
    }
}

// The plug-in's file query on a broker whose exchange has broken: the query answers -1 through
// the suite's record instead of throwing, and the broken exchange is what the host takes after.
TEST_F(CallbackBoundaryTest, SuiteRecordsAnswerABrokenExchangeWithAnError)
{
    TessalyPeer peer;
    Stub::BrokerScope scope(peer.name(), 0);
    scope.broker().stop = 1;
    using Query = SPErr (*)(void*, SPPlatformFileSpecification*);
    const auto* procedures = static_cast<const Query*>(GetSPPluginsSuite());
    SPPlatformFileSpecification spec;
    EXPECT_EQ(procedures[8](nullptr, &spec), kResultFailure);
    EXPECT_TRUE(CallbackFaultPending());
    EXPECT_THROW(RethrowCallbackFault(), Stub::StubBroker::DummyException);

    // The basic suite's procedures behave as before when nothing throws.
    SPBasicSuite* basic = GetSPBasicSuite();
    void* block = nullptr;
    EXPECT_EQ(basic->AllocateBlock(16, &block), kResultNoError);
    EXPECT_EQ(basic->FreeBlock(block), kResultNoError);
    EXPECT_EQ(basic->AcquireSuite(nullptr, 1, nullptr), kSPBadParameterError);
    EXPECT_EQ(basic->IsEqual("a", "a"), 1);
    EXPECT_FALSE(CallbackFaultPending());
}

// The run's close: a call under way is waited for, and runs to its end whatever comes after the
// close inside it; a call on the tables after the close gets its fault code without running, while
// a plain boundary (a conversation, which its turn refuses) still runs.
TEST_F(CallbackBoundaryTest, AfterTheCloseTableCallsAreRefusedAndTheWaitEndsWithTheCallsUnderWay)
{
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<int> inner{0};
    std::thread caller([&] {
        RunCallback<int>(-1, [&] {
            inside = true;
            while (!release.load())
                std::this_thread::yield();
            inner = RunCallback<int>(-1, [] { return 7; });
            return 0;
        });
    });
    while (!inside.load())
        std::this_thread::yield();
    CloseRunCallbacks();
    int ran = 0;
    EXPECT_EQ(RunCallback<int>(-1, [&] { return ++ran; }), -1);
    constexpr auto proc = Guarded<&Throws, kResultMemFullErr>;
    EXPECT_EQ(proc(4), kResultMemFullErr);
    EXPECT_EQ(GuardedCallback<int>(-1, [] { return 5; }), 5);
    EXPECT_EQ(ran, 0);
    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        WaitForRunCallbacks();
        waited = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(waited.load()) << "the wait ended with a call under way";
    release = true;
    caller.join();
    waiter.join();
    EXPECT_TRUE(waited.load());
    EXPECT_EQ(inner.load(), 7) << "a call inside one under way is part of it";
}

} // namespace

namespace {

// What the close waits for can be told: each thread's outermost call under way, by its procedure
// (a Guarded one by the procedure it guards, a plain boundary by its caller's name), and no longer
// once it has ended.
TEST_F(CallbackBoundaryTest, TheCallsUnderWayAreToldByThreadAndProcedure)
{
    g_release = false;
    EXPECT_EQ(CallsUnderWay(), "");
    std::atomic<int64_t> guardedThread{0};
    std::atomic<int64_t> plainThread{0};
    std::thread guarded([&] {
        guardedThread = Vemar::Platform::currentKernelThreadId();
        Guarded<&WaitsForRelease, -1>(0);
    });
    std::thread plain([&] {
        plainThread = Vemar::Platform::currentKernelThreadId();
        TalksUntilReleased();
    });
    std::string told;
    for (int i = 0; i < 20000 && std::count(told.begin(), told.end(), '\n') < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        told = CallsUnderWay();
    }
    EXPECT_NE(told.find("plug-in thread " + std::to_string(guardedThread.load()) + " is inside "), std::string::npos)
        << told;
    EXPECT_NE(told.find("WaitsForRelease\n"), std::string::npos) << told;
    EXPECT_NE(told.find("plug-in thread " + std::to_string(plainThread.load()) + " is inside TalksUntilReleased\n"),
        std::string::npos)
        << told;
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 2) << told;
    g_release = true;
    guarded.join();
    plain.join();
    EXPECT_EQ(CallsUnderWay(), "");
}

} // namespace
