#include "platform/ThreadId.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace Vemar::Platform {

int64_t currentKernelThreadId()
{
    return static_cast<int64_t>(::syscall(SYS_gettid));
}

} // namespace Vemar::Platform
