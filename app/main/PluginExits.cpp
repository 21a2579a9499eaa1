// The process's exits as plug-in code reaches them. Tendril exports exit, _exit, _Exit and
// quick_exit, and the C library's functions that end the process through an exit of their own (err,
// errx, verr, verrx, and error and error_at_line with a status other than 0), whose exit no export
// of exit would see (the executable is linked with -rdynamic, and a module's calls bind to the
// executable's symbols before the C library's). So plug-in code that ends the process, on any
// thread, during its run or after it, ends it as Tendril's own ends do: the swap file and the
// runtime folder go, a line in the log says what was called and from where, and the process ends
// at once with kExitPluginEnded, running no exit handler and no destructor under Tendril's threads
// (which may still be sending the result). A crash being reported, or an end Tendril began, comes
// first. The err family prints its message as the C library's does before that end, formatted here
// and written as the end's line is, waiting for standard error a bounded time: the C library's own
// print would wait for as long as a full pipe stays full, or for the lock of its stream that another
// thread's print holds there.
//
// Until a module's load has begun no plug-in code has run, and an end on a thread that began the
// process's end itself (Tendril's exitProcessNow) is Tendril's own: both go on as asked, as does a
// forked child's. Only the part that ends the process is async-signal-safe: the C library's own
// functions are looked up before main, and the caller's module is found in the table the loads
// keep, never by asking the loader.

#include "app/ProgramMain.h"
#include "platform/DynamicModule.h"
#include "platform/OwningProcess.h"
#include "platform/ProcessEnd.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <err.h>
#include <error.h>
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

// Whether the process's end is Tendril's to take over: plug-in code may have run, in Tendril itself
// (a forked child's calls are its own).
bool takenOver()
{
    return Vemar::Platform::moduleLoadBegun() && !Vemar::Platform::inForkedChild();
}

// printed: the message the call prints first, or null.
[[noreturn]] void endAsked(
    ExitFunction asked, const char* call, int status, const void* caller, const char* printed = nullptr)
{
    if (takenOver()) {
        char lead[768];
        if (Vemar::Platform::takeOverForeignEnd(
                leadFor(caller, lead, sizeof lead), call, status, Vemar::kExitPluginEnded, printed))
            endThrough(g_next.underscoreExit, Vemar::kExitPluginEnded);
    }
    if (printed != nullptr)
        std::fputs(printed, stderr);
    endThrough(asked, status);
}

// A message as the C library prints it, built in a buffer of its own (cut when longer).
class Printed
{
public:
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        addV(format, args);
        va_end(args);
    }
    void addV(const char* format, va_list args)
    {
        if (size_ < sizeof text_ - 1) {
            const int n = std::vsnprintf(text_ + size_, sizeof text_ - size_, format, args);
            if (n > 0)
                size_ = std::min(size_ + static_cast<std::size_t>(n), sizeof text_ - 1);
        }
    }
    void addError(int number)
    {
        char buffer[256];
        add("%s", ::strerror_r(number, buffer, sizeof buffer));
    }
    const char* text() const { return text_; }

private:
    char text_[4096] = {};
    std::size_t size_ = 0;
};

// The err family's message: the program's short name, the formatted text when there is one, and
// for err and verr the error's text.
void printWarning(Printed& printed, const char* format, va_list args, bool withError, int error)
{
    printed.add("%s: ", program_invocation_short_name);
    if (format != nullptr) {
        printed.addV(format, args);
        if (withError)
            printed.add(": ");
    }
    if (withError)
        printed.addError(error);
    printed.add("\n");
}

// error's and error_at_line's: the program's name (and the file and line), the formatted text and
// the error's text when errnum is not 0. Unlike the C library's, this one flushes no standard
// output first: that would wait for as long as a full pipe stays full, or for the lock of the
// stream that another thread's print holds there, and what the stream still holds is lost at the
// end's _exit in any case, as at every other end Tendril takes over. For the same reason neither a
// program's own name printer (error_print_progname), plug-in code that prints through standard
// error's stream, nor error_one_per_line's memory of the last line, which lies inside the C
// library, has a say: the end prints this message once, as it is.
void printError(Printed& printed, int errnum, const char* fileName, unsigned int lineNumber, bool atLine,
    const char* format, va_list args)
{
    if (atLine && fileName != nullptr)
        printed.add("%s:%s:%u: ", program_invocation_name, fileName, lineNumber);
    else
        printed.add("%s: ", program_invocation_name);
    printed.addV(format, args);
    if (errnum != 0) {
        printed.add(": ");
        printed.addError(errnum);
    }
    printed.add("\n");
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
    const int error = errno;
    Printed printed;
    printWarning(printed, format, args, true, error);
    endAsked(g_next.exit, "verr", status, __builtin_return_address(0), printed.text());
}

__attribute__((visibility("default"))) void verrx(int status, const char* format, va_list args)
{
    Printed printed;
    printWarning(printed, format, args, false, 0);
    endAsked(g_next.exit, "verrx", status, __builtin_return_address(0), printed.text());
}

__attribute__((visibility("default"))) void err(int status, const char* format, ...)
{
    const int error = errno;
    Printed printed;
    va_list args;
    va_start(args, format);
    printWarning(printed, format, args, true, error);
    va_end(args);
    endAsked(g_next.exit, "err", status, __builtin_return_address(0), printed.text());
}

__attribute__((visibility("default"))) void errx(int status, const char* format, ...)
{
    Printed printed;
    va_list args;
    va_start(args, format);
    printWarning(printed, format, args, false, 0);
    va_end(args);
    endAsked(g_next.exit, "errx", status, __builtin_return_address(0), printed.text());
}

__attribute__((visibility("default"))) void error(int status, int errnum, const char* format, ...)
{
    Printed printed;
    const bool own = status != 0 && takenOver();
    va_list args;
    va_start(args, format);
    if (own) {
        printError(printed, errnum, nullptr, 0, false, format, args);
    } else if (g_next.error != nullptr) {
        // Not an end Tendril takes over: the C library's own print, then the exit asked for.
        char* text = nullptr;
        const int size = ::vasprintf(&text, format, args);
        g_next.error(0, errnum, "%s", size >= 0 ? text : format);
        std::free(size >= 0 ? text : nullptr);
    }
    va_end(args);
    if (status != 0)
        endAsked(g_next.exit, "error", status, __builtin_return_address(0), own ? printed.text() : nullptr);
}

__attribute__((visibility("default"))) void error_at_line(
    int status, int errnum, const char* fileName, unsigned int lineNumber, const char* format, ...)
{
    Printed printed;
    const bool own = status != 0 && takenOver();
    va_list args;
    va_start(args, format);
    if (own) {
        printError(printed, errnum, fileName, lineNumber, true, format, args);
    } else if (g_next.errorAtLine != nullptr) {
        char* text = nullptr;
        const int size = ::vasprintf(&text, format, args);
        g_next.errorAtLine(0, errnum, fileName, lineNumber, "%s", size >= 0 ? text : format);
        std::free(size >= 0 ? text : nullptr);
    }
    va_end(args);
    if (status != 0)
        endAsked(g_next.exit, "error_at_line", status, __builtin_return_address(0), own ? printed.text() : nullptr);
}

} // extern "C"
