// The boundary of every procedure the plug-in calls: nothing thrown inside reaches the plug-in's
// frames; the plug-in gets the procedure's fault code, and the host takes the kept fault afterwards.

#include "TendrilTestEnvironment.h"
#include "adobeiface/broker/StubBroker.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/ground/GuardedProc.h"
#include "adobeiface/suites/BasicSuite.h"
#include "adobeiface/suites/UnimplementedSuites.h"
#include "adobeiface/tessaly/TessalyPeer.h"

#include <gtest/gtest.h>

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
