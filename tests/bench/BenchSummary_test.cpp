// The summary ./run bench ends with (bench/summary.awk), over logs of the programs' console and
// JSON output: which rows met their goals, which have none and why, which are errors, and whether
// the run fails.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Summary
{
    std::string text;
    // Stays -1 when awk could not be run or did not exit normally, which matches neither the 0 nor
    // the 1 the tests expect.
    int exitCode = -1;
};

// The summary of a log, as ./run bench draws it.
Summary summarize(const std::string& log)
{
    // A writable array, because mkstemp puts the real name in place of the X's; the command and
    // the removal below use that name.
    char path[] = "/tmp/vemar-bench-summary-XXXXXX";
    const int file = mkstemp(path);
    // EXPECT and not ASSERT, since ASSERT returns without a value and so fits only void functions.
    EXPECT_GE(file, 0);
    EXPECT_EQ(write(file, log.data(), log.size()), ssize_t(log.size()));
    close(file);
    // Only standard output comes through the pipe; what awk complains about goes to the test's own
    // error output.
    const std::string command = "awk -f '" VEMAR_SOURCE_DIR "/bench/summary.awk' '" + std::string(path) + "'";
    Summary summary;
    if (std::FILE* out = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0)
            summary.text.append(buffer, n);
        // pclose waits for the command and gives a wait status, not the exit code: an exit with 1
        // arrives as 256 and has to be unpacked.
        const int status = pclose(out);
        summary.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Only after pclose, as awk may still have to open the file until then.
    std::remove(path);
    return summary;
}

// Looks for a part of the text, so the line breaks in the expected strings matter: "4 without a
// goal\n" does not match when ", 1 error" follows.
bool holds(const Summary& summary, const std::string& line)
{
    return summary.text.find(line) != std::string::npos;
}

// The first line names the program the rows after it count for. The others are the library's
// preamble, whose figures and column titles must not be taken for rows.
const char* const Header = "== A_bench\n"
                           "***WARNING*** Library was built as DEBUG. Timings may be affected.\n"
                           "Load Average: 1.00, 1.20, 1.30\n"
                           "-------------------------------------------------------------\n"
                           "Benchmark            Time             CPU   Iterations UserCounters...\n"
                           "-------------------------------------------------------------\n";

// A row as the console prints it: name, two times with units, iterations, then the counters and
// the label in rest. A name may hold single spaces, as BM_miss<u8, u16>/4 does; the wide gap ends
// it.
std::string row(const std::string& name, const std::string& rest)
{
    return name + "          1.25 ms         1.24 ms          100 " + rest + "\n";
}

TEST(BenchSummary, CountsMetAndMissedRowsAndPassesWithoutErrors)
{
    // BM_plain has no ratio and counts nowhere, hence 1 of 2 and not of 3. The counter's 500m is
    // 0.5, below its goal of 1, but a missed goal alone leaves the exit code at 0.
    const Summary s = summarize(std::string(Header) + row("BM_met", "over_d=0.42 over_d_goal=1 over_d 0.42 <= 1: met")
        + row("BM_miss<u8, u16>/4", "vs_x=500m vs_x_goal=1 sse2, vs_x 0.5 >= 1: missed")
        + row("BM_plain", "bytes_per_second=1.2G/s") + "-- wall time 12.5 s\n");
    EXPECT_TRUE(holds(s, "A_bench: 1 of 2 rows met their goals (12.5 s)")) << s.text;
    EXPECT_TRUE(holds(s, "    missed   BM_miss<u8, u16>/4: vs_x 0.5 >= 1\n")) << s.text;
    EXPECT_EQ(s.exitCode, 0) << s.text;
}

