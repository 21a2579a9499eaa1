// What handing a callback's conversation with Tessaly to the exchange's own thread costs
// (TalkToTessaly), beside running the same conversation on the calling thread, over a link that
// answers at once: the hand-over alone, a wake-up of the other thread each way. A filter that
// reports its progress and tests for cancel after each band makes two talks a band, the second
// right after the first; the rows ask such pairs with a band's work between them (none, 20 and
// 200 us of arithmetic), time per pair; the "Inline" rows are the floor, the conversations run on
// the calling thread as before the exchange had a thread of its own.
//   On the shared 8-processor VM at load 8 to 12, medians of five, three program runs: handed over
// 31-39, 57-63 and 273-365 us a pair, inline 0.07, 20-23 and 200-249 us; the whole program on two
// processors (taskset -c 0,1), two runs: handed over 18-19, 41-44 and 237-267 us. In the whole run
// it costs more than that: each hand-over wakes a thread whose processor may have halted (a
// virtual machine's wake-up), where the calling thread had looked for Tessaly's answer for up to a
// millisecond without sleeping. Measured in turns with the code before the exchange had its thread
// (d8adfb0), at load 2.5 to 4.6: FilterRun_bench's InvertWithProgress (1024 talks) on two
// processors, filter phase 280 and 266 ms against 165 and 163; DemoPhases_bench's command row (256
// talks), filter phase 129 and 114 ms against 87 and 93. At load 6 to 14 the same rows swing by
// half from run to run, old and new alike (InvertFilter, which makes no talk, too).
//   Tried and left out, each in turns with the code as it is: each side looking for the other's
// word before it sleeps (the asker for its answer, the exchange's thread for the next talk), 300 us
// with a pause between looks: pairs with no work between them 4-59 us, but InvertWithProgress'
// filter phase at load 10 to 14 read 526-789 ms against 365-478 without (the looks take processors
// from the run's helpers); 100 us yielding the processor between looks: pairs 4.5-6 us, on two
// processors no gain, and the filter phase read 272-1581 ms against 291-785 (a yield gives the
// processor away for a whole slice); the asker looking up to 1 ms and the exchange's thread 50 us,
// each only while its last wait had ended within twice that: the demo's filter phase 119 and 113 ms
// against 129 and 114, InvertWithProgress on two processors 738 ms against 280 (the looking asker
// holds a processor the exchange's thread and Tessaly need).
//   The "OneRoundTrip" rows ask the same pair as the progress report and the cancel test now do: a
// talk of one round trip begins on the calling thread while the exchange is free and ends there
// when Tessaly answers within the first slice, so the pair needs no other thread: 0.9, 25 and 206
// us a pair beside handed over 41, 61 and 280 (at load 3.3). In the whole run, three rounds in
// turns with the code before the exchange had its thread (d8adfb0) and the code that handed every
// talk over (c42bc84 with the close bound), at load 1.9 to 4.2 on the AMD EPYC host (family 25):
// InvertWithProgress on two processors, filter phase 163, 165 and 155 ms before the thread, 227,
// 243 and 233 handed over, 161, 167 and 145 with the round trip on the calling thread; the
// demo's command row, filter phase 86, 91 and 86 ms, 104, 113 and 115, 90, 91 and 92.
//   Goal: beside a band of 20 or 200 us, the pair begun on the calling thread costs at most 1.5
// times the same pair on the calling thread without the exchange (talks_over_inline, the fastest
// batches of the two taken in turns); at load 0.1 on the AMD EPYC host, 1.14-1.21 beside 20 us.

#include "BenchVerdict.h"
#include "adobeiface/ground/ExchangeTurn.h"
#include "adobeiface/ground/HostLink.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

using namespace Vemar::AdobeIFace;

