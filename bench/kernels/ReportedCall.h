#pragma once

// Google Benchmark calls a row's function again with more iterations until its timed loop lasts
// the row's minimum time, and reports only that last call. A verdict, timed apart from the loop
// within a budget of its own, is worth its time only in a call that may be reported: the reported
// call's processor time reaches the minimum and its wall time is never less. Its iterations are
// set for about 1.4 times the minimum, and a repetition after the first runs as many once, so a
// call whose loop lasted less than 0.7 times the minimum is one of the shorter calls that find the
// iteration count, and skips the verdict. Start one just before the loop; it lives within one call
// of the row's function, on its thread.

#include "BenchVerdict.h"

class ReportedCall
{
public:
    explicit ReportedCall(double minSeconds)
        : start_(BenchVerdict::Clock::now())
        , minSeconds_(minSeconds)
    { }

    bool mayBeReported() const { return BenchVerdict::secondsSince(start_) >= 0.7 * minSeconds_; }

private:
    BenchVerdict::Clock::time_point start_;
    double minSeconds_;
};
