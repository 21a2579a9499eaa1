// The callbacks that talk to Tessaly, over a link of the test's own that watches how they use the
// message area: conversations from several threads come one after another, none reaches the area
// once the plug-in's run is over (each answers as its procedure says), the run's close waits for
// a conversation under way, a conversation asked for on another thread waits for the one under way
// while that one serves its events, also an event that computes or runs a nested loop for a
// second, and a conversation begun on a thread already in one, or on another once an event served
// by the one under way has held its thread past the bound whatever events begin inside it, is
// refused with its procedure's refusal code; each talk answered without Tessaly says so in the log.
// Run again under ThreadSanitizer by the test script.

#include "adobeiface/colorservices/ColorServices.h"
#include "adobeiface/colorservices/ColorSpaceSuite.h"
#include "adobeiface/descriptors/DescriptorCallbacks.h"
#include "adobeiface/descriptors/DescriptorRegistry.h"
#include "adobeiface/display/FilterUIHooks.h"
#include "adobeiface/ground/AIException.h"
#include "adobeiface/ground/ApiLock.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/ground/ExchangeTurn.h"
#include "adobeiface/ground/HostLink.h"
#include "adobeiface/ports/PortMap.h"
#include "adobeiface/suites/UnimplementedSuites.h"
#include "support/ThreadTime.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Vemar::AdobeIFace;

namespace {

// A link whose message area is watched: a conversation opens with the request it writes and
// closes with its round trip, and a conversation that opens while another is open cuts into it.
// The area answers a cancel test with 0. Its run may be over, and its round trips may be held.
class WatchedLink final : public HostLink
{
public:
    std::atomic<bool> over{false};
    // Requests written, and conversations that began inside another.
    std::atomic<int> requests{0};
    std::atomic<int> cutIn{0};
    // While set, a round trip waits (for a conversation held under way).
    std::atomic<bool> holdRoundTrips{false};
    std::atomic<bool> roundTripWaiting{false};

    char* writeMessage(int32_t code, int32_t, int32_t) override { return open(code); }
    char* payload(int32_t) override { return area_; }
    void expectMessage(int32_t, int32_t) override { }
    char* prepareRequest8(int32_t code, bool) override { return open(code); }
    void roundTripNested() override
    {
        roundTripWaiting = true;
        while (holdRoundTrips.load())
            std::this_thread::yield();
        roundTripWaiting = false;
        // A little while for another thread to cut in.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        std::memset(area_, 0, sizeof area_);
        inside_ = false;
    }
    void sendRequestByte(int32_t code, bool) override
    {
        open(code);
        roundTripNested();
    }
    void sendBlock(const void*, uint32_t, bool) override { open(0); }
    void receiveBlock(std::vector<uint8_t>&) override { open(0); }
    QColor requestColor(const QColor& colour) override
    {
        open(0);
        roundTripNested();
        return colour;
    }
    uintptr_t parentWindow() const override { return 0; }
    int32_t elapsedMs() const override { return 0; }
    Stub::PortMap& ports() override { return ports_; }
    void portPixelsTouched() override { }
    bool runOver() const override { return over.load(); }

private:
    char* open(int32_t code)
    {
        if (code != 0) {
            ++requests;
            if (inside_.exchange(true))
                ++cutIn;
        }
        return area_;
    }

    std::atomic<bool> inside_{false};
    char area_[64] = {};
    Stub::PortMap ports_;
};

// The talks the log says were answered without Tessaly, in order, from any thread.
std::mutex g_logged;
std::vector<std::string> g_answeredWithout;

void keepLogLine(QtMsgType, const QMessageLogContext&, const QString& text)
{
    const std::string line = text.toStdString();
    const std::string head = "ExchangeTurn: ";
    const std::size_t talkEnd = line.find(" answered without Tessaly: ");
    if (line.rfind(head, 0) != 0 || talkEnd == std::string::npos)
        return;
    const std::lock_guard<std::mutex> lock(g_logged);
    g_answeredWithout.push_back(line.substr(head.size(), talkEnd - head.size()));
}

// What the talks that fill an output are given, set so that what a talk wrote there shows.
struct TalkOutputs
{
    TalkOutputs()
    {
        std::memset(spec.path, 'x', sizeof spec.path);
        choose.infoSize = sizeof choose;
        choose.selector = kColorServicesChooseColor;
        choose.sourceSpace = kColorSpaceRGB;
        choose.colorComponents[0] = 7;
    }

