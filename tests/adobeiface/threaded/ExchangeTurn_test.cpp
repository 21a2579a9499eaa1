// The callbacks that talk to Tessaly, over a link of the test's own that watches how they use the
// message area: conversations from several threads come one after another, none reaches the area
// once the plug-in's run is over (each answers as its procedure says, and says so in the log), the
// run's close waits for a conversation under way, a conversation asked for waits for the one under
// way and then reaches Tessaly, also one asked by plug-in code run in the events its own thread
// serves while its talk waits, and one asked by a thread that an event served there waits for (a
// join, a local loop until that thread is done): no talk is refused while the run goes on. A round
// trip answered at once needs no other thread, and one still pending after the first slice goes on
// whole on the exchange's thread. Run again under ThreadSanitizer by the test script.

#include "adobeiface/colorservices/ColorServices.h"
#include "adobeiface/colorservices/ColorSpaceSuite.h"
#include "adobeiface/descriptors/DescriptorCallbacks.h"
#include "adobeiface/descriptors/DescriptorRegistry.h"
#include "adobeiface/display/FilterUIHooks.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/ground/AIException.h"
#include "adobeiface/ground/ApiLock.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/ground/ExchangeTurn.h"
#include "adobeiface/ground/HostLink.h"
#include "adobeiface/ports/PortMap.h"
#include "adobeiface/suites/UnimplementedSuites.h"
#include "platform/ThreadId.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>

using namespace Vemar::AdobeIFace;

namespace {

// A link whose message area is watched: a conversation opens with the request it writes and
// closes with its round trip, and a conversation that opens while another is open cuts into it.
// The area answers a cancel test with 0. Its run may be over, and its round trips may be held; the
// next one may begin with a request of Tessaly's before its answer.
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
    // Set, the next round trip brings a request of Tessaly's first.
    std::atomic<bool> askFirst{false};
    // Set, a round trip's first slice lasts until its answer: it ends on its asking thread.
    std::atomic<bool> answerInFirstSlice{false};
    // Round trips begun on the exchange's thread, Tessaly's requests served, and those served on
    // another thread.
    std::atomic<int> begunOnExchangeThread{0};
    std::atomic<int> requestsServed{0};
    std::atomic<int> requestsServedElsewhere{0};

    char* writeMessage(int32_t code, int32_t, int32_t) override { return open(code); }
    char* payload(int32_t) override { return area_; }
    void expectMessage(int32_t, int32_t) override { }
    char* prepareRequest8(int32_t code, bool) override { return open(code); }
    void roundTripNested() override
    {
        endRoundTrip(beginRoundTrip());
    }
    bool beginRoundTrip() override
    {
        if (OnExchangeThread())
            ++begunOnExchangeThread;
        if (askFirst.exchange(false)) {
            asking_ = true;
            return true;
        }
        // The first slice.
        if (answerInFirstSlice.load())
            return awaitAnswer(std::chrono::hours(1));
        return awaitAnswer(std::chrono::milliseconds(50));
    }
    void endRoundTrip(bool messageCame) override
    {
        if (asking_) {
            asking_ = false;
            ++requestsServed;
            if (!OnExchangeThread())
                ++requestsServedElsewhere;
            messageCame = false;
        }
        if (!messageCame)
            awaitAnswer(std::chrono::hours(1));
    }
    bool tessalyAsks() override { return asking_; }
    void sendRequestByte(int32_t code, bool) override
    {
        open(code);
        roundTripNested();
    }
    void sendBlock(const void*, uint32_t, bool) override { open(0); }
    void receiveBlock(std::vector<uint8_t>&) override { open(0); }
    QColor requestColor(const QColor& colour) override
    {
        open(kMsgPickColor);
        roundTripNested();
        return colour;
    }
    uintptr_t parentWindow() const override { return 0; }
    int32_t elapsedMs() const override { return 0; }
    Stub::PortMap& ports() override { return ports_; }
    void portPixelsTouched() override { }
    bool runOver() const override { return over.load(); }

    // The codes of the conversations answered, in order.
    std::vector<int32_t> answered() const
    {
        const std::lock_guard<std::mutex> lock(answeredLock_);
        return answered_;
    }

private:
    char* open(int32_t code)
    {
        if (code != 0) {
            ++requests;
            if (inside_.exchange(true))
                ++cutIn;
            opened_ = code;
        }
        return area_;
    }

