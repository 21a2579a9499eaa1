// Filter plug-ins built on Qt whose events hold the worker thread a long time inside a talk with
// Tessaly, while threads of the plug-in's talk beside them. Built against this host's own
// declarations. At the start call each entry starts its helper threads (they wait for the slot),
// its events (a single-shot timer of 0 ms, ManyShortEvents 150 of them) and then its talk: a
// progress report of 1 of 2, or for CancelWhileLooping a cancel test. Tessaly answers that talk
// late, so the events run in the events the talk serves; the slot (the first event) first leaves
// the file <VEMAR_PROBE_REPORT>.fired, which the test's peer waits for. The start call then joins
// its threads and asks for no pixels (the run ends there), recording "done"; a cancel test that
// answered "cancel" to HeartbeatModalWaitsForTalker's helper ends the run with -128 instead, as
// plug-ins do. The slots:
//   ComputingSlot   two helpers ask, one the registry for "vemar.present" (a key Tessaly holds),
//                   the other the cancel test; once both are asking, the slot computes for 2.5 s
//                   of its thread's processor time. Lines: "get R present|absent" and "cancel C".
//   ModalLoop       the same, the slot running a nested event loop for 2.5 s with nothing else to
//                   do, as a modal dialog does while the user reads it.
//   StoppedSlot     the same, the slot computing for 300 ms while the test stops the process.
//   ManyShortEvents the same, 150 events pending, each working 20 ms; the first waits for the
//                   helpers to ask. Also "events N", the events that ran.
//   LockWaitSlot    the same, the slot waiting on a lock that a thread of the plug-in's holds while
//                   it computes for 1 s of its processor time.
//   LockWaitBesideBusyLoops
//                   the same, two threads of the plug-in's looping busily on the processor the
//                   computing thread is bound to, all three bound there.
//   TickingLoopWaitsForTalker
//                   a helper reports progress, asks the registry for "vemar.present" and tests for
//                   cancel while the slot runs a local event loop until the helper is done, a timer
//                   ticking in it every 20 ms. The loop has no bound of its own: a helper slowed by
//                   a busy machine is waited for, and one whose talk never comes back leaves
//                   Tendril waiting, which the test's Tessaly gives up.
//                   Lines: "helper get R cancel C", then "ticked" (the timer ticked in the loop) and
//                   "loop ended by the helper".
//   SlowTickingLoopWaitsForTalker
//                   the same, the timer ticking every 20, 80, 160 or 240 ms by turns.
//   HeartbeatModalWaitsForTalker
//                   a helper tests for cancel 30 times, stopping at a "cancel", while the slot runs
//                   the loop of TickingLoopWaitsForTalker until it is done: "helper tests T",
//                   "ticked", "loop ended ...".
//   CancelWhileLooping
//                   the talk is the worker's cancel test; a helper tests for cancel while the slot
//                   runs the loop of TickingLoopWaitsForTalker until it is done ("helper cancel C",
//                   "ticked", "loop ended ..."); once the worker's test has its answer ("worker
//                   cancel C") the helper tests for cancel once more ("helper cancel C").

#include "adobeiface/interface/DescriptorProcs.h"
#include "adobeiface/interface/FilterRecord.h"
#include "plugins/PluginEntry.h"
#include "plugins/PluginGeometry.h"
#include "plugins/ProbeReport.h"
#include "support/ThreadTime.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

using namespace Vemar::AdobeIFace;
using namespace Vemar::Testing::PluginGeometry;

