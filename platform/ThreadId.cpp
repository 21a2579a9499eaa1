#include "platform/ThreadId.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Vemar::Platform {

namespace {

// Asked on every call a plug-in makes into the host, where a system call each time is dear (on a
// virtual machine it can cost more than the call's own work): each thread asks the kernel once.
// The one thread of a forked child has an identifier of its own, so the child forgets it.
thread_local int64_t t_threadId = 0;

void forgetInTheChild()
{
    t_threadId = 0;
}

} // namespace

int64_t currentKernelThreadId()
{
    static const bool forgottenAfterFork = ::pthread_atfork(nullptr, nullptr, forgetInTheChild) == 0;
    (void)forgottenAfterFork;
    if (t_threadId == 0)
        t_threadId = static_cast<int64_t>(::syscall(SYS_gettid));
    return t_threadId;
}

} // namespace Vemar::Platform
