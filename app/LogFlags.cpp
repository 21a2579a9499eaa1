#include "app/LogFlags.h"

#include <atomic>

namespace Vemar {
namespace {

std::atomic<int32_t> g_flags{7};

} // namespace

int32_t LogFlags::get()
{
    return g_flags.load(std::memory_order_relaxed);
}

void LogFlags::set(int32_t flags)
{
    g_flags.store(flags, std::memory_order_relaxed);
}

} // namespace Vemar
