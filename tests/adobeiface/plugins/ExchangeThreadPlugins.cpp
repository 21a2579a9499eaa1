// Plug-ins whose own threads call the host's procedures that talk to Tessaly (progress, the cancel
// test, the descriptor registry), built against this host's own declarations, for the tests of
// what Tendril does with such calls from several threads at once and after the plug-in's last call.
//   TalkAlongside   over an 8-bit document, the main thread inverts the filter rectangle in bands of
//                   BandRows rows, all planes interleaved, reporting progress and testing for cancel
//                   after each band; Talkers threads started at the start call report progress,
//                   test for cancel and ask the registry for "vemar.present", a key Tessaly holds,
//                   by turns, until the main thread stops and joins them after its last band.
//                   Lines: "calls: progress P cancel C registry G" (every call of either kind that
//                   was made, the main thread's included) and "wrong answers N" (cancel tests that
//                   did not answer 0, registry questions that did not answer 0 with a descriptor).
//   TalkAfterTheRun the same bands, the main thread calling nothing; a thread started at the start
//                   call reports progress, tests for cancel and registers a descriptor, by turns,
//                   until the process ends, and is never joined. The first cancel test that answers
//                   non-zero tells it the run is over (Tessaly answers 0): it records "after the
//                   run: register R, before it: cancel C registry G", R the first registration's
//                   answer after it, C the cancel tests that answered 0 (each after a progress
//                   report, which was so made before the end; the one before the last cancel test
//                   may have been too) and G the registrations that answered 0.
//   TalkAfterTheAbout
//                   the about call starts a thread that reports progress and tests for cancel, by
//                   turns, until the process ends, and returns once the thread had an answer.
//   TalkBetweenCalls
//                   the start call asks for the whole filter rectangle as one band, records "start"
//                   and starts a thread that reports progress once, as soon as the start call is
//                   about to return (so while the host serves the band); the continue call inverts
//                   the band. The thread is detached.
// The rows that follow talk beside a talk whose answer Tessaly gives late, their start call asking
// for no pixels. A talk that waits for another one is made once Tessaly has that one's request:
// the test's peer then leaves the file <VEMAR_PROBE_REPORT>.asked, and the talk waits for it.
//   ThreadRegistersWhileRunReports
//                   the start call reports progress (1 of 2) while a thread of the plug-in's
//                   registers a descriptor under "vemar.kept", then joins the thread: "register R".
//   RunRegistersWhileThreadReports
//                   the other way round: a thread reports progress while the start call registers
//                   the descriptor, then joins the thread: "register R".
//   ThreadReportsBesideRun
//                   a thread reports progress and tests for cancel Rounds times each, by turns,
//                   while the start call reports progress Rounds times, then joins the thread:
//                   "calls: progress P cancel C" and "wrong answers N" (cancel tests that did not
//                   answer 0).
// The finish call and the about call record "done".

#include "adobeiface/interface/AboutRecord.h"
#include "adobeiface/interface/DescriptorProcs.h"
#include "adobeiface/interface/FilterRecord.h"
#include "adobeiface/interface/UIHooks.h"
#include "plugins/PluginGeometry.h"
#include "plugins/ProbeReport.h"

#include <algorithm>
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

constexpr int32_t BandRows = 16;
constexpr int Talkers = 2;
constexpr int Rounds = 40;
constexpr const char* RegistrySuite = "61e608b0-40fd-11d1-8da3-00c04fd5f7ee";
constexpr const char* DescriptorSuite = "df135115-c769-11d0-8079-00c04fd7ec47";
constexpr const char* UIHooksSuite = "Photoshop UIHooks Suite for Plug-ins";

enum class Kind
{
    Alongside,
    AfterTheRun,
    AfterTheAbout,
    BetweenCalls,
    // The rows that ask for no pixels.
    ThreadRegisters,
    RunRegisters,
    ThreadReports,
};

// The host's procedures a talker calls, from the record or the suites.
struct Procedures
{
    ProgressProc progress = nullptr;
    TestAbortProc testAbort = nullptr;
    const DescriptorRegistrySuiteRecord* registry = nullptr;
    const ActionDescriptorSuiteRecord* descriptors = nullptr;
    PIActionDescriptor descriptor = 0;
};

struct Talk
{
    Kind kind = Kind::Alongside;
    Procedures procedures;
    std::vector<std::thread> threads;
    std::atomic<bool> stop{false};
    // Calls made, and answers that were not the ones Tessaly gives.
    std::atomic<int64_t> progressCalls{0};
    std::atomic<int64_t> cancelCalls{0};
    std::atomic<int64_t> registryCalls{0};
    std::atomic<int64_t> wrongAnswers{0};
    // Whether a talker has had an answer yet; (BetweenCalls) whether the start call is returning.
    std::atomic<bool> answered{false};
    std::atomic<bool> startReturning{false};
};

// The plug-in's one run; a talker left running may outlive it, so it is never freed.
Talk* talk = nullptr;

