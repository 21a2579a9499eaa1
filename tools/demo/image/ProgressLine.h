#pragma once

#include <cstdint>
#include <functional>
#include <string>

// One phase's progress on the terminal, rewritten in place: "  filter  42% (12 of 28 rows)". A
// line is printed only when the percentage changes; finish ends it with a new line when anything
// was printed.

namespace Vemar::Demo {

using ProgressFn = std::function<void(int64_t done, int64_t total)>;

class ProgressLine
{
public:
    // unit names what done and total count ("rows"); empty, the line shows the percentage alone.
    ProgressLine(std::string phase, std::string unit);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void update(int64_t done, int64_t total);
    void finish();
    ProgressFn callback();

private:
    std::string phase_;
    std::string unit_;
    int lastPercent_ = -1;
};

} // namespace Vemar::Demo
