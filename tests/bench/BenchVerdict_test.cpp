// The labels benchmark rows state their verdicts in (BenchVerdict::Verdicts): a goal met or
// missed, a ratio that is no measurement, a row without a goal and why; and the summary of
// ./run bench reading them as they are meant.

#include "BenchVerdict.h"

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using BenchVerdict::atLeast;
using BenchVerdict::atMost;
using BenchVerdict::Verdicts;

constexpr double Infinity = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// What each row states, by row name.
struct Case
{
    const char* name;
    std::function<void(benchmark::State&)> state;
    const char* label;
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        {"met", [](benchmark::State& s) { Verdicts(s).set("over_x", 1.5, atMost(2)); }, "over_x 1.5 <= 2: met"},
        {"missed", [](benchmark::State& s) { Verdicts(s, "sse2").set("vs_y", 0.5, atLeast(1)); },
            "sse2, vs_y 0.5 >= 1: missed"},
        {"infinite", [](benchmark::State& s) { Verdicts(s).set("vs_z", Infinity, atLeast(1)); }, "vs_z inf: error"},
        {"zero", [](benchmark::State& s) { Verdicts(s).set("over_z", 0, atMost(2)); }, "over_z 0: error"},
        {"nan", [](benchmark::State& s) { Verdicts(s).set("over_z", NaN, atMost(2)); }, "over_z nan: error"},
        {"floor",
            [](benchmark::State& s) {
                Verdicts v(s, "trilinear");
                v.figure("over_lookup", 12.5);
                v.noGoal("floor");
            },
            "trilinear, floor: no goal"},
        {"figure_zero",
            [](benchmark::State& s) {
                Verdicts v(s);
                v.figure("over_copy", 0);
                v.set("over_floor", 1.2, atMost(1.5));
            },
            "over_copy 0: error, over_floor 1.2 <= 1.5: met"},
        {"peer", [](benchmark::State& s) { BenchVerdict::setNoGoal(s, "peer"); }, "peer: no goal"},
    };
    return all;
}

// Keeps what the rows reported, and prints them as the console does.
class Capture : public benchmark::ConsoleReporter
{
public:
    Capture()
        : benchmark::ConsoleReporter(OO_None)
    {
        SetOutputStream(&console);
        SetErrorStream(&console);
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            labels[run.run_name.function_name] = run.report_label;
        benchmark::ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, std::string> labels;
    std::ostringstream console;
};

const Capture& ranCases()
{
    static const Capture* capture = [] {
        for (const Case& c : cases())
            benchmark::RegisterBenchmark(("VerdictCase/" + std::string(c.name)).c_str(), [&c](benchmark::State& state) {
                for (auto _ : state) { }
                c.state(state);
            })->Iterations(1);
        auto* made = new Capture;
        benchmark::RunSpecifiedBenchmarks(made, "^VerdictCase/");
        return made;
    }();
    return *capture;
}

TEST(BenchVerdict, LabelsStateEachVerdictOrWhyARowHasNone)
{
    const Capture& capture = ranCases();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto found = capture.labels.find("VerdictCase/" + std::string(c.name));
        ASSERT_NE(found, capture.labels.end());
        EXPECT_EQ(found->second, c.label);
    }
}

TEST(BenchVerdict, TheSummaryReadsTheLabelsAsMeant)
{
    const std::string log = "== Cases_bench\n" + ranCases().console.str() + "-- wall time 1.0 s\n";
    char path[] = "/tmp/vemar-bench-verdicts-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, log.data(), log.size()), ssize_t(log.size()));
    close(file);
    const std::string command = "awk -f '" VEMAR_SOURCE_DIR "/bench/summary.awk' '" + std::string(path) + "'";
    std::string text;
    int status = -1;
    if (std::FILE* out = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0)
            text.append(buffer, n);
        status = pclose(out);
    }
    std::remove(path);
    // met and missed are judged; infinite, zero, nan and figure_zero are errors; floor and peer
    // have no goal.
    EXPECT_NE(
        text.find("Cases_bench: 1 of 2 rows met their goals, 2 without a goal, 4 errors (1.0 s)"), std::string::npos)
        << text << "\nfrom\n"
        << log;
    EXPECT_NE(text.find("    missed   VerdictCase/missed/iterations:1: vs_y 0.5 >= 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    no goal  (floor): VerdictCase/floor/iterations:1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    no goal  (peer): VerdictCase/peer/iterations:1\n"), std::string::npos) << text;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << text;
}

// Turns of two sides, each side's time per turn, and the ratio their turns give; the fastest of
// each side over the other's reads otherwise wherever one side's best comes from a moment the
// other's turns did not share.
struct TurnsCase
{
    const char* name;
    std::vector<double> mine, floor;
    double ratio;
};

TEST(BenchVerdict, TurnRatiosGiveTheMedianTurn)
{
    const std::vector<TurnsCase> cases = {
        {"steady", {60, 61, 60}, {30, 30.5, 30}, 2},
        // The host slows both sides alike for a while.
        {"slower spell", {60, 60, 90, 90, 90}, {30, 30, 45, 45, 45}, 2},
        // A batch of the floor's in a moment mine had no turn in (best over best: 3).
        {"floor's lucky batch", {90, 90, 90, 90, 90}, {45, 45, 30, 45, 45}, 2},
        // Another process takes one of mine's turns.
        {"mine interrupted", {60, 200, 60, 60}, {30, 30, 30, 30}, 2},
        {"even count", {2, 4}, {1, 1}, 3},
    };
    for (const TurnsCase& c : cases) {
        SCOPED_TRACE(c.name);
        BenchVerdict::TurnRatios turns;
        for (size_t i = 0; i < c.mine.size(); ++i)
            turns.add(c.mine[i], c.floor[i]);
        EXPECT_EQ(turns.count(), int(c.mine.size()));
        EXPECT_DOUBLE_EQ(turns.median(), c.ratio);
    }
    EXPECT_FALSE(BenchVerdict::isMeasured(BenchVerdict::TurnRatios().median()));
}

} // namespace
