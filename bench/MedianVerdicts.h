#pragma once

// Verdicts on the median of a row's repetitions, for the programs whose rows run several times
// (a whole process's run each): each run reports its own figure, and the row's median (the
// library's "_median" row, console and JSON alike) states the verdict on the median of them all,
// as every other program's rows state theirs. A row whose runs failed is left without one.
// Benchmark threads only: the rows run one after another on the library's thread.

#include "BenchVerdict.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace BenchVerdict {

// The label of each row's median, by the row's name, once all its runs are in.
inline std::map<std::string, std::string>& medianLabels()
{
    static std::map<std::string, std::string> labels;
    return labels;
}

// Reports this run's figure and goal, and once the row's last run is in, puts the verdict on the
// median of its runs on the row's median.
inline void medianVerdict(benchmark::State& state, const std::string& row, const std::string& name, double figure,
    Goal goal, int repetitions)
{
    static std::map<std::string, std::vector<double>> figures;
    state.counters[name] = benchmark::Counter(figure);
    state.counters[name + "_goal"] = benchmark::Counter(goal.value);
    std::vector<double>& seen = figures[row];
    seen.push_back(figure);
    if (int(seen.size()) < repetitions)
        return;
    std::sort(seen.begin(), seen.end());
    medianLabels()[row] = "median of " + std::to_string(repetitions) + ", "
        + verdictText(name, seen[seen.size() / 2], goal);
    seen.clear();
}

// Says on the row's median why the row has no goal.
inline void medianNoGoal(const std::string& row, const std::string& why, int repetitions)
{
    medianLabels()[row] = "median of " + std::to_string(repetitions) + ", " + why + ": no goal";
}

// A reporter that puts each row's verdict on its median (see medianVerdict).
template <typename Reporter> class MedianVerdicts : public Reporter
{
public:
    using Reporter::Reporter;

    void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& runs) override
    {
        std::vector<benchmark::BenchmarkReporter::Run> labelled(runs);
        for (benchmark::BenchmarkReporter::Run& run : labelled) {
            const auto label = medianLabels().find(run.run_name.function_name);
            if (run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate && run.aggregate_name == "median"
                && label != medianLabels().end())
                run.report_label = label->second;
        }
        Reporter::ReportRuns(labelled);
    }
};

// The value of a flag among the words ("--benchmark_out=..."); fallback when it is not given.
inline std::string flagValue(int argc, char** argv, const std::string& flag, const std::string& fallback)
{
    const std::string prefix = flag + "=";
    std::string value = fallback;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            value = argv[i] + prefix.size();
    return value;
}

// A program's main with the median verdicts on its console and file output alike; Console is its
// console reporter (a MedianVerdicts of the library's console reporter, or one narrowing it). The
// library's own reporters stand for the formats this does not label (csv).
template <typename Console> int runWithMedianVerdicts(int argc, char** argv)
{
    const std::string consoleFormat = flagValue(argc, argv, "--benchmark_format", "console");
    const bool fileWanted = !flagValue(argc, argv, "--benchmark_out", "").empty();
    const std::string fileFormat = flagValue(argc, argv, "--benchmark_out_format", "json");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::unique_ptr<benchmark::BenchmarkReporter> console;
    if (consoleFormat == "console")
        console = std::make_unique<Console>(
            isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color : benchmark::ConsoleReporter::OO_None);
    else if (consoleFormat == "json")
        console = std::make_unique<MedianVerdicts<benchmark::JSONReporter>>();
    std::unique_ptr<benchmark::BenchmarkReporter> file;
    if (fileWanted && fileFormat == "json")
        file = std::make_unique<MedianVerdicts<benchmark::JSONReporter>>();
    else if (fileWanted && fileFormat == "console")
        file = std::make_unique<MedianVerdicts<benchmark::ConsoleReporter>>(benchmark::ConsoleReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(console.get(), file.get());
    benchmark::Shutdown();
    return 0;
}

} // namespace BenchVerdict