    // Waits up to bound while round trips are held; whether the answer came.
    bool awaitAnswer(std::chrono::steady_clock::duration bound)
    {
        roundTripWaiting = true;
        const auto end = std::chrono::steady_clock::now() + bound;
        while (holdRoundTrips.load()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::yield();
        }
        roundTripWaiting = false;
        // A little while for another thread to cut in.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        std::memset(area_, 0, sizeof area_);
        {
            const std::lock_guard<std::mutex> lock(answeredLock_);
            answered_.push_back(opened_.load());
        }
        inside_ = false;
        return true;
    }

    std::atomic<bool> inside_{false};
    std::atomic<bool> asking_{false};
    std::atomic<int32_t> opened_{0};
    mutable std::mutex answeredLock_;
    std::vector<int32_t> answered_;
    char area_[64] = {};
    Stub::PortMap ports_;
};

// The talks the log says were answered without Tessaly, in order, from any thread, and the lines
// that say a wait went on long.
std::mutex g_logged;
std::vector<std::string> g_answeredWithout;
std::vector<std::string> g_longWaits;

void keepLogLine(QtMsgType, const QMessageLogContext&, const QString& text)
{
    const std::string line = text.toStdString();
    const std::string head = "ExchangeTurn: ";
    if (line.rfind(head, 0) == 0 && line.find(" has waited ") != std::string::npos) {
        const std::lock_guard<std::mutex> lock(g_logged);
        g_longWaits.push_back(line);
        return;
    }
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

// A talk of each procedure that talks to Tessaly, as answered over the link: the registry's Get
// and the file query find nothing there (-1), the others succeed as PickColor does ('!IMP'), and
// nobody asked to cancel.
std::vector<Talk> talksAnswered(PIActionDescriptor descriptor, TalkOutputs& outputs)
{
    std::vector<Talk> talks = talksButTheCancelTest(descriptor, outputs, 0, 0, kSPUnimplementedError);
    talks[3].expected = kResultFailure;
    talks[4].expected = kResultFailure;
    talks.push_back({"cancel test", [] { return int32_t(FilterUIHooks::abortProc()()); }, 0});
    return talks;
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
            g_longWaits.clear();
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

// Whether the thread waits in the system for a futex (a lock or a condition), as the system
// shows it.
bool waitsAtFutex(int64_t thread)
{
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return in >> number && number == SYS_futex;
}

// The run's close waits for a round trip that its asking thread began and ends itself (answered
// within the first slice), and takes the exchange as soon as it ends: the round trip's end wakes
// it, and no wait of the host's goes on long enough to be logged.
TEST_F(ExchangeTurnTest, TheCloseWaitsForARoundTripEndedOnItsAskingThread)
{
    link.answerInFirstSlice = true;
    link.holdRoundTrips = true;
    std::thread talker([] { FilterUIHooks::progressProc()(1, 2); });
    while (!link.roundTripWaiting.load())
        std::this_thread::yield();
    std::atomic<int64_t> closer{0};
    auto closed = std::async(std::launch::async, [&] {
        closer = Vemar::Platform::currentKernelThreadId();
        ExchangeLock exchange;
        link.over = true;
    });
    // The close is asleep in its wait for the round trip before Tessaly answers.
    while (closer.load() == 0 || !waitsAtFutex(closer.load()))
        std::this_thread::yield();
    EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    link.holdRoundTrips = false;
    closed.get();
    talker.join();
    link.answerInFirstSlice = false;
    EXPECT_EQ(link.begunOnExchangeThread.load(), 0);
    EXPECT_EQ(link.answered(), (std::vector<int32_t>{kMsgProgress}));
    const std::lock_guard<std::mutex> lock(g_logged);
    EXPECT_TRUE(g_longWaits.empty()) << g_longWaits.front();
}

// A conversation asked by plug-in code run in the events its own thread serves while its talk
// waits (a timer on the worker that tests for cancel inside a progress report) follows the one under
// way, which goes on meanwhile: both reach Tessaly, whole, and the run goes on.
TEST_F(ExchangeTurnTest, AConversationAskedInTheEventsOfItsThreadsTalkFollowsIt)
{
    int argc = 1;
    char name[] = "ExchangeTurn_test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    link.holdRoundTrips = true;
    int32_t inside = -1;
    QTimer::singleShot(0, &application, [&] {
        // Tessaly answers the talk under way while the event runs.
        link.holdRoundTrips = false;
        inside = int32_t(FilterUIHooks::abortProc()());
    });
    FilterUIHooks::progressProc()(1, 2);
    EXPECT_EQ(inside, 0);
    EXPECT_EQ(link.requests.load(), 2);
    EXPECT_EQ(link.cutIn.load(), 0);
    EXPECT_TRUE(answeredWithoutTessaly().empty()) << answeredWithoutTessaly().front();
    EXPECT_FALSE(CallbackFaultPending());
}

// Conversations asked for on other threads while one is under way wait for it, each whole, and
// then reach Tessaly.
TEST_F(ExchangeTurnTest, AConversationWaitsForTheOneUnderWay)
{
    const PIActionDescriptor descriptor = newDescriptor();
    link.holdRoundTrips = true;
    std::thread first([] { FilterUIHooks::progressProc()(1, 2); });
    while (!link.roundTripWaiting.load())
        std::this_thread::yield();
    auto waiting = std::async(std::launch::async, [&] {
        FilterUIHooks::progressProc()(1, 2);
        const int32_t registered = DescriptorRegistrySuite::Register("key", descriptor, 1);
        return registered * 10 + int32_t(FilterUIHooks::abortProc()());
    });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout)
        << "the talks did not wait for the conversation under way";
    EXPECT_EQ(link.requests.load(), 1);
    link.holdRoundTrips = false;
    first.join();
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_EQ(link.requests.load(), 4);
    EXPECT_EQ(link.cutIn.load(), 0);
    EXPECT_TRUE(answeredWithoutTessaly().empty()) << answeredWithoutTessaly().front();
    EXPECT_FALSE(CallbackFaultPending());
}

// How an event served while its thread's talk waits holds that thread until a thread of the
// plug-in's that talks is done.
enum class Hold
{
    Joins, // joins the thread
    LoopsWithTicker, // runs a local loop until the thread is done, a timer ticking in it every 20 ms
    LocksBehindIt, // waits on a lock the thread holds while it talks
};

struct HoldCase
{
    const char* what;
    Hold hold;
};

// An event served while its thread's talk waits holds that thread until another thread of the
// plug-in's has made every talk (the deadlock the exchange must not fall into): every one of those
// talks reaches Tessaly with its answer, the talk under way ends with its own, and nothing is
// answered without Tessaly.
TEST_F(ExchangeTurnTest, TalksOfAThreadThatAnEventWaitsForReachTessaly)
{
    int argc = 1;
    char name[] = "ExchangeTurn_test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    const HoldCase cases[] = {
        {"joins", Hold::Joins},
        {"loops with a ticker", Hold::LoopsWithTicker},
        {"locks behind it", Hold::LocksBehindIt},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int requestsBefore = link.requests.load();
        TalkOutputs outputs;
        const std::vector<Talk> talks = talksAnswered(newDescriptor(), outputs);
        bool eventRan = false;
        link.holdRoundTrips = true;
        QTimer::singleShot(0, &application, [&] {
            eventRan = true;
            // Tessaly's answer to the talk under way comes while the event runs, or not yet: the
            // thread's talks go on either way.
            link.holdRoundTrips = false;
            std::mutex held;
            std::atomic<bool> locked{false};
            std::atomic<bool> done{false};
            std::thread talker([&] {
                const std::lock_guard<std::mutex> lock(held);
                locked = true;
                for (const Talk& t : talks) {
                    SCOPED_TRACE(t.what);
                    EXPECT_EQ(t.call(), t.expected);
                }
                done = true;
            });
            if (c.hold == Hold::LoopsWithTicker) {
                QEventLoop loop;
                QTimer ticker;
                QObject::connect(&ticker, &QTimer::timeout, [&] {
                    if (done.load())
                        loop.quit();
                });
                ticker.start(20);
                loop.exec();
            } else if (c.hold == Hold::LocksBehindIt) {
                while (!locked.load())
                    std::this_thread::yield();
                const std::lock_guard<std::mutex> lock(held);
                EXPECT_TRUE(done.load());
            }
            talker.join();
        });
        FilterUIHooks::progressProc()(1, 2);
        ASSERT_TRUE(eventRan);
        EXPECT_EQ(link.requests.load() - requestsBefore, 1 + int(talks.size()));
    }
    EXPECT_EQ(link.cutIn.load(), 0);
    EXPECT_TRUE(answeredWithoutTessaly().empty()) << answeredWithoutTessaly().front();
    EXPECT_FALSE(CallbackFaultPending());
}