namespace {

constexpr const char* RegistrySuite = "61e608b0-40fd-11d1-8da3-00c04fd5f7ee";
constexpr const char* DescriptorSuite = "df135115-c769-11d0-8079-00c04fd7ec47";
constexpr std::chrono::milliseconds SlotTime{2500};
constexpr std::chrono::milliseconds StoppedSlotTime{300};
constexpr std::chrono::milliseconds LockHeldTime{1000};
constexpr int ShortEvents = 150;
constexpr std::chrono::milliseconds ShortEventTime{20};
constexpr int HeartbeatTests = 30;
constexpr int16_t UserCanceled = -128;

enum class Kind
{
    ComputingSlot,
    ModalLoop,
    StoppedSlot,
    ManyShortEvents,
    LockWait,
    LockWaitBesideBusyLoops,
    TickingLoop,
    SlowTickingLoop,
    HeartbeatModal,
    CancelWhileLooping,
};

// The slots whose two helpers ask the registry and the cancel test while the slot holds the thread.
bool twoHelpers(Kind kind)
{
    return kind == Kind::ComputingSlot || kind == Kind::ModalLoop || kind == Kind::StoppedSlot
        || kind == Kind::ManyShortEvents || kind == Kind::LockWait || kind == Kind::LockWaitBesideBusyLoops;
}

struct Run
{
    FilterRecord* r = nullptr;
    const DescriptorRegistrySuiteRecord* registry = nullptr;
    const ActionDescriptorSuiteRecord* descriptors = nullptr;
    // The slot has begun; helpers about to make their first talk; the registry's answer recorded;
    // the helper's talks in the slot are done; the worker's talk has its answer.
    std::atomic<bool> slotBegan{false};
    std::atomic<int> asking{0};
    std::atomic<bool> gotRecorded{false};
    std::atomic<bool> helperDone{false};
    std::atomic<bool> workerAnswered{false};
    // A helper's cancel test answered "cancel"; the short events that ran.
    std::atomic<bool> cancelled{false};
    std::atomic<int> eventsRun{0};
};

template <typename Flag> void waitFor(const Flag& flag)
{
    while (!flag())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// "R present" or "R absent": the registry's answer for a key Tessaly holds, and whether a
// descriptor came with it.
std::string getPresent(const Run& run)
{
    PIActionDescriptor got = 0;
    const SPErr result = run.registry->Get("vemar.present", &got);
    if (got != 0)
        run.descriptors->Free(got);
    return std::to_string(result) + (got != 0 ? " present" : " absent");
}

std::string cancelTest(const Run& run)
{
    return std::to_string(int(run.r->abortProc()));
}

// A local event loop until the helper is done, a timer ticking in it every 20 ms, or (slow) every
// 20, 80, 160 or 240 ms by turns.
void loopUntilHelperDone(Run& run, bool slow)
{
    static constexpr int Intervals[] = {20, 80, 160, 240};
    QEventLoop loop;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        if (slow)
            ticker.setInterval(Intervals[ticks % 4]);
        if (run.helperDone.load())
            loop.quit();
    });
    ticker.start(Intervals[0]);
    loop.exec();
    if (ticks > 0)
        ProbeReport::record("ticked");
    ProbeReport::record("loop ended by the helper");
}

// Binds the calling thread to one processor.
void bindTo(int processor)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    (void)sched_setaffinity(0, sizeof set, &set);
}

// The first processor this process may run on.
int firstProcessor()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int processor = 0; processor < CPU_SETSIZE; ++processor)
            if (CPU_ISSET(processor, &set))
                return processor;
    return 0;
}

// Waits on a lock that a thread of the plug-in's holds while it computes for LockHeldTime, beside
// two busy loops on its processor when busy.
void waitOnLock(bool busy)
{
    std::mutex held;
    std::atomic<bool> locked{false};
    std::atomic<bool> over{false};
    const int processor = firstProcessor();
    std::vector<std::thread> loops;
    if (busy) {
        for (int k = 0; k < 2; ++k)
            loops.emplace_back([&] {
                bindTo(processor);
                volatile uint64_t sum = 0;
                while (!over.load(std::memory_order_relaxed))
                    sum = sum + 1;
            });
    }
    std::thread computing([&] {
        if (busy)
            bindTo(processor);
        const std::lock_guard<std::mutex> lock(held);
        locked = true;
        Vemar::Testing::compute(LockHeldTime);
    });
    waitFor([&] { return locked.load(); });
    {
        const std::lock_guard<std::mutex> lock(held);
    }
    over = true;
    computing.join();
    for (std::thread& loop : loops)
        loop.join();
}

void slot(Kind kind, Run& run)
{
    ProbeReport::markFired();
    run.slotBegan = true;
    if (twoHelpers(kind)) {
        waitFor([&] { return run.asking.load() == 2; });
        if (kind == Kind::ComputingSlot) {
            Vemar::Testing::compute(SlotTime);
        } else if (kind == Kind::StoppedSlot) {
            Vemar::Testing::compute(StoppedSlotTime);
        } else if (kind == Kind::ManyShortEvents) {
            std::this_thread::sleep_for(ShortEventTime);
        } else if (kind == Kind::LockWait || kind == Kind::LockWaitBesideBusyLoops) {
            waitOnLock(kind == Kind::LockWaitBesideBusyLoops);
        } else {
            QEventLoop dialog;
            QTimer::singleShot(int(SlotTime.count()), &dialog, &QEventLoop::quit);
            dialog.exec();
        }
    } else {
        loopUntilHelperDone(run, kind == Kind::SlowTickingLoop);
    }
}