    // The talks answered without Tessaly gave no descriptor and left the path and the colour alone.
    void expectNothingGiven() const
    {
        EXPECT_EQ(got, 0);
        EXPECT_EQ(spec.path[0], 'x');
        EXPECT_EQ(choose.colorComponents[0], 7);
    }

    SPPlatformFileSpecification spec;
    ColorServicesInfo choose{};
    PIActionDescriptor got = 12345;
};

// A talk with Tessaly as plug-in code makes it, and what it is to answer.
struct Talk
{
    const char* what;
    std::function<int32_t()> call;
    int32_t expected;
};

// A talk of each procedure that talks to Tessaly but the cancel test, in this order: a progress
// report, the registry's Register, Erase and Get, the plug-in file query, ChooseColor and
// PickColor. The registry and the file query are to answer suite, the other two chooseColor and
// pickColor; outputs are what those that fill one are given.
std::vector<Talk> talksButTheCancelTest(
    PIActionDescriptor descriptor, TalkOutputs& outputs, int32_t suite, int32_t chooseColor, int32_t pickColor)
{
    return {
        {"progress",
            [] {
                FilterUIHooks::progressProc()(1, 2);
                return 0;
            },
            0},
        {"register", [descriptor] { return DescriptorRegistrySuite::Register("key", descriptor, 1); }, suite},
        {"erase", [] { return DescriptorRegistrySuite::Erase("key"); }, suite},
        {"get", [&outputs] { return DescriptorRegistrySuite::Get("key", &outputs.got); }, suite},
        {"plug-in file", [&outputs] { return SPPluginsSuite::GetPluginFileSpecification(nullptr, &outputs.spec); },
            suite},
        {"choose a colour", [&outputs] { return int32_t(ColorServices(&outputs.choose)); }, chooseColor},
        {"pick a colour", [] { return ColorSpaceSuite::PickColor(nullptr, nullptr); }, pickColor},
    };
}

Talk cancelTest(int32_t expected)
{
    return {"cancel test", [] { return int32_t(FilterUIHooks::abortProc()()); }, expected};
}

class ExchangeTurnTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearCallbackFault();
        SetHostLink(&link);
        {
            const std::lock_guard<std::mutex> lock(g_logged);
            g_answeredWithout.clear();
        }
        previousHandler_ = qInstallMessageHandler(keepLogLine);
    }
    void TearDown() override
    {
        qInstallMessageHandler(previousHandler_);
        SetHostLink(nullptr);
        ClearCallbackFault();
    }

    static std::vector<std::string> answeredWithoutTessaly()
    {
        const std::lock_guard<std::mutex> lock(g_logged);
        return g_answeredWithout;
    }

    static PIActionDescriptor newDescriptor()
    {
        ApiLock lock;
        return static_cast<PIActionDescriptor>(Descriptors().actions.add(TActionDescriptor::makeEmpty()));
    }

    WatchedLink link;

private:
    QtMessageHandler previousHandler_ = nullptr;
};

