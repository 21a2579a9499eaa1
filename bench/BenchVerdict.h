#pragma once

// What every benchmark states besides its own time: its verdict, a ratio against its floor, twin or
// peer measured in the same run, so that nobody divides by hand. Two shapes of counter:
//
// - "<row>_over_<floor>" (first_over_inflate, run_over_floor, ...): this row's time divided by the
//   floor's; 1 is the floor itself and the goal is an upper bound;
// - "vs_<twin>" (vs_memcpy, vs_scalar, ...): the twin's time divided by this row's, that is this
//   row's throughput as a fraction or multiple of the twin's; the goal is a lower bound.
//
// The machine may be shared, so both sides are timed alike and the fastest batch counts: what other
// processes take shows as slow batches, which the minimum leaves out. Where the host itself runs
// slower for spells of seconds to minutes (a VM on which every computing row runs a third slower
// or more), each side's fastest batch may come from a different moment; a verdict that must hold
// through such spells takes the median of the ratios of batches run one right after the other
// (turnTimes), so that a spell slows both sides of each ratio alike and one side's lucky batch
// decides nothing.
// Each program names its goals in its header comment, and each row states its goal beside its
// ratio and whether it is met, or in so many words why it has none (a floor, a peer, a row served
// by its scalar twin); a ratio of zero, infinity or NaN is no measurement, and the row says "error"
// (see Verdicts).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace BenchVerdict {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Repeats fn in batches long enough for the clock (about 2 ms each, or one call when a call takes
// longer) and gives the fastest batch's time per call.
class BatchTimer
{
public:
    static constexpr double BatchSeconds = 0.002;

    template <typename Fn> explicit BatchTimer(Fn& fn)
    {
        for (;;) {
            const double took = run(fn);
            last_ = took / double(batch_);
            best_ = std::min(best_, last_);
            if (took >= BatchSeconds || batch_ >= (std::size_t(1) << 24))
                break;
            const double grow = took > 0 ? BatchSeconds / took * 1.2 : 16.0;
            batch_ = std::size_t(double(batch_) * std::clamp(grow, 2.0, 16.0));
        }
    }

    // One more batch; the result is the best time per call so far.
    template <typename Fn> double again(Fn& fn)
    {
        last_ = run(fn) / double(batch_);
        best_ = std::min(best_, last_);
        return best_;
    }

    double best() const { return best_; }
    // The time per call of the latest batch.
    double last() const { return last_; }

private:
    template <typename Fn> double run(Fn& fn)
    {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < batch_; ++i)
            fn();
        benchmark::ClobberMemory();
        return secondsSince(start);
    }

    std::size_t batch_ = 1;
    double best_ = std::numeric_limits<double>::infinity();
    double last_ = std::numeric_limits<double>::infinity();
};

// The best time per call of fn within about budget seconds (at least three batches).
template <typename Fn> double bestSecondsPerCall(Fn fn, double budget = 0.05)
{
    const auto start = Clock::now();
    BatchTimer timer(fn);
    for (int round = 1; round < 3 || (round < 64 && secondsSince(start) < budget); ++round)
        timer.again(fn);
    return timer.best();
}

// mine's best time per call over floor's, their batches alternating so that both see the same load.
template <typename Mine, typename Floor> double bestRatio(Mine mine, Floor floor, double budget = 0.05)
{
    const auto start = Clock::now();
    BatchTimer a(mine);
    BatchTimer b(floor);
    for (int round = 1; round < 3 || (round < 64 && secondsSince(start) < budget); ++round) {
        a.again(mine);
        b.again(floor);
    }
    return a.best() / b.best();
}

// Ratios of two sides' times taken in turns, one ratio a turn, and their median: a side's time in
// one turn over the other side's in the same turn. A slower spell of the host lasting longer than a
// turn slows both times of a ratio alike; a batch one side catches in a brief fast spell, or loses
// to another process, moves one ratio, which the median leaves out.
class TurnRatios
{
public:
    void add(double numerator, double denominator) { ratios_.push_back(numerator / denominator); }

    // The middle ratio (the mean of the middle two of an even count); NaN with none.
    double median() const
    {
        if (ratios_.empty())
            return std::numeric_limits<double>::quiet_NaN();
        std::vector<double> sorted(ratios_);
        std::sort(sorted.begin(), sorted.end());
        const std::size_t half = sorted.size() / 2;
        return sorted.size() % 2 != 0 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
    }

    int count() const { return int(ratios_.size()); }

private:
    std::vector<double> ratios_;
};

// Two sides timed in turns (turnTimes): the median of the turns' ratios, mine's time per call over
// the floor's, and each side's best time per call.
struct TurnTimes
{
    double ratio;
    double mineBest;
    double floorBest;
    int turns;
};

// mine's time per call over floor's as the median of their turns' ratios, their batches
// alternating for about budget seconds (at least three turns, at most maxTurns); the batches that
// size each side's batch come first and are no turn.
template <typename Mine, typename Floor>
TurnTimes turnTimes(Mine mine, Floor floor, double budget = 0.05, int maxTurns = 64)
{
    const auto start = Clock::now();
    BatchTimer a(mine);
    BatchTimer b(floor);
    TurnRatios ratios;
    while (ratios.count() < 3 || (ratios.count() < maxTurns && secondsSince(start) < budget)) {
        a.again(mine);
        b.again(floor);
        ratios.add(a.last(), b.last());
    }
    return {ratios.median(), a.best(), b.best(), ratios.count()};
}

// Wall time of the iterations of a benchmark loop whose iterations are long (milliseconds and
// more): the fastest one, and the sum. Time one iteration with a Lap.
class IterationTimes
{
public:
    class Lap
    {
    public:
        explicit Lap(IterationTimes& times)
            : times_(times)
            , start_(Clock::now())
        { }
        ~Lap() { times_.add(secondsSince(start_)); }
        Lap(const Lap&) = delete;
        Lap& operator=(const Lap&) = delete;