// The helpers' threads: each waits for the slot, then talks.
std::vector<std::thread> helpers(Kind kind, Run& run)
{
    std::vector<std::thread> threads;
    const auto began = [&run] { waitFor([&run] { return run.slotBegan.load(); }); };
    if (twoHelpers(kind)) {
        threads.emplace_back([&run, began] {
            began();
            ++run.asking;
            ProbeReport::record("get " + getPresent(run));
            run.gotRecorded = true;
        });
        threads.emplace_back([&run, began] {
            began();
            ++run.asking;
            const std::string cancel = cancelTest(run);
            // Recorded after the registry's line, whichever talk reached Tessaly first.
            waitFor([&run] { return run.gotRecorded.load(); });
            ProbeReport::record("cancel " + cancel);
        });
    } else if (kind == Kind::TickingLoop || kind == Kind::SlowTickingLoop) {
        threads.emplace_back([&run, began] {
            began();
            run.r->progressProc(1, 2);
            const std::string get = getPresent(run);
            ProbeReport::record("helper get " + get.substr(0, get.find(' ')) + " cancel " + cancelTest(run));
            run.helperDone = true;
        });
    } else if (kind == Kind::HeartbeatModal) {
        threads.emplace_back([&run, began] {
            began();
            int tests = 0;
            while (tests < HeartbeatTests && !run.cancelled.load()) {
                ++tests;
                if (run.r->abortProc() != 0)
                    run.cancelled = true;
            }
            ProbeReport::record("helper tests " + std::to_string(tests));
            run.helperDone = true;
        });
    } else {
        threads.emplace_back([&run, began] {
            began();
            ProbeReport::record("helper cancel " + cancelTest(run));
            run.helperDone = true;
            waitFor([&run] { return run.workerAnswered.load(); });
            ProbeReport::record("helper cancel " + cancelTest(run));
        });
    }
    return threads;
}

// The events of the entry, on the worker: the slot, and for ManyShortEvents the other short events
// after it.
std::vector<std::unique_ptr<QTimer>> events(Kind kind, Run& run)
{
    std::vector<std::unique_ptr<QTimer>> timers;
    const int count = kind == Kind::ManyShortEvents ? ShortEvents : 1;
    for (int k = 0; k < count; ++k) {
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, [kind, k, &run] {
            if (k == 0)
                slot(kind, run);
            else
                std::this_thread::sleep_for(ShortEventTime);
            ++run.eventsRun;
        });
        timer->start(0);
        timers.push_back(std::move(timer));
    }
    return timers;
}

// False when a helper's cancel test answered "cancel".
bool start(Kind kind, FilterRecord* r)
{
    Run run;
    run.r = r;
    run.registry = ProbeReport::acquire<DescriptorRegistrySuiteRecord>(r->sSPBasic, RegistrySuite, 1);
    run.descriptors = ProbeReport::acquire<ActionDescriptorSuiteRecord>(r->sSPBasic, DescriptorSuite, 1);
    if (run.registry != nullptr && run.descriptors != nullptr) {
        std::vector<std::thread> threads = helpers(kind, run);
        const std::vector<std::unique_ptr<QTimer>> timers = events(kind, run);
        if (kind == Kind::CancelWhileLooping) {
            ProbeReport::record("worker cancel " + cancelTest(run));
            run.workerAnswered = true;
        } else {
            r->progressProc(1, 2);
        }
        for (std::thread& t : threads)
            t.join();
        if (kind == Kind::ManyShortEvents) {
            // The talk may end before the last of them: they run here then.
            while (run.eventsRun.load() < ShortEvents)
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            ProbeReport::record("events " + std::to_string(run.eventsRun.load()));
        }
    }
    ProbeReport::record("done");
    clearRequests(r);
    return !run.cancelled.load();
}

void entry(Kind kind, int16_t selector, void* block, int16_t* result)
{
    Vemar::Testing::startCallEntry(selector, block, result, [kind, result](FilterRecord* r) {
        if (!start(kind, r))
            *result = UserCanceled;
    });
}

} // namespace

VEMAR_PLUGIN_ENTRY(ComputingSlot, Kind::ComputingSlot)
VEMAR_PLUGIN_ENTRY(ModalLoop, Kind::ModalLoop)
VEMAR_PLUGIN_ENTRY(StoppedSlot, Kind::StoppedSlot)
VEMAR_PLUGIN_ENTRY(ManyShortEvents, Kind::ManyShortEvents)
VEMAR_PLUGIN_ENTRY(LockWaitSlot, Kind::LockWait)
VEMAR_PLUGIN_ENTRY(LockWaitBesideBusyLoops, Kind::LockWaitBesideBusyLoops)
VEMAR_PLUGIN_ENTRY(TickingLoopWaitsForTalker, Kind::TickingLoop)
VEMAR_PLUGIN_ENTRY(SlowTickingLoopWaitsForTalker, Kind::SlowTickingLoop)
VEMAR_PLUGIN_ENTRY(HeartbeatModalWaitsForTalker, Kind::HeartbeatModal)
VEMAR_PLUGIN_ENTRY(CancelWhileLooping, Kind::CancelWhileLooping)