// Each conversation, whatever thread makes it, has the area to itself until it ends.
TEST_F(ExchangeTurnTest, ConversationsFromSeveralThreadsComeOneAfterAnother)
{
    constexpr int kThreads = 3;
    constexpr int kRounds = 200;
    const ProgressProc progress = FilterUIHooks::progressProc();
    const TestAbortProc testAbort = FilterUIHooks::abortProc();
    std::atomic<int> cancelled{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                progress(i, kRounds);
                if (testAbort() != 0)
                    ++cancelled;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(link.cutIn.load(), 0);
    EXPECT_EQ(link.requests.load(), 2 * kThreads * kRounds);
    EXPECT_EQ(cancelled.load(), 0);
    EXPECT_FALSE(CallbackFaultPending());
}

// Once the plug-in's run is over, no callback reaches the area; each answers as it does without
// Tessaly.
TEST_F(ExchangeTurnTest, AfterTheRunNoCallbackTalksToTessaly)
{
    TalkOutputs outputs;
    std::vector<Talk> cases = talksButTheCancelTest(newDescriptor(), outputs, -1, -50, kSPUnimplementedError);
    // The cancel test second, after the progress report.
    cases.insert(cases.begin() + 1, cancelTest(1));
    link.over = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t answer = 0;
        try {
            answer = c.call();
        } catch (const DummyException&) {
            ADD_FAILURE() << "the call went to the exchange";
        }
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(link.requests.load(), 0);
        EXPECT_FALSE(CallbackFaultPending());
    }
    outputs.expectNothingGiven();
    // One line each in the log.
    EXPECT_EQ(answeredWithoutTessaly(),
        (std::vector<std::string>{"Progress", "TestAbort", "DescriptorRegistry Register", "DescriptorRegistry Erase",
            "DescriptorRegistry Get", "GetPluginFileSpecification", "ColorServices ChooseColor",
            "ColorSpace PickColor"}));
}

// The run's close waits for a conversation under way; a conversation after it finds the run over.
TEST_F(ExchangeTurnTest, TheCloseWaitsForAConversationUnderWay)
{
    link.holdRoundTrips = true;
    std::thread talker([] { FilterUIHooks::progressProc()(1, 2); });
    while (!link.roundTripWaiting.load())
        std::this_thread::yield();
    auto closed = std::async(std::launch::async, [this] {
        ExchangeLock exchange;
        link.over = true;
    });
    EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the close did not wait for the conversation";
    link.holdRoundTrips = false;
    closed.get();
    talker.join();
    EXPECT_EQ(link.requests.load(), 1);
    EXPECT_EQ(FilterUIHooks::abortProc()(), 1);
    EXPECT_EQ(link.requests.load(), 1);
}

// A conversation begun on a thread whose own conversation is under way (plug-in code run by the
// events served while it waits) would cut into it: it is refused, and the first goes on. The run
// goes on too, so the cancel test answers what Tessaly last answered: nothing yet, not cancelled.
TEST_F(ExchangeTurnTest, ASecondConversationOnOneThreadIsRefused)
{
    const ExchangeTurn first("the test's talk");
    ASSERT_TRUE(first.open());
    FilterUIHooks::progressProc()(1, 2);
    EXPECT_EQ(FilterUIHooks::abortProc()(), 0);
    EXPECT_EQ(link.requests.load(), 0);
    EXPECT_EQ(answeredWithoutTessaly(), (std::vector<std::string>{"Progress", "TestAbort"}));
    EXPECT_FALSE(CallbackFaultPending());
}