TEST(BenchSummary, CountsAndListsRowsWithoutAGoalByTheirReason)
{
    // Rows without a goal stay out of the "1 of 1" and are grouped by reason. The reason is what
    // follows the last comma of the label, so "sse2 aligned" is dropped. With no wall time in the
    // log, the line ends without a time in brackets.
    const Summary s = summarize(std::string(Header) + row("BM_met", "over_d=0.42 over_d_goal=1 over_d 0.42 <= 1: met")
        + row("CurveBlend/bits:8", "over_lookup=2.5 floor: no goal")
        + row("CurveSearch/entries:256", "over_lookup=250 floor: no goal")
        + row("BM_RowConvert<u8, f32>/4096/0", "sse2 aligned, served by the scalar twin: no goal")
        + row("BM_ArgyllCctiffSRGBToCMYK8", "Mpx/s=134/s peer: no goal"));
    EXPECT_TRUE(holds(s, "A_bench: 1 of 1 rows met their goals, 4 without a goal\n")) << s.text;
    EXPECT_TRUE(holds(s, "    no goal  (floor): CurveBlend/bits:8, CurveSearch/entries:256\n")) << s.text;
    EXPECT_TRUE(holds(s, "    no goal  (served by the scalar twin): BM_RowConvert<u8, f32>/4096/0\n")) << s.text;
    EXPECT_TRUE(holds(s, "    no goal  (peer): BM_ArgyllCctiffSRGBToCMYK8\n")) << s.text;
    EXPECT_EQ(s.exitCode, 0) << s.text;
}

