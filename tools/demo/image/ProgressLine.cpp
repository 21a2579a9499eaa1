/*
 * Turns counts into a percentage that is printed at once or held, the newest replacing the one
 * held. No timer runs: a held change waits for finish, which the destructor also calls, unless a
 * later update prints or drops it.
 */
#include "tools/demo/image/ProgressLine.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace Vemar::Demo {

ProgressLine::ProgressLine(std::string phase, std::string unit)
    : phase_(std::move(phase))
    , unit_(std::move(unit))
{ }

ProgressLine::~ProgressLine()
{
    finish();
}

void ProgressLine::update(int64_t done, int64_t total)
{
    if (total <= 0)
        return;
    // Capped at 100; multiplying first keeps the fraction: 12 of 28 gives 1200 / 28 = 42.
    const int percent = int(std::min<int64_t>(done, total) * 100 / total);
    if (percent == lastPercent_) {
        // The line already shows this percentage, so finish must not print an older held one.
        heldPercent_ = -1;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (lastPercent_ >= 0 && percent < 100 && now - lastPrinted_ < MinInterval) {
        heldDone_ = done;
        heldTotal_ = total;
        heldPercent_ = percent;
        return;
    }
    print(done, total, percent);
    lastPrinted_ = now;
}

void ProgressLine::print(int64_t done, int64_t total, int percent)
{
    lastPercent_ = percent;
    heldPercent_ = -1;
    if (unit_.empty())
        std::printf("\r  %s %3d%%", phase_.c_str(), percent);
    else
        std::printf("\r  %s %3d%% (%lld of %lld %s)", phase_.c_str(), percent, static_cast<long long>(done),
            static_cast<long long>(total), unit_.c_str());
    std::fflush(stdout);
}

void ProgressLine::finish()
{
    if (heldPercent_ >= 0)
        print(heldDone_, heldTotal_, heldPercent_);
    if (lastPercent_ >= 0)
        std::printf("\n");
    // A second finish, such as the destructor's, then prints no extra new line.
    lastPercent_ = -1;
}

ProgressFn ProgressLine::callback()
{
    // Captures this, so the callback must not be called once the object is gone.
    return [this](int64_t done, int64_t total) { update(done, total); };
}

} // namespace Vemar::Demo
