// The process's exits as plug-in code reaches them. Tendril exports exit, _exit, _Exit and
// quick_exit, and the C library's functions that end the process through an exit of their own (err,
// errx, verr, verrx, and error and error_at_line with a status other than 0), whose exit no export
// of exit would see (the executable is linked with -rdynamic, and a module's calls bind to the
// executable's symbols before the C library's). So plug-in code that ends the process, on any
// thread, during its run or after it, ends it as Tendril's own ends do: the swap file and the
// runtime folder go, a line in the log says what was called and from where, and the process ends
// at once with kExitPluginEnded, running no exit handler and no destructor under Tendril's threads
// (which may still be sending the result). A crash being reported, or an end Tendril began, comes
// first. The err family prints its message as the C library's does before that end.
//
// Until a module's load has begun no plug-in code has run, and an end on a thread that began the
// process's end itself (Tendril's exitProcessNow) is Tendril's own: both go on as asked, as does a
// forked child's. Only the part that ends the process is async-signal-safe: the C library's own
// functions are looked up before main, and the caller's module is found in the table the loads
// keep, never by asking the loader.

#include "app/ProgramMain.h"
#include "platform/CrashReport.h"
#include "platform/DynamicModule.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <err.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using ExitFunction = void (*)(int);
using ErrorFunction = void (*)(int, int, const char*, ...);
using ErrorAtLineFunction = void (*)(int, int, const char*, unsigned int, const char*, ...);

template <typename Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

struct NextExits
{
    ExitFunction exit;
    ExitFunction underscoreExit;
    ExitFunction capitalExit;
    ExitFunction quickExit;
    ErrorFunction error;
    ErrorAtLineFunction errorAtLine;
};

const NextExits g_next = {next<ExitFunction>("exit"), next<ExitFunction>("_exit"), next<ExitFunction>("_Exit"),
    next<ExitFunction>("quick_exit"), next<ErrorFunction>("error"), next<ErrorAtLineFunction>("error_at_line")};
const pid_t g_tendril = ::getpid();

[[noreturn]] void endThrough(ExitFunction function, int status)
{
    if (function != nullptr)
        function(status);
    for (;;)
        ::syscall(SYS_exit_group, status);
}

// The log line's lead, which names where the call came from: the plug-in's code (a module that came
// with a load, or code in no module the loads saw, which only plug-in code makes or loads), or a
// library of Tendril's own that plug-in code called (Qt ends the process after a help text, for
// one). No heap: the buffer is the caller's.
const char* leadFor(const void* returnAddress, char* buffer, std::size_t capacity)
{
    // The return address may lie just past a call that ends its function: the call is before it.
    const auto* call = static_cast<const char*>(returnAddress) - 1;
    const Vemar::Platform::ModuleAt module = Vemar::Platform::moduleAt(call);
    if (module.origin != Vemar::Platform::ModuleOrigin::Program)
        return "StubBroker: plug-in code ended the process with ";
    const char* const parts[] = {"StubBroker: code in ", module.path[0] != '\0' ? module.path : "Tendril itself",
        " ended the process with "};
    std::size_t size = 0;
    for (const char* part : parts) {
        for (; *part != '\0' && size + 1 < capacity; ++part)
            buffer[size++] = *part;
    }
    buffer[size] = '\0';
    return buffer;
}

[[noreturn]] void endAsked(ExitFunction asked, const char* call, int status, const void* caller)
{
    if (Vemar::Platform::moduleLoadBegun() && ::getpid() == g_tendril) {
        char lead[768];
        if (Vemar::Platform::takeOverForeignEnd(
                leadFor(caller, lead, sizeof lead), call, status, Vemar::kExitPluginEnded))
            endThrough(g_next.underscoreExit, Vemar::kExitPluginEnded);
    }
    endThrough(asked, status);
}

// The message of error and error_at_line, formatted once and handed to the C library's own with
// the status 0 (which prints it and returns), so that it reads as the C library writes it.
template <typename Print> void printThroughNext(const char* format, va_list args, Print print)
{
    char* text = nullptr;
    const int size = ::vasprintf(&text, format, args);
    print(size >= 0 ? text : format);
    std::free(size >= 0 ? text : nullptr);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void exit(int status) noexcept
{
    endAsked(g_next.exit, "exit", status, __builtin_return_address(0));
}

__attribute__((visibility("default"))) void _exit(int status)
{
    endAsked(g_next.underscoreExit, "_exit", status, __builtin_return_address(0));
}

__attribute__((visibility("default"))) void _Exit(int status) noexcept
{
    endAsked(g_next.capitalExit, "_Exit", status, __builtin_return_address(0));
}

__attribute__((visibility("default"))) void quick_exit(int status) noexcept
{
    endAsked(g_next.quickExit, "quick_exit", status, __builtin_return_address(0));
}

__attribute__((visibility("default"))) void verr(int status, const char* format, va_list args)
{
    ::vwarn(format, args);
    endAsked(g_next.exit, "verr", status, __builtin_return_address(0));
}

__attribute__((visibility("default"))) void verrx(int status, const char* format, va_list args)
{
    ::vwarnx(format, args);
    endAsked(g_next.exit, "verrx", status, __builtin_return_address(0));
}

__attribute__((visibility("default"))) void err(int status, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ::vwarn(format, args);
    va_end(args);
    endAsked(g_next.exit, "err", status, __builtin_return_address(0));
}

__attribute__((visibility("default"))) void errx(int status, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ::vwarnx(format, args);
    va_end(args);
    endAsked(g_next.exit, "errx", status, __builtin_return_address(0));
}

__attribute__((visibility("default"))) void error(int status, int errnum, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    printThroughNext(format, args, [errnum](const char* text) {
        if (g_next.error != nullptr)
            g_next.error(0, errnum, "%s", text);
    });
    va_end(args);
    if (status != 0)
        endAsked(g_next.exit, "error", status, __builtin_return_address(0));
}

__attribute__((visibility("default"))) void error_at_line(
    int status, int errnum, const char* fileName, unsigned int lineNumber, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    printThroughNext(format, args, [errnum, fileName, lineNumber](const char* text) {
        if (g_next.errorAtLine != nullptr)
            g_next.errorAtLine(0, errnum, fileName, lineNumber, "%s", text);
    });
    va_end(args);
    if (status != 0)
        endAsked(g_next.exit, "error_at_line", status, __builtin_return_address(0));
}

} // extern "C"