// Reports progress, tests for cancel and asks the registry, by turns, until told to stop.
void talkAlongside(Talk* self)
{
    const Procedures& p = self->procedures;
    for (int32_t turn = 1; !self->stop.load(); ++turn) {
        p.progress(turn, 1 << 30);
        ++self->progressCalls;
        if (p.testAbort() != 0)
            ++self->wrongAnswers;
        ++self->cancelCalls;
        PIActionDescriptor got = 0;
        if (p.registry->Get("vemar.present", &got) != 0 || got == 0)
            ++self->wrongAnswers;
        if (got != 0)
            p.descriptors->Free(got);
        ++self->registryCalls;
        self->answered = true;
    }
}

// The same, without end; the first cancel test that answers non-zero says the plug-in's run (or
// about call) is over.
void talkOnAndOn(Talk* self)
{
    const Procedures& p = self->procedures;
    int64_t cancels = 0;
    int64_t registered = 0;
    for (int32_t turn = 1;; ++turn) {
        p.progress(turn, 1 << 30);
        if (p.testAbort() != 0)
            break;
        ++cancels;
        self->answered = true;
        if (p.registry != nullptr && p.registry->Register("vemar.leftover", p.descriptor, 0) == 0)
            ++registered;
    }
    if (p.registry != nullptr) {
        const SPErr after = p.registry->Register("vemar.leftover", p.descriptor, 0);
        ProbeReport::record("after the run: register " + std::to_string(after) + ", before it: cancel "
            + std::to_string(cancels) + " registry " + std::to_string(registered));
    }
    // Calls that do nothing now go on until the process ends.
    for (int32_t turn = 1;; ++turn) {
        p.progress(turn, 1 << 30);
        p.testAbort();
        if (p.registry != nullptr)
            p.registry->Register("vemar.leftover", p.descriptor, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// One progress report once the start call is returning.
void talkOnce(Talk* self)
{
    while (!self->startReturning.load())
        std::this_thread::yield();
    self->procedures.progress(1, 2);
}

// Registers the run's descriptor under "vemar.kept" once Tessaly has the progress report.
void registerOnceAsked(Talk* self)
{
    ProbeReport::waitUntilAsked();
    const SPErr result = self->procedures.registry->Register("vemar.kept", self->procedures.descriptor, 1);
    ProbeReport::record("register " + std::to_string(result));
}

// ThreadReportsBesideRun's thread.
void reportAndTest(Talk* self)
{
    const Procedures& p = self->procedures;
    for (int32_t turn = 1; turn <= Rounds; ++turn) {
        p.progress(turn, Rounds);
        ++self->progressCalls;
        if (p.testAbort() != 0)
            ++self->wrongAnswers;
        ++self->cancelCalls;
    }
}

// The rows whose whole work is a talk beside another, in the start call.
void talkBeside(Kind kind, FilterRecord* r)
{
    if (kind == Kind::ThreadRegisters) {
        std::thread registering(registerOnceAsked, talk);
        r->progressProc(1, 2);
        registering.join();
    } else if (kind == Kind::RunRegisters) {
        std::thread reporting([] { talk->procedures.progress(1, 2); });
        registerOnceAsked(talk);
        reporting.join();
    } else {
        std::thread reporting(reportAndTest, talk);
        for (int32_t turn = 1; turn <= Rounds; ++turn) {
            r->progressProc(turn, Rounds);
            ++talk->progressCalls;
        }
        reporting.join();
        ProbeReport::record("calls: progress " + std::to_string(talk->progressCalls.load()) + " cancel "
            + std::to_string(talk->cancelCalls.load()));
        ProbeReport::record("wrong answers " + std::to_string(talk->wrongAnswers.load()));
    }
    clearRequests(r);
}

// TalkBetweenCalls asks for the whole filter rectangle at once.
int32_t bandRows(const FilterRecord* r)
{
    const VRect f = filterRect(r);
    return talk->kind == Kind::BetweenCalls ? f.bottom - f.top : BandRows;
}

void setBand(FilterRecord* r, int32_t top)
{
    const VRect f = filterRect(r);
    const VRect band{top, f.left, std::min(top + bandRows(r), f.bottom), f.right};
    setInRect(r, band);
    setOutRect(r, band);
}

void start(Kind kind, FilterRecord* r, intptr_t* data)
{
    const auto* registry = ProbeReport::acquire<DescriptorRegistrySuiteRecord>(r->sSPBasic, RegistrySuite, 1);
    const auto* descriptors = ProbeReport::acquire<ActionDescriptorSuiteRecord>(r->sSPBasic, DescriptorSuite, 1);
    if (registry == nullptr || descriptors == nullptr || r->depth != 8) {
        clearRequests(r);
        return;
    }
    talk = new Talk;
    talk->kind = kind;
    talk->procedures.progress = r->progressProc;
    talk->procedures.testAbort = r->abortProc;
    talk->procedures.registry = registry;
    talk->procedures.descriptors = descriptors;
    descriptors->Make(&talk->procedures.descriptor);
    if (kind == Kind::ThreadRegisters || kind == Kind::RunRegisters || kind == Kind::ThreadReports) {
        talkBeside(kind, r);
        return;
    }
    if (kind == Kind::Alongside) {
        for (int i = 0; i < Talkers; ++i)
            talk->threads.emplace_back(talkAlongside, talk);
    } else if (kind == Kind::BetweenCalls) {
        ProbeReport::record("start");
        // Its run fails, so nobody would join it.
        std::thread(talkOnce, talk).detach();
    } else {
        talk->threads.emplace_back(talkOnAndOn, talk);
    }
    const VRect f = filterRect(r);
    *data = f.top;
    r->inLoPlane = r->outLoPlane = 0;
    r->inHiPlane = r->outHiPlane = int16_t(r->planes - 1);
    setBand(r, f.top);
    setMaskRect(r, {0, 0, 0, 0});
    talk->startReturning = true;
}

void stopTalkers()
{
    talk->stop = true;
    for (std::thread& t : talk->threads)
        t.join();
    talk->threads.clear();
    ProbeReport::record("calls: progress " + std::to_string(talk->progressCalls.load()) + " cancel "
        + std::to_string(talk->cancelCalls.load()) + " registry " + std::to_string(talk->registryCalls.load()));
    ProbeReport::record("wrong answers " + std::to_string(talk->wrongAnswers.load()));
}

// Inverts the band served; the main thread of TalkAlongside then reports progress and tests for
// cancel as well.
void band(FilterRecord* r, intptr_t* data)
{
    const VRect f = filterRect(r);
    const int32_t top = int32_t(*data);
    const int32_t bottom = std::min(top + bandRows(r), f.bottom);
    const auto* in = static_cast<const uint8_t*>(r->inData);
    auto* out = static_cast<uint8_t*>(r->outData);
    const int32_t rowSamples = (f.right - f.left) * r->planes;
    for (int32_t y = 0; y < bottom - top; ++y)
        for (int32_t x = 0; x < rowSamples; ++x)
            out[int64_t(y) * r->outRowBytes + x] = uint8_t(255 - in[int64_t(y) * r->inRowBytes + x]);
    if (talk->kind == Kind::Alongside) {
        r->progressProc(bottom - f.top, f.bottom - f.top);
        ++talk->progressCalls;
        if (r->abortProc() != 0)
            ++talk->wrongAnswers;
        ++talk->cancelCalls;
    }
    if (bottom == f.bottom) {
        if (talk->kind == Kind::Alongside)
            stopTalkers();
        clearRequests(r);
        return;
    }
    *data = bottom;
    setBand(r, bottom);
}

// The about call: a talker that outlives it.
void about(AboutRecord* about)
{
    const auto* hooks = ProbeReport::acquire<UIHooksSuiteRecord>(about->sSPBasic, UIHooksSuite, 1);
    if (hooks != nullptr) {
        talk = new Talk;
        talk->kind = Kind::AfterTheAbout;
        talk->procedures.progress = hooks->Progress;
        talk->procedures.testAbort = hooks->TestAbort;
        talk->threads.emplace_back(talkOnAndOn, talk);
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!talk->answered.load() && std::chrono::steady_clock::now() < bound)
            std::this_thread::yield();
    }
    ProbeReport::record("done");
}

void entry(Kind kind, int16_t selector, void* block, intptr_t* data, int16_t* result)
{
    *result = 0;
    if (selector == kFilterSelectorAbout) {
        if (kind == Kind::AfterTheAbout)
            about(static_cast<AboutRecord*>(block));
        return;
    }
    auto* r = static_cast<FilterRecord*>(block);
    useBigDocument(r);
    if (selector == kFilterSelectorStart)
        start(kind, r, data);
    else if (selector == kFilterSelectorContinue && talk != nullptr && talk->kind <= Kind::BetweenCalls)
        band(r, data);
    else if (selector == kFilterSelectorContinue)
        clearRequests(r);
    else if (selector == kFilterSelectorFinish)
        ProbeReport::record("done");
}

} // namespace

#define VEMAR_EXCHANGE_THREAD_EXPORT(name, kind)                                                                       \
    extern "C" __attribute__((visibility("default"))) void name(                                                       \
        int16_t selector, void* block, intptr_t* data, int16_t* result)                                                \
    {                                                                                                                  \
        entry(kind, selector, block, data, result);                                                                    \
    }

VEMAR_EXCHANGE_THREAD_EXPORT(TalkAlongside, Kind::Alongside)
VEMAR_EXCHANGE_THREAD_EXPORT(TalkAfterTheRun, Kind::AfterTheRun)
VEMAR_EXCHANGE_THREAD_EXPORT(TalkAfterTheAbout, Kind::AfterTheAbout)
VEMAR_EXCHANGE_THREAD_EXPORT(TalkBetweenCalls, Kind::BetweenCalls)
VEMAR_EXCHANGE_THREAD_EXPORT(ThreadRegistersWhileRunReports, Kind::ThreadRegisters)
VEMAR_EXCHANGE_THREAD_EXPORT(RunRegistersWhileThreadReports, Kind::RunRegisters)
VEMAR_EXCHANGE_THREAD_EXPORT(ThreadReportsBesideRun, Kind::ThreadReports)