// A cancel test and a progress report answered at once while the exchange is free need no other
// thread: the round trip begins and ends on the asking thread.
TEST_F(ExchangeTurnTest, ARoundTripAnsweredAtOnceStaysOnTheAskingThread)
{
    EXPECT_EQ(FilterUIHooks::abortProc()(), 0);
    FilterUIHooks::progressProc()(1, 2);
    EXPECT_EQ(link.answered(), (std::vector<int32_t>{kMsgCancelTest, kMsgProgress}));
    EXPECT_EQ(link.begunOnExchangeThread.load(), 0);
    EXPECT_TRUE(answeredWithoutTessaly().empty()) << answeredWithoutTessaly().front();
    EXPECT_FALSE(CallbackFaultPending());
}

// A cancel test whose round trip is still pending after the first slice (Tessaly answers late, or
// sends a request of its own first) goes on on the exchange's thread, which serves Tessaly's
// request, while the asking thread serves an event that joins a thread of the plug-in's that
// talks: the cancel test gets its answer, then the other thread's talks theirs, in that order, and
// nothing is refused.
TEST_F(ExchangeTurnTest, APendingRoundTripIsHandedOverWhole)
{
    int argc = 1;
    char name[] = "ExchangeTurn_test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    const struct
    {
        const char* what;
        bool asksFirst;
    } cases[] = {{"Tessaly answers late", false}, {"Tessaly asks first, then answers late", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int32_t> before = link.answered();
        const int servedBefore = link.requestsServed.load();
        std::atomic<bool> eventRan{false};
        link.holdRoundTrips = true;
        link.askFirst = c.asksFirst;
        // Tessaly answers 200 ms after the round trip began to wait, and not before the asking
        // thread's event has begun.
        std::thread peer([&] {
            while (!link.roundTripWaiting.load())
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            while (!eventRan.load())
                std::this_thread::yield();
            link.holdRoundTrips = false;
        });
        int32_t helperCancel = -1;
        QTimer::singleShot(0, &application, [&] {
            eventRan = true;
            std::thread helper([&] {
                FilterUIHooks::progressProc()(1, 2);
                helperCancel = int32_t(FilterUIHooks::abortProc()());
            });
            helper.join();
        });
        EXPECT_EQ(FilterUIHooks::abortProc()(), 0);
        peer.join();
        EXPECT_TRUE(eventRan.load());
        EXPECT_EQ(helperCancel, 0);
        std::vector<int32_t> expected = before;
        expected.insert(expected.end(), {kMsgCancelTest, kMsgProgress, kMsgCancelTest});
        EXPECT_EQ(link.answered(), expected);
        EXPECT_EQ(link.requestsServed.load() - servedBefore, c.asksFirst ? 1 : 0);
    }
    EXPECT_EQ(link.requestsServedElsewhere.load(), 0);
    EXPECT_EQ(link.cutIn.load(), 0);
    EXPECT_TRUE(answeredWithoutTessaly().empty()) << answeredWithoutTessaly().front();
    EXPECT_FALSE(CallbackFaultPending());
}

// Without a link the exchange is gone: a conversation ends as a broken exchange ends it.
TEST_F(ExchangeTurnTest, WithoutALinkAConversationIsABrokenExchange)
{
    SetHostLink(nullptr);
    bool ran = false;
    EXPECT_THROW(TalkToTessaly("the test's talk", [&](HostLink&) { ran = true; }), DummyException);
    EXPECT_FALSE(ran);
    EXPECT_EQ(FilterUIHooks::abortProc()(), 1);
    EXPECT_TRUE(CallbackFaultPending());
}

} // namespace
