#pragma once

#include <cstdint>

// The floating-point state that every tile kernel, row converter and element conversion relies
// on: round to nearest with ties to even, every exception masked, no flush-to-zero and no
// denormals-are-zero (MXCSR 0x1F80, and the start-up default for the x87 unit). The kernels never
// set it themselves. Code that is not ours, a plug-in above all, runs on the same thread and may
// leave it changed, which would silently alter every conversion (0.5 would give 127 instead of
// 128 under round-toward-zero) or trap on the discarded divisions of the compositing kernels.
// Whoever calls such code restores the default state afterwards, before any kernel runs.

namespace Vemar::DataStorage {

constexpr uint32_t DefaultMxcsr = 0x1F80;

// Puts the calling thread's floating-point state back to the default, whatever it was. The
// sticky exception flags are cleared with it.
void restoreDefaultFloatingPointState();

// True when the calling thread's SSE state is the default one, sticky exception flags aside.
bool hasDefaultFloatingPointState();

// Restores the default state when the scope ends, however it ends; wrap every call into foreign
// code with one.
class DefaultFloatingPointGuard
{
public:
    DefaultFloatingPointGuard() = default;
    ~DefaultFloatingPointGuard() { restoreDefaultFloatingPointState(); }

    DefaultFloatingPointGuard(const DefaultFloatingPointGuard&) = delete;
    DefaultFloatingPointGuard& operator=(const DefaultFloatingPointGuard&) = delete;
};

} // namespace Vemar::DataStorage
