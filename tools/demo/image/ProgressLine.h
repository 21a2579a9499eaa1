#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// One phase's progress on the terminal, rewritten in place: "  filter  42% (12 of 28 rows)". A
// line is printed when the percentage changes, at most once every MinInterval (a write to the
// terminal takes a tenth of a millisecond and more, on the thread that calls: the filter's calls
// come from the exchange with Tendril, whose next talk waits meanwhile); 100% is printed when it
// comes, and finish prints a change held back before it ends the line, with a new line when
// anything was printed.

namespace Vemar::Demo {

using ProgressFn = std::function<void(int64_t done, int64_t total)>;

class ProgressLine
{
public:
    static constexpr std::chrono::milliseconds MinInterval{50};

    // unit names what done and total count ("rows"); empty, the line shows the percentage alone.
    ProgressLine(std::string phase, std::string unit);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void update(int64_t done, int64_t total);
    void finish();
    ProgressFn callback();

private:
    void print(int64_t done, int64_t total, int percent);

    std::string phase_;
    std::string unit_;
    int lastPercent_ = -1;
    std::chrono::steady_clock::time_point lastPrinted_;
    // A change not printed yet (percent -1: none).
    int64_t heldDone_ = 0;
    int64_t heldTotal_ = 0;
    int heldPercent_ = -1;
};

} // namespace Vemar::Demo
