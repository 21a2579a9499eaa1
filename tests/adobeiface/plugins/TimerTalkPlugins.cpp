// Filter plug-ins built on Qt whose events run beside their threads' talks with Tessaly: timers on
// the worker thread, which the host serves while the worker's own talks wait for a late answer, a
// nested loop in such a timer, and a QThread of the plug-in's whose timer its own talks serve.
// Built against this host's own declarations. Each entry does its work in the start call, then
// asks for no pixels (the run ends there). The worker's timer ticks every 20 ms.
//   TimerCounts     the worker's timer only counts; a thread of the plug-in's reports progress and
//                   tests for cancel Rounds times each, by turns, while the worker reports progress
//                   Rounds times; the worker then joins it.
//   TimerNestedLoop the same, the timer running a nested event loop for 30 ms every third tick.
//   ThreadTimer     a QThread of the plug-in's, with its own 10 ms timer, reports progress and tests
//                   for cancel Rounds times each while the worker reports progress Rounds times
//                   (without a timer of its own); the worker then waits for it.
//   TimerBesideRegistration
//                   the worker's timer counts; a plain thread registers a descriptor under
//                   "vemar.kept" once Tessaly has the worker's first progress report (the test's
//                   peer then leaves the file <VEMAR_PROBE_REPORT>.asked) while the worker reports
//                   progress Rounds times; "register R".
// The rows that must end whatever the host does with the talks they make:
//   TimerJoinsHelper
//                   as TimerCounts, the timer joining the thread at its third tick.
//   TickJoinsTalker every fourth tick, while the worker's talks last, starts a thread that reports
//                   progress and tests for cancel once each, and joins it.
//   BlockingCallFromHelper
//                   as TimerCounts, the thread also calling a slot on the worker through a
//                   blocking queued connection after each test for cancel; the worker serves its
//                   events in a loop of its own until the thread is done, then joins it.
// Lines: "talks: progress P cancel C register G" (every talk made, on any thread), "ticks T" (the
// ticks of the timer, the QThread's for ThreadTimer), then "done".

#include "adobeiface/interface/DescriptorProcs.h"
#include "adobeiface/interface/FilterRecord.h"
#include "plugins/PluginEntry.h"
#include "plugins/PluginGeometry.h"
#include "plugins/ProbeReport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace Vemar::AdobeIFace;
using namespace Vemar::Testing::PluginGeometry;

namespace {

constexpr int32_t Rounds = 20;
constexpr const char* RegistrySuite = "61e608b0-40fd-11d1-8da3-00c04fd5f7ee";
constexpr const char* DescriptorSuite = "df135115-c769-11d0-8079-00c04fd7ec47";

enum class Kind
{
    Counts,
    NestedLoop,
    ThreadTimer,
    Registration,
    JoinsHelper,
    JoinsTalker,
    BlockingCall,
};

// The talks made, on any thread, and the ticks of the timer.
struct Counts
{
    std::atomic<int64_t> progress{0};
    std::atomic<int64_t> cancel{0};
    std::atomic<int64_t> registry{0};
    std::atomic<int64_t> ticks{0};
};

void reportProgress(FilterRecord* r, Counts& counts, int32_t done)
{
    r->progressProc(done, Rounds);
    ++counts.progress;
}

void testForCancel(FilterRecord* r, Counts& counts)
{
    r->abortProc();
    ++counts.cancel;
}

// The helper thread's talks; after each test for cancel, what the row asks for.
template <typename After> void helperTalks(FilterRecord* r, Counts& counts, After after)
{
    for (int32_t turn = 1; turn <= Rounds; ++turn) {
        reportProgress(r, counts, turn);
        testForCancel(r, counts);
        after();
    }
}

// The worker's timer: what each tick does is the row's.
class Ticker : public QObject
{
public:
    Ticker(Kind kind, FilterRecord* r, Counts& counts, std::thread& helper)
        : kind_(kind)
        , r_(r)
        , counts_(counts)
        , helper_(helper)
    {
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start(20);
    }
    // Whether the worker's talks are still under way (TickJoinsTalker starts its threads only then).
    std::atomic<bool> talking{true};

private:
    void tick()
    {
        const int64_t tick = ++counts_.ticks;
        if (kind_ == Kind::NestedLoop && tick % 3 == 0) {
            QEventLoop loop;
            QTimer::singleShot(30, &loop, &QEventLoop::quit);
            loop.exec();
        } else if (kind_ == Kind::JoinsHelper && tick == 3 && helper_.joinable()) {
            helper_.join();
        } else if (kind_ == Kind::JoinsTalker && tick % 4 == 0 && talking.load()) {
            std::thread talker([this] {
                reportProgress(r_, counts_, 1);
                testForCancel(r_, counts_);
            });
            talker.join();
        }
    }

