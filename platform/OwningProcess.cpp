#include "platform/OwningProcess.h"

#include <atomic>
#include <unistd.h>

namespace Vemar::Platform {
namespace {

// The process that set up the ends; 0 before one noted itself.
std::atomic<pid_t> g_process{0};

} // namespace

void noteOwningProcess()
{
    g_process.store(::getpid());
}

bool inForkedChild()
{
    const pid_t process = g_process.load();
    return process != 0 && process != ::getpid();
}

} // namespace Vemar::Platform
