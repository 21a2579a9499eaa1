// Filter plug-ins built on Qt whose slot runs a long time on the worker thread inside a talk with
// Tessaly, while threads of the plug-in's talk beside it. Built against this host's own
// declarations. At the start call each entry starts its helper threads (they wait for the slot), a
// single-shot timer of 0 ms and then its talk: a progress report of 1 of 2, or for
// CancelWhileRefused a cancel test. Tessaly answers that talk late, so the timer's slot runs in
// the events the talk serves; the slot first leaves the file <VEMAR_PROBE_REPORT>.fired, which the
// test's peer waits for. The start call then joins its threads and asks for no pixels (the run ends
// there), recording "done". The slots:
//   ComputingSlot   two helpers ask, one the registry for "vemar.present" (a key Tessaly holds),
//                   the other the cancel test; once both are asking, the slot computes for 400 ms
//                   of its thread's processor time. Lines: "get R present|absent" and "cancel C".
//   ModalLoop       the same, the slot running a nested event loop for 400 ms with nothing else to
//                   do, as a modal dialog does while the user reads it.
//   TickingLoopWaitsForTalker
//                   a helper reports progress, asks the registry for "vemar.present" and tests for
//                   cancel while the slot runs a local event loop until the helper is done, a timer
//                   ticking in it every 20 ms; the loop also ends at a bound of its own, 20 s.
//                   Lines: "helper get R cancel C", then "ticked" (the timer ticked in the loop) and
//                   "loop ended by the helper" or "loop ended by its bound".
//   SlowTickingLoopWaitsForTalker
//                   the same, the timer ticking every 20, 80, 160 or 240 ms by turns.
//   CancelWhileRefused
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

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace Vemar::AdobeIFace;
using namespace Vemar::Testing::PluginGeometry;

namespace {

constexpr const char* RegistrySuite = "61e608b0-40fd-11d1-8da3-00c04fd5f7ee";
constexpr const char* DescriptorSuite = "df135115-c769-11d0-8079-00c04fd7ec47";
constexpr std::chrono::milliseconds SlotTime{400};
constexpr int LoopBoundMs = 20000;

enum class Kind
{
    ComputingSlot,
    ModalLoop,
    TickingLoop,
    SlowTickingLoop,
    CancelWhileRefused,
};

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

// A local event loop until the helper is done (or the loop's own bound), a timer ticking in it
// every 20 ms, or (slow) every 20, 80, 160 or 240 ms by turns.
void loopUntilHelperDone(Run& run, bool slow)
{
    static constexpr int Intervals[] = {20, 80, 160, 240};
    QEventLoop loop;
    bool bound = false;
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
    QTimer::singleShot(LoopBoundMs, &loop, [&] {
        bound = true;
        loop.quit();
    });
    loop.exec();
    if (ticks > 0)
        ProbeReport::record("ticked");
    ProbeReport::record(bound ? "loop ended by its bound" : "loop ended by the helper");
}

void slot(Kind kind, Run& run)
{
    ProbeReport::markFired();
    run.slotBegan = true;
    if (kind == Kind::ComputingSlot || kind == Kind::ModalLoop) {
        waitFor([&] { return run.asking.load() == 2; });
        if (kind == Kind::ComputingSlot) {
            Vemar::Testing::compute(SlotTime);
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
    if (kind == Kind::ComputingSlot || kind == Kind::ModalLoop) {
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

void start(Kind kind, FilterRecord* r)
{
    Run run;
    run.r = r;
    run.registry = ProbeReport::acquire<DescriptorRegistrySuiteRecord>(r->sSPBasic, RegistrySuite, 1);
    run.descriptors = ProbeReport::acquire<ActionDescriptorSuiteRecord>(r->sSPBasic, DescriptorSuite, 1);
    if (run.registry != nullptr && run.descriptors != nullptr) {
        std::vector<std::thread> threads = helpers(kind, run);
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&] { slot(kind, run); });
        timer.start(0);
        if (kind == Kind::CancelWhileRefused) {
            ProbeReport::record("worker cancel " + cancelTest(run));
            run.workerAnswered = true;
        } else {
            r->progressProc(1, 2);
        }
        for (std::thread& t : threads)
            t.join();
    }
    ProbeReport::record("done");
    clearRequests(r);
}

void entry(Kind kind, int16_t selector, void* block, int16_t* result)
{
    Vemar::Testing::startCallEntry(selector, block, result, [kind](FilterRecord* r) { start(kind, r); });
}

} // namespace

VEMAR_PLUGIN_ENTRY(ComputingSlot, Kind::ComputingSlot)
VEMAR_PLUGIN_ENTRY(ModalLoop, Kind::ModalLoop)
VEMAR_PLUGIN_ENTRY(TickingLoopWaitsForTalker, Kind::TickingLoop)
VEMAR_PLUGIN_ENTRY(SlowTickingLoopWaitsForTalker, Kind::SlowTickingLoop)
VEMAR_PLUGIN_ENTRY(CancelWhileRefused, Kind::CancelWhileRefused)