    Kind kind_;
    FilterRecord* r_;
    Counts& counts_;
    std::thread& helper_;
    QTimer timer_;
};

// What BlockingCallFromHelper's thread calls on the worker through a blocking queued connection,
// by name, so that nothing but Qt's own call record passes between the two threads.
class BlockingTarget : public QObject
{
    Q_OBJECT

public slots:
    void call() { }
};

// ThreadTimer's thread: its timer ticks in the events its own talks serve.
class TimedThread : public QThread
{
public:
    TimedThread(FilterRecord* r, Counts& counts)
        : r_(r)
        , counts_(counts)
    { }

protected:
    void run() override
    {
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [this] { ++counts_.ticks; });
        timer.start(10);
        helperTalks(r_, counts_, [] { });
    }

private:
    FilterRecord* r_;
    Counts& counts_;
};

// The worker's talks beside the thread's.
void workerTalks(FilterRecord* r, Counts& counts)
{
    for (int32_t turn = 1; turn <= Rounds; ++turn)
        reportProgress(r, counts, turn);
}

void start(Kind kind, FilterRecord* r)
{
    Counts counts;
    std::thread helper;
    if (kind == Kind::ThreadTimer) {
        TimedThread thread(r, counts);
        thread.start();
        workerTalks(r, counts);
        thread.wait();
    } else {
        Ticker ticker(kind, r, counts, helper);
        BlockingTarget target;
        std::atomic<bool> helperDone{false};
        if (kind == Kind::Registration) {
            const auto* registry = ProbeReport::acquire<DescriptorRegistrySuiteRecord>(r->sSPBasic, RegistrySuite, 1);
            const auto* descriptors
                = ProbeReport::acquire<ActionDescriptorSuiteRecord>(r->sSPBasic, DescriptorSuite, 1);
            if (registry == nullptr || descriptors == nullptr) {
                clearRequests(r);
                return;
            }
            helper = std::thread([&counts, registry, descriptors] {
                PIActionDescriptor descriptor = 0;
                descriptors->Make(&descriptor);
                ProbeReport::waitUntilAsked();
                const SPErr result = registry->Register("vemar.kept", descriptor, 1);
                ++counts.registry;
                descriptors->Free(descriptor);
                ProbeReport::record("register " + std::to_string(result));
            });
        } else if (kind == Kind::BlockingCall) {
            helper = std::thread([&] {
                helperTalks(
                    r, counts, [&] { QMetaObject::invokeMethod(&target, "call", Qt::BlockingQueuedConnection); });
                helperDone = true;
            });
        } else if (kind != Kind::JoinsTalker) {
            helper = std::thread([&] { helperTalks(r, counts, [] { }); });
        }
        workerTalks(r, counts);
        ticker.talking = false;
        if (kind == Kind::BlockingCall) {
            // The thread's blocking calls need the worker's events served until it is done.
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (helperDone.load())
                    loop.quit();
            });
            poll.start(5);
            loop.exec();
        }
        if (helper.joinable())
            helper.join();
    }
    ProbeReport::record("talks: progress " + std::to_string(counts.progress.load()) + " cancel "
        + std::to_string(counts.cancel.load()) + " register " + std::to_string(counts.registry.load()));
    ProbeReport::record("ticks " + std::to_string(counts.ticks.load()));
    clearRequests(r);
}

void entry(Kind kind, int16_t selector, void* block, int16_t* result)
{
    Vemar::Testing::startCallEntry(
        selector, block, result, [kind](FilterRecord* r) { start(kind, r); },
        [](int16_t selector, FilterRecord* r) {
            if (selector == kFilterSelectorContinue)
                clearRequests(r);
            else if (selector == kFilterSelectorFinish)
                ProbeReport::record("done");
        });
}

} // namespace

VEMAR_PLUGIN_ENTRY(TimerCounts, Kind::Counts)
VEMAR_PLUGIN_ENTRY(TimerNestedLoop, Kind::NestedLoop)
VEMAR_PLUGIN_ENTRY(ThreadTimer, Kind::ThreadTimer)
VEMAR_PLUGIN_ENTRY(TimerBesideRegistration, Kind::Registration)
VEMAR_PLUGIN_ENTRY(TimerJoinsHelper, Kind::JoinsHelper)
VEMAR_PLUGIN_ENTRY(TickJoinsTalker, Kind::JoinsTalker)
VEMAR_PLUGIN_ENTRY(BlockingCallFromHelper, Kind::BlockingCall)

#include "TimerTalkPlugins.moc"
