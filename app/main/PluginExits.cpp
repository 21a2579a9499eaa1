// The process's exits as plug-in code reaches them. Tendril exports exit, _exit, _Exit and
// quick_exit (the executable is linked with -rdynamic, and a module's calls bind to the
// executable's symbols before the C library's), so that plug-in code that ends the process, on any
// thread, during its run or after it, ends it as Tendril's own ends do: the swap file and the
// runtime folder go, a line in the log says what the plug-in called, and the process ends at once
// with kExitPluginEnded, running no exit handler and no destructor under Tendril's threads (which
// may still be sending the result). A crash being reported, or an end Tendril began, comes first.
//
// Until a module's load has begun no plug-in code has run, and an end on a thread that began the
// process's end itself (Tendril's exitProcessNow) is Tendril's own: both go on as asked, as does a
// forked child's. Only the part that ends the process is async-signal-safe: the C library's own
// functions are looked up before main.

#include "app/ProgramMain.h"
#include "platform/CrashReport.h"
#include "platform/DynamicModule.h"

#include <cstdlib>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using ExitFunction = void (*)(int);

ExitFunction nextExit(const char* name)
{
    return reinterpret_cast<ExitFunction>(::dlsym(RTLD_NEXT, name));
}

struct NextExits
{
    ExitFunction exit;
    ExitFunction underscoreExit;
    ExitFunction capitalExit;
    ExitFunction quickExit;
};

const NextExits g_next = {nextExit("exit"), nextExit("_exit"), nextExit("_Exit"), nextExit("quick_exit")};
const pid_t g_tendril = ::getpid();

[[noreturn]] void endThrough(ExitFunction function, int status)
{
    if (function != nullptr)
        function(status);
    for (;;)
        ::syscall(SYS_exit_group, status);
}

[[noreturn]] void endAsked(ExitFunction asked, const char* call, int status)
{
    if (Vemar::Platform::moduleLoadBegun() && ::getpid() == g_tendril
        && Vemar::Platform::takeOverForeignEnd(
            "StubBroker: plug-in code ended the process with ", call, status, Vemar::kExitPluginEnded))
        endThrough(g_next.underscoreExit, Vemar::kExitPluginEnded);
    endThrough(asked, status);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void exit(int status) noexcept
{
    endAsked(g_next.exit, "exit", status);
}

__attribute__((visibility("default"))) void _exit(int status)
{
    endAsked(g_next.underscoreExit, "_exit", status);
}

__attribute__((visibility("default"))) void _Exit(int status) noexcept
{
    endAsked(g_next.capitalExit, "_Exit", status);
}

__attribute__((visibility("default"))) void quick_exit(int status) noexcept
{
    endAsked(g_next.quickExit, "quick_exit", status);
}

} // extern "C"