TEST(BenchSummary, ARatioOfZeroInfinityOrNaNIsAnErrorThatFailsTheRun)
{
    // Whatever the label says, and on a figure without a goal too.
    const struct
    {
        const char* row;
        // What follows the row's name: each bad counter as "name value: error", then the label's
        // verdict on that same ratio, if it has one. over_b is caught from the label alone, vs_e
        // is named once though counter and label both show it, and the met over_x is not listed
        // beside over_copy.
        const char* error;
    } cases[] = {
        {"vs_a=inf vs_a_goal=1 vs_a inf >= 1: met", "vs_a inf: error, vs_a inf >= 1: met"},
        {"over_b 0 <= 2: met", "over_b 0 <= 2: met"},
        {"over_c=nan over_c_goal=2 over_c nan <= 2: missed", "over_c nan: error, over_c nan <= 2: missed"},
        {"over_d=-nan over_d_goal=2", "over_d -nan: error"},
        {"over_copy=0 over_x=1 over_x_goal=2 over_x 1 <= 2: met", "over_copy 0: error"},
        {"vs_e=inf vs_e_goal=1 vs_e inf: error", "vs_e inf: error"},
        {"over_lookup=0 floor: no goal", "over_lookup 0: error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const Summary s = summarize(std::string(Header) + row("BM_case", c.row));
        EXPECT_TRUE(holds(s, "1 error")) << s.text;
        EXPECT_TRUE(holds(s, std::string("    error    BM_case: ") + c.error + "\n")) << s.text;
        EXPECT_EQ(s.exitCode, 1) << s.text;
    }
}

TEST(BenchSummary, ARatioRowThatSaysNeitherItsVerdictNorWhyIsAnError)
{
    // The same 250 passes above with "floor: no goal" behind it; here nothing explains it.
    const Summary s = summarize(std::string(Header) + row("BM_silent", "over_lookup=250"));
    EXPECT_TRUE(holds(s, "    error    BM_silent: a ratio without a verdict or the reason it has none")) << s.text;
    EXPECT_EQ(s.exitCode, 1) << s.text;
}

TEST(BenchSummary, ARowTheLibraryReportsAnErrorForFailsTheRun)
{
    // Written out instead of built with row(), because a failed benchmark has no time columns.
    const Summary s = summarize(std::string(Header) + "BM_err                ERROR OCCURRED: 'cctiff failed'\n");
    EXPECT_TRUE(holds(s, "    error    BM_err: ERROR OCCURRED: 'cctiff failed'")) << s.text;
    EXPECT_EQ(s.exitCode, 1) << s.text;
}

TEST(BenchSummary, AProgramWithoutAnyVerdictIsFlaggedAndFailsTheRun)
{
    // Half seconds round up once a time passes a minute: 70.5 s shows as 1 min 11 s, and the total
    // of 71.5 s as 1 min 12 s. A_bench has no error, yet having no verdict is enough to fail the
    // run.
    const Summary s = summarize(std::string(Header) + row("CurveBlend/bits:8", "over_lookup=2.5 floor: no goal")
        + "-- wall time 70.5 s\n== B_bench\n" + row("BM_met", "over_d=0.42 over_d_goal=1 over_d 0.42 <= 1: met")
        + "-- wall time 1.0 s\n");
    EXPECT_TRUE(holds(s, "!! A_bench: no verdict, 1 without a goal (1 min 11 s)\n")) << s.text;
    EXPECT_TRUE(holds(s, "B_bench: 1 of 1 rows met their goals (1.0 s)\n")) << s.text;
    EXPECT_TRUE(holds(s,
        "all 2 programs: 1 min 12 s; 1 of 1 rows met their goals, 1 without a goal, 0 errors; "
        "1 program with no verdict\n"))
        << s.text;
    EXPECT_EQ(s.exitCode, 1) << s.text;

    // One that ended before printing a row.
    const Summary crashed = summarize("== C_bench\n!! failed with status 134\n-- wall time 0.5 s\n");
    EXPECT_TRUE(holds(crashed, "!! C_bench: no verdict, failed with status 134 (0.5 s)\n")) << crashed.text;
    EXPECT_EQ(crashed.exitCode, 1) << crashed.text;
}

TEST(BenchSummary, RepetitionsOfARowCountOnceAndTheirSpreadIsNoRatio)
{
    // A row judged on the median of its runs: the runs before the last state no verdict, and a
    // spread of 0 is a true figure.
    const std::string name = "FilterRun/CopyFilter/noise64MP/iterations:1/repeats:3/manual_time";
    // The first two runs would each be an error like BM_silent if judged alone; the verdict on the
    // third covers them, so the three count as one row. The _cv line is in percent, so row()
    // cannot build it.
    const Summary s = summarize(std::string(Header) + row(name, "run_over_floor=3.1") + row(name, "run_over_floor=3.2")
        + row(name, "run_over_floor=3.0 median of 3, run_over_floor 3.1 <= 4: met")
        + row(name + "_mean", "run_over_floor=3.1") + row(name + "_median", "run_over_floor=3.1")
        + row(name + "_stddev", "run_over_floor=0") + name + "_cv          1.37 %          0.90 %             3 "
        + "run_over_floor=0.00%\n");
    EXPECT_TRUE(holds(s, "A_bench: 1 of 1 rows met their goals\n")) << s.text;
    EXPECT_EQ(s.exitCode, 0) << s.text;

    // The verdict on the median row instead, as FilterRun_bench states it.
    const Summary onMedian = summarize(std::string(Header) + row(name, "run_over_floor=3.1")
        + row(name, "run_over_floor=4.5") + row(name + "_mean", "run_over_floor=3.8")
        + row(name + "_median", "run_over_floor=4.5 median of 3, run_over_floor 4.5 <= 4: missed"));
    EXPECT_TRUE(holds(onMedian, "A_bench: 0 of 1 rows met their goals\n")) << onMedian.text;
    // The miss is listed under the row's own name, without _median, and without the "median of 3"
    // note.
    EXPECT_TRUE(holds(onMedian, "    missed   " + name + ": run_over_floor 4.5 <= 4\n")) << onMedian.text;
    EXPECT_EQ(onMedian.exitCode, 0) << onMedian.text;
}

TEST(BenchSummary, ReadsJSONOutputAndLeavesOutTheJSONAppendedToTheConsole)
{
    // BM_json meets its goal with 1.5 <= 2. BM_inf is an error although its label gives a reason
    // for having no goal, and it is not counted among the rows without one.
    const std::string json = "{\n  \"benchmarks\": [\n    {\n      \"name\": \"BM_json\",\n"
                             "      \"run_type\": \"iteration\",\n      \"over_x\": 1.5000000000000000e+00,\n"
                             "      \"over_x_goal\": 2.0000000000000000e+00,\n"
                             "      \"label\": \"over_x 1.5 <= 2: met\"\n    },\n    {\n"
                             "      \"name\": \"BM_inf\",\n      \"vs_y\": Infinity,\n"
                             "      \"label\": \"floor: no goal\"\n    }\n  ]\n}\n";
    const Summary console = summarize(std::string("== J_bench\n") + json);
    EXPECT_TRUE(holds(console, "J_bench: 1 of 1 rows met their goals, 1 error\n")) << console.text;
    EXPECT_TRUE(holds(console, "    error    BM_inf: vs_y Infinity: error")) << console.text;
    EXPECT_EQ(console.exitCode, 1) << console.text;

    // The same JSON between its two marker lines is skipped: otherwise BM_json would be a second
    // met row and BM_inf would fail the run.
    const Summary appended
        = summarize(std::string(Header) + row("BM_met", "over_d=0.42 over_d_goal=1 over_d 0.42 <= 1: met")
            + "-- json of A_bench\n" + json + "-- end of json\n");
    EXPECT_TRUE(holds(appended, "A_bench: 1 of 1 rows met their goals\n")) << appended.text;
    EXPECT_EQ(appended.exitCode, 0) << appended.text;
}

} // namespace