    private:
        IterationTimes& times_;
        Clock::time_point start_;
    };

    void add(double seconds)
    {
        last_ = seconds;
        best_ = std::min(best_, seconds);
        total_ += seconds;
        ++count_;
    }
    double best() const { return best_; }
    double last() const { return last_; }
    double mean() const { return count_ != 0 ? total_ / double(count_) : 0.0; }
    int count() const { return count_; }

private:
    double best_ = std::numeric_limits<double>::infinity();
    double last_ = std::numeric_limits<double>::infinity();
    double total_ = 0;
    int count_ = 0;
};

// The memory yardsticks, far past the caches: memcpy's and memset's pace over 64 MiB between buffers
// already touched, in bytes copied (or set) per second, best of five; measured once per program.
constexpr std::size_t YardstickBytes = std::size_t(64) << 20;

inline double memcpyBytesPerSecond()
{
    static const double rate = [] {
        std::vector<unsigned char> from(YardstickBytes, 1);
        std::vector<unsigned char> to(YardstickBytes, 2);
        double best = std::numeric_limits<double>::infinity();
        for (int round = 0; round < 5; ++round) {
            const auto start = Clock::now();
            std::memcpy(to.data(), from.data(), YardstickBytes);
            benchmark::ClobberMemory();
            best = std::min(best, secondsSince(start));
        }
        return double(YardstickBytes) / best;
    }();
    return rate;
}

inline double memsetBytesPerSecond()
{
    static const double rate = [] {
        std::vector<unsigned char> to(YardstickBytes, 2);
        double best = std::numeric_limits<double>::infinity();
        for (int round = 0; round < 5; ++round) {
            const auto start = Clock::now();
            std::memset(to.data(), round, YardstickBytes);
            benchmark::ClobberMemory();
            best = std::min(best, secondsSince(start));
        }
        return double(YardstickBytes) / best;
    }();
    return rate;
}

// A row's goal for one figure: an upper bound (the "_over_" ratios, sizes) or a lower bound (the
// "vs_" ratios).
struct Goal
{
    enum Bound { AtMost, AtLeast };
    Bound bound;
    double value;

    bool metBy(double ratio) const { return bound == AtMost ? ratio <= value : ratio >= value; }
    const char* sign() const { return bound == AtMost ? "<=" : ">="; }
};

inline Goal atMost(double value) { return Goal{Goal::AtMost, value}; }
inline Goal atLeast(double value) { return Goal{Goal::AtLeast, value}; }

// Whether a ratio is a measurement: finite and above zero. A time of 0 on either side, or a side
// that never ran, gives 0, infinity or NaN, which no goal may judge.
inline bool isMeasured(double ratio)
{
    return std::isfinite(ratio) && ratio > 0;
}

// A verdict as a row's label states it: "<ratio> <value> <= <goal>: met" (or ">=", "missed"), or
// "<ratio> <value>: error" for a ratio that is no measurement.
inline std::string verdictText(const std::string& name, double ratio, Goal goal)
{
    auto number = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3g", value);
        return std::string(text);
    };
    if (!isMeasured(ratio))
        return name + " " + number(ratio) + ": error";
    return name + " " + number(ratio) + " " + goal.sign() + " " + number(goal.value)
        + (goal.metBy(ratio) ? ": met" : ": missed");
}

// A row's verdicts, and its own label (its variant, its case) in front of them: the label reads
// "<description>, <ratio> <value> <= <goal>: met" (or ">=", "missed"), one verdict after the other,
// and `./run bench` sums these up. A ratio that is no measurement reads "<ratio> <value>: error"
// instead, which fails the run. Each verdict also sets its ratio's counter and "<ratio>_goal"
// beside it. A row without a goal says why in the same label: "<why>: no goal" ("floor: no goal",
// "peer: no goal", "served by the scalar twin: no goal"). A row that states a verdict gives its
// label here rather than through State::SetLabel, which would replace the verdicts. Lives within
// one run of the benchmark's function.
class Verdicts
{
public:
    explicit Verdicts(benchmark::State& state, std::string description = {})
        : state_(state)
        , label_(std::move(description))
    {
        if (!label_.empty())
            state_.SetLabel(label_);
    }

    void set(const std::string& name, double ratio, Goal goal)
    {
        state_.counters[name] = benchmark::Counter(ratio);
        state_.counters[name + "_goal"] = benchmark::Counter(goal.value);
        append(verdictText(name, ratio, goal));
    }

    // A ratio shown beside the verdicts without a goal of its own (a second yardstick): its
    // counter, and an error in the label when it is no measurement.
    void figure(const std::string& name, double ratio)
    {
        state_.counters[name] = benchmark::Counter(ratio);
        if (!isMeasured(ratio))
            append(verdictText(name, ratio, Goal{}));
    }

    // Why this row states no verdict: "<why>: no goal".
    void noGoal(const std::string& why) { append(why + ": no goal"); }

private:
    void append(const std::string& text)
    {
        if (!label_.empty())
            label_ += ", ";
        label_ += text;
        state_.SetLabel(label_);
    }

    benchmark::State& state_;
    std::string label_;
};

// A row with one verdict and no label of its own.
inline void setVerdict(benchmark::State& state, const std::string& name, double ratio, Goal goal)
{
    Verdicts(state).set(name, ratio, goal);
}

// A row with no goal and no label of its own, which says why.
inline void setNoGoal(benchmark::State& state, const std::string& why)
{
    Verdicts(state).noGoal(why);
}

} // namespace BenchVerdict
