#pragma once

#include <chrono>
#include <functional>
#include <utility>

// The bound of a wait for Tendril that counts only the time this process could run. Ctrl-Z stops
// the process (and Tendril with it) for as long as the user likes: that pause is nobody's silence.
// Told at a look that the process was stopped and continued since it was last asked, the deadline
// moves on by the time since the last look, within which the pause lies. Without a way to ask, a
// plain deadline. The thread that waits only.

namespace Vemar::AdobeIFace::Tessaly {

class RunningDeadline
{
public:
    using Clock = std::chrono::steady_clock;

    // continuedSinceAsked: true when the process was stopped and continued since its last answer
    // (may be empty).
    RunningDeadline(std::chrono::milliseconds bound, std::function<bool()> continuedSinceAsked)
        : continued_(std::move(continuedSinceAsked))
        , last_(Clock::now())
        , deadline_(last_ + bound)
    { }

    // True once the bound has passed in time the process ran. The clock is read before the
    // question: a pause that ends after the question is seen at the next look, with this look's
    // time as the one it follows.
    bool passed()
    {
        const Clock::time_point now = Clock::now();
        if (continued_ && continued_()) {
            const Clock::time_point after = Clock::now();
            deadline_ += after - last_;
            last_ = after;
            return false;
        }
        last_ = now;
        return now >= deadline_;
    }

private:
    std::function<bool()> continued_;
    Clock::time_point last_;
    Clock::time_point deadline_;
};

} // namespace Vemar::AdobeIFace::Tessaly