// A conversation asked for on another thread while the one under way waits for Tessaly and serves
// its thread's events waits for it, as long as no event runs there (the wait serves its events in
// every slice, whether one is queued or not), and then talks to Tessaly.
TEST_F(ExchangeTurnTest, AConversationWaitsWhileTheOneUnderWayServesNoEvent)
{
    const PIActionDescriptor descriptor = newDescriptor();
    std::atomic<bool> asked{false};
    std::future<int32_t> waiting;
    {
        const ExchangeTurn first("the test's talk");
        ASSERT_TRUE(first.open());
        waiting = std::async(std::launch::async, [&] {
            asked = true;
            FilterUIHooks::progressProc()(1, 2);
            const int32_t registered = DescriptorRegistrySuite::Register("key", descriptor, 1);
            return registered * 10 + int32_t(FilterUIHooks::abortProc()());
        });
        while (!asked.load())
            std::this_thread::yield();
        for (int slice = 0; slice < 3; ++slice) {
            EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
                << "the talks did not wait for the conversation under way";
            const ExchangeTurn::ServingEvents serving;
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
            << "the talks did not wait for the conversation under way";
    }
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_EQ(link.requests.load(), 3);
    EXPECT_EQ(link.cutIn.load(), 0);
    EXPECT_TRUE(answeredWithoutTessaly().empty()) << answeredWithoutTessaly().front();
    EXPECT_FALSE(CallbackFaultPending());
}

// A conversation asked for on another thread while the one under way serves its thread's events
// waits for it as long as those events return (a timer that ticks in every slice and works 10 ms
// each time), and then talks to Tessaly.
TEST_F(ExchangeTurnTest, AConversationWaitsWhileTheEventsTheOneUnderWayServesReturn)
{
    int argc = 1;
    char name[] = "ExchangeTurn_test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    timer.start(1);
    std::future<int32_t> waiting;
    {
        const ExchangeTurn first("the test's talk");
        ASSERT_TRUE(first.open());
        std::atomic<bool> asked{false};
        waiting = std::async(std::launch::async, [&] {
            asked = true;
            FilterUIHooks::progressProc()(1, 2);
            return int32_t(FilterUIHooks::abortProc()());
        });
        while (!asked.load())
            std::this_thread::yield();
        for (int slice = 0; slice < 6; ++slice) {
            EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
                << "the talks did not wait for the conversation under way";
            const ExchangeTurn::ServingEvents serving;
            QCoreApplication::processEvents();
        }
    }
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_EQ(link.requests.load(), 2);
    EXPECT_EQ(link.cutIn.load(), 0);
    EXPECT_TRUE(answeredWithoutTessaly().empty()) << answeredWithoutTessaly().front();
    EXPECT_FALSE(CallbackFaultPending());
}

// An event served by the conversation under way that computes for a second of its thread's
// processor time, or runs a nested loop for a second with nothing to do (a dialog the user reads),
// and then returns: a conversation asked for on another thread meanwhile waits for it, and then
// talks to Tessaly.
TEST_F(ExchangeTurnTest, AConversationWaitsBesideAnEventThatComputesOrRunsANestedLoopForASecond)
{
    int argc = 1;
    char name[] = "ExchangeTurn_test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    const PIActionDescriptor descriptor = newDescriptor();
    for (const bool computes : {true, false}) {
        SCOPED_TRACE(computes ? "computes" : "nested loop");
        const int requestsBefore = link.requests.load();
        std::future<int32_t> waiting;
        std::atomic<bool> asked{false};
        bool eventRan = false;
        {
            const ExchangeTurn first("the test's talk");
            ASSERT_TRUE(first.open());
            QTimer::singleShot(0, &application, [&] {
                eventRan = true;
                waiting = std::async(std::launch::async, [&] {
                    asked = true;
                    return DescriptorRegistrySuite::Register("key", descriptor, 1) * 10
                        + int32_t(FilterUIHooks::abortProc()());
                });
                while (!asked.load())
                    std::this_thread::yield();
                if (computes) {
                    Vemar::Testing::compute(std::chrono::seconds(1));
                } else {
                    QEventLoop dialog;
                    QTimer::singleShot(1000, &dialog, &QEventLoop::quit);
                    dialog.exec();
                }
            });
            for (int slice = 0; slice < 100 && !eventRan; ++slice) {
                const ExchangeTurn::ServingEvents serving;
                QCoreApplication::processEvents();
            }
        }
        ASSERT_TRUE(eventRan);
        EXPECT_EQ(waiting.get(), 0);
        EXPECT_EQ(link.requests.load() - requestsBefore, 2);
    }
    EXPECT_EQ(link.cutIn.load(), 0);
    EXPECT_TRUE(answeredWithoutTessaly().empty()) << answeredWithoutTessaly().front();
    EXPECT_FALSE(CallbackFaultPending());
}

// A conversation asked for on another thread while an event served by the one under way holds its
// thread (a local loop that waits for that thread, as a plug-in's timer that waits for a thread of
// its does, a timer ticking in it every 20 ms) is not waited for past the bound: it is refused,
// also when it was already waiting as the event began, however many nested events begin in the
// loop. Each procedure answers its refusal code and says so in the log. Once the conversation under
// way has ended, the next one talks to Tessaly.
TEST_F(ExchangeTurnTest, AConversationIsRefusedWhileAnEventServedByTheOneUnderWayHoldsItsThread)
{
    int argc = 1;
    char name[] = "ExchangeTurn_test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    TalkOutputs outputs;
    std::vector<Talk> cases
        = talksButTheCancelTest(newDescriptor(), outputs, kSPTalkRefusedError, kResultTalkRefused, kSPTalkRefusedError);
    cases.push_back(cancelTest(kCancelTestRefused));
    bool eventRan = false;
    int ticks = 0;
    {
        const ExchangeTurn first("the test's talk");
        ASSERT_TRUE(first.open());
        std::atomic<bool> asked{false};
        auto waiting = std::async(std::launch::async, [&] {
            asked = true;
            return int32_t(FilterUIHooks::abortProc()());
        });
        while (!asked.load())
            std::this_thread::yield();
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
            << "the cancel test did not wait for the conversation under way";
        // The event waits for two threads, one after the other: the one waiting as it begins, and
        // one it starts once that one has its answer.
        QTimer::singleShot(0, &application, [&] {
            eventRan = true;
            std::future<void> asking;
            QEventLoop loop;
            QTimer ticker;
            QObject::connect(&ticker, &QTimer::timeout, [&] {
                ++ticks;
                const auto ready = std::chrono::seconds(0);
                if (asking.valid()) {
                    if (asking.wait_for(ready) == std::future_status::ready)
                        loop.quit();
                } else if (waiting.wait_for(ready) == std::future_status::ready) {
                    asking = std::async(std::launch::async, [&] {
                        for (const auto& c : cases) {
                            SCOPED_TRACE(c.what);
                            EXPECT_EQ(c.call(), c.expected);
                        }
                    });
                }
            });
            ticker.start(20);
            loop.exec();
            EXPECT_EQ(waiting.get(), kCancelTestRefused);
            asking.get();
        });
        for (int slice = 0; slice < 100 && !eventRan; ++slice) {
            const ExchangeTurn::ServingEvents serving;
            QCoreApplication::processEvents();
        }
    }
    ASSERT_TRUE(eventRan);
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(link.requests.load(), 0);
    EXPECT_EQ(link.cutIn.load(), 0);
    outputs.expectNothingGiven();
    EXPECT_EQ(answeredWithoutTessaly(),
        (std::vector<std::string>{"TestAbort", "Progress", "DescriptorRegistry Register", "DescriptorRegistry Erase",
            "DescriptorRegistry Get", "GetPluginFileSpecification", "ColorServices ChooseColor", "ColorSpace PickColor",
            "TestAbort"}));
    EXPECT_EQ(FilterUIHooks::abortProc()(), 0);
    EXPECT_EQ(link.requests.load(), 1);
    EXPECT_FALSE(CallbackFaultPending());
}

// Serving events on a thread that holds no turn refuses nobody.
TEST_F(ExchangeTurnTest, ServingEventsOutsideAConversationRefusesNobody)
{
    const ExchangeTurn::ServingEvents serving;
    auto answered = std::async(std::launch::async, [] { return int32_t(FilterUIHooks::abortProc()()); });
    EXPECT_EQ(answered.get(), 0);
    EXPECT_EQ(link.requests.load(), 1);
}

// Without a link the exchange is gone: a conversation ends as a broken exchange ends it.
TEST_F(ExchangeTurnTest, WithoutALinkATurnIsABrokenExchange)
{
    SetHostLink(nullptr);
    {
        const ExchangeTurn turn("the test's talk");
        EXPECT_TRUE(turn.open());
        EXPECT_THROW(turn.link(), DummyException);
    }
    EXPECT_EQ(FilterUIHooks::abortProc()(), 1);
    EXPECT_TRUE(CallbackFaultPending());
}

} // namespace