namespace {

// A link whose every round trip is answered at once with zeros.
class InstantLink final : public HostLink
{
public:
    char* writeMessage(int32_t, int32_t, int32_t) override { return area_; }
    char* payload(int32_t) override { return area_; }
    void expectMessage(int32_t, int32_t) override { }
    char* prepareRequest8(int32_t, bool) override { return area_; }
    void roundTripNested() override { std::memset(area_, 0, sizeof area_); }
    bool beginRoundTrip() override
    {
        roundTripNested();
        return true;
    }
    void endRoundTrip(bool) override { }
    bool tessalyAsks() override { return false; }
    void sendRequestByte(int32_t, bool) override { }
    void sendBlock(const void*, uint32_t, bool) override { }
    void receiveBlock(std::vector<uint8_t>&) override { }
    QColor requestColor(const QColor& colour) override { return colour; }
    uintptr_t parentWindow() const override { return 0; }
    int32_t elapsedMs() const override { return 0; }
    Stub::PortMap& ports() override { std::abort(); }
    void portPixelsTouched() override { }
    bool runOver() const override { return false; }

private:
    char area_[64] = {};
};

InstantLink& link()
{
    static InstantLink* const made = [] {
        auto* l = new InstantLink;
        SetHostLink(l);
        return l;
    }();
    return *made;
}

// A band's work: arithmetic for about the given time, not optimised away.
void work(std::chrono::microseconds length)
{
    const auto end = std::chrono::steady_clock::now() + length;
    unsigned x = 1;
    while (std::chrono::steady_clock::now() < end)
        for (int i = 0; i < 64; ++i)
            x = x * 1664525u + 1013904223u;
    benchmark::DoNotOptimize(x);
}

// The two conversations of a band, as the progress report and the cancel test make them: each
// writes its request, makes a round trip and reads the answer.
void progressRequest(HostLink& l)
{
    char* out = l.prepareRequest8(4034, true);
    const int32_t values[2] = {1, 2};
    std::memcpy(out, values, sizeof values);
}

void progressAnswer(HostLink&) { }

void cancelRequest(HostLink& l)
{
    l.writeMessage(4033, 1, 1);
}

void cancelAnswer(HostLink& l)
{
    l.expectMessage(4033, 4);
    benchmark::DoNotOptimize(l.payload(4)[0]);
}

void progress(HostLink& l)
{
    progressRequest(l);
    l.roundTripNested();
    progressAnswer(l);
}

void cancelTest(HostLink& l)
{
    cancelRequest(l);
    l.roundTripNested();
    cancelAnswer(l);
}

void HandedOver(benchmark::State& state)
{
    link();
    StartExchangeThread();
    const std::chrono::microseconds band(state.range(0));
    for (auto _ : state) {
        work(band);
        TalkToTessaly("Progress", [](HostLink& l) { progress(l); });
        TalkToTessaly("TestAbort", [](HostLink& l) { cancelTest(l); });
    }
    // What the hand-over costs is what these rows are for; no goal bounds it yet.
    BenchVerdict::setNoGoal(state, "the hand-over's cost");
}

// A band's work, then the same talks as the progress report and the cancel test make them: a round
// trip each, begun on the calling thread while the exchange is free.
void bandBegunHere(std::chrono::microseconds band)
{
    work(band);
    TalkToTessaly("Progress", progressRequest, progressAnswer);
    TalkToTessaly("TestAbort", cancelRequest, cancelAnswer);
}

// A band's work, then the two talks on the calling thread without the exchange: the floor.
void bandInline(InstantLink& l, std::chrono::microseconds band)
{
    work(band);
    progress(l);
    cancelTest(l);
}

// A band with its talks begun on the calling thread over the same band inline: at most this much.
constexpr double kTalksOverInlineGoal = 1.5;

void OneRoundTrip(benchmark::State& state)
{
    InstantLink& l = link();
    StartExchangeThread();
    const std::chrono::microseconds band(state.range(0));
    for (auto _ : state)
        bandBegunHere(band);
    // Without a band's work the ratio is the whole talk over nothing; beside a band it says what the
    // talks add to it, against the same pair run on the calling thread.
    if (band.count() == 0) {
        BenchVerdict::setNoGoal(state, "the round trip's own cost beside no work");
        return;
    }
    const double ratio
        = BenchVerdict::bestRatio([&] { bandBegunHere(band); }, [&] { bandInline(l, band); });
    BenchVerdict::setVerdict(state, "talks_over_inline", ratio, BenchVerdict::atMost(kTalksOverInlineGoal));
}

void Inline(benchmark::State& state)
{
    InstantLink& l = link();
    const std::chrono::microseconds band(state.range(0));
    for (auto _ : state)
        bandInline(l, band);
    BenchVerdict::setNoGoal(state, "floor");
}

BENCHMARK(HandedOver)->Arg(0)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(OneRoundTrip)->Arg(0)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(Inline)->Arg(0)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond)->Repetitions(5);

} // namespace
