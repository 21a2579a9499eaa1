// Filter plug-ins that end the process themselves, built against this host's own declarations, for
// the tests of how Tendril keeps such an end its own. VEMAR_PROBE_ACTION names the call, made with
// the status VEMAR_PROBE_STATUS (7 when unset): exit, _exit, _Exit or quick_exit, or one of the C
// library's functions that print a message and end the process through an exit of their own: err,
// errx, verr, verrx, error or error_at_line.
//   ExitInCall       makes it in the start call, on the thread that calls the plug-in.
//   ExitFromThread   starts a thread in the start call that makes it, while the start call waits
//                    for the process to end.
//   ExitAfterRun     asks for nothing and starts a thread in the start call that calls the
//                    record's advance-state until the host answers non-zero (the run is over), then
//                    makes it ("run over N" with that answer first).
//   RawExitInCall    ends the thread that calls the plug-in by the system call itself, in the start
//                    call: nothing of the thread's own end runs.
//   QtExitInCall     has Qt end the process in the start call (Qt prints the version and calls exit
//                    from its own library).
//   ForkExitInCall   forks a child in the start call that ends through exit(3), as a child whose
//                    program could not be started does, waits for it, and records "child ended N"
//                    and whether the process's swap file is still there ("swap file kept" or
//                    "swap file removed"); the run then ends, asking for nothing.
//   DeepTreeInCall   makes a tree of 40 folders, a file at its bottom, in the runtime folder, and
//                    the run then ends, asking for nothing.
//   FullTableInCall  makes a tree of 3 folders, a file at its bottom, in the runtime folder, then
//                    opens descriptors until the table is full and keeps them ("table full after
//                    N opened" is recorded through one given back for it and taken again), waits
//                    600 ms in the start call, and then, when VEMAR_PROBE_ACTION names a call,
//                    makes it, for "crash" writes through a null pointer, or for "busy" never
//                    returns; else the run ends, asking for nothing. With VEMAR_PROBE_TABLE_THREAD
//                    "leak", a thread of its own goes on opening descriptors once the table is
//                    full and keeps each (every number that comes free is taken at once); with
//                    "churn", it opens one and closes it again, in a loop.
//   ExitBesideHeldOutput
//                    in the start call prints a line to standard output (which a pipe's stream keeps
//                    in its buffer), starts a thread that prints a block larger than that buffer,
//                    waits until that thread is inside its write ("output held"; on a pipe nobody
//                    reads it stays there, holding the stream's lock; "output not held" when the
//                    system did not show it within 30 s), and then makes the call.
// The module also registers an exit handler, a quick-exit handler and a static object, which
// record "exit handler", "quick exit handler" and "static destructor" if they ever run.

#include "adobeiface/interface/FilterRecord.h"
#include "plugins/PluginGeometry.h"
#include "plugins/ProbeReport.h"

#include <QCommandLineParser>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <err.h>
#include <error.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Vemar::AdobeIFace;
using namespace Vemar::Testing::PluginGeometry;

namespace {

enum class When
{
    InCall,
    FromThread,
    AfterRun,
    RawExitInCall,
    QtExitInCall,
    ForkExitInCall,
    DeepTreeInCall,
    FullTableInCall,
    BesideHeldOutput,
};

struct Witness
{
    Witness()
    {
        std::atexit([] { ProbeReport::record("exit handler"); });
        std::at_quick_exit([] { ProbeReport::record("quick exit handler"); });
    }
    ~Witness() { ProbeReport::record("static destructor"); }
};

const Witness witness;

[[noreturn]] void endThroughV(void (*end)(int, const char*, va_list), int status, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    end(status, format, args);
    va_end(args);
    std::abort();
}

[[noreturn]] void endProcess()
{
    const char* action = std::getenv("VEMAR_PROBE_ACTION");
    const std::string call = action != nullptr ? action : "exit";
    const char* statusText = std::getenv("VEMAR_PROBE_STATUS");
    const int status = statusText != nullptr ? std::atoi(statusText) : 7;
    ProbeReport::record("calling " + call);
    if (call == "_exit")
        ::_exit(status);
    if (call == "_Exit")
        std::_Exit(status);
    if (call == "quick_exit")
        std::quick_exit(status);
    errno = ENOENT;
    if (call == "err")
        ::err(status, "ending with %s", call.c_str());
    if (call == "errx")
        ::errx(status, "ending with %s", call.c_str());
    if (call == "verr")
        endThroughV(::verr, status, "ending with %s", call.c_str());
    if (call == "verrx")
        endThroughV(::verrx, status, "ending with %s", call.c_str());
    if (call == "error")
        ::error(status, ENOENT, "ending with %s", call.c_str());
    if (call == "error_at_line")
        ::error_at_line(status, ENOENT, "plug-in.c", 12, "ending with %s", call.c_str());
    std::exit(status);
}

// Whether this process's swap file in the temporary folder is still there: found among the open
// files, and removed when the system says its name is gone.
std::string swapFileState()
{
    std::string state = "swap file not open";
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(listing)) {
            char target[4096];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            const std::string path(target, static_cast<std::size_t>(n));
            if (path.find("/Vemar-") == std::string::npos || path.find(".swap") == std::string::npos)
                continue;
            state = path.find(" (deleted)") != std::string::npos ? "swap file removed" : "swap file kept";
        }
        ::closedir(listing);
    }
    return state;
}

void forkAChildThatExits()
{
    const pid_t child = ::fork();
    if (child == 0)
        std::exit(3);
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child)
        ProbeReport::record("child ended " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    ProbeReport::record(swapFileState());
}

void makeADeepTree()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    int at = runtime != nullptr ? ::open(runtime, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    for (int level = 0; level < 40 && at >= 0; ++level) {
        ::mkdirat(at, "d", 0700);
        const int inner = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        at = inner;
    }
    if (at >= 0) {
        ::close(::openat(at, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ::close(at);
        ProbeReport::record("deep tree made");
    }
}

int* volatile g_nowhere = nullptr;

// A fault the sanitizers leave to the process's own crash handling.
__attribute__((noinline, no_sanitize("address", "undefined"))) void crash()
{
    *g_nowhere = 1;
}

std::atomic<bool> g_tableFull{false};

// A thread that, once the table is full, takes every descriptor number that comes free: keeping
// each ("leak"), or giving it back at once and taking the next ("churn"), until the process ends.
// It starts before the table is full: a thread's start may need a descriptor of its own (the
// undefined-behaviour checker's test of the thread object's memory opens a pipe).
void takeWhatComesFree(const std::string& how)
{
    const bool keep = how == "leak";
    if (!keep && how != "churn")
        return;
    std::thread([keep] {
        while (!g_tableFull.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd >= 0 && !keep)
                ::close(fd);
        }
    }).detach();
}

void fillTheTable()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        const std::string bottom = std::string(runtime) + "/a/b/c";
        std::filesystem::create_directories(bottom);
        ::close(::open((bottom + "/file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    }
    if (const char* thread = std::getenv("VEMAR_PROBE_TABLE_THREAD"))
        takeWhatComesFree(thread);
    int opened = 0;
    int last = -1;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0; last = fd)
        ++opened;
    const bool full = errno == EMFILE;
    if (last >= 0) {
        ::close(last);
        ProbeReport::record(
            std::string(full ? "table full after " : "no full table after ") + std::to_string(opened) + " opened");
        ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    g_tableFull.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const char* action = std::getenv("VEMAR_PROBE_ACTION");
    if (action != nullptr && std::string(action) == "crash")
        crash();
    while (action != nullptr && std::string(action) == "busy")
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (action != nullptr && *action != '\0')
        endProcess();
}

// Whether the thread is inside a write of the system's: the call it waits in, as the system shows it.
bool insideWrite(pid_t thread)
{
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
    char text[32] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd >= 0 ? ::read(fd, text, sizeof text - 1) : -1;
    if (fd >= 0)
        ::close(fd);
    return n > 0 && std::string(text).rfind(std::to_string(SYS_write) + " ", 0) == 0;
}

void holdStandardOutput()
{
    std::printf("a line of the run\n");
    static std::atomic<pid_t> printer{0};
    std::thread([] {
        printer.store(static_cast<pid_t>(::syscall(SYS_gettid)));
        const std::string block(1 << 17, 'x');
        std::fputs(block.c_str(), stdout);
    }).detach();
    // The bound guards against a system that never shows the call; it is not a measurement.
    for (int waited = 0; printer.load() == 0 || !insideWrite(printer.load()); ++waited) {
        if (waited == 30000) {
            ProbeReport::record("output not held");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ProbeReport::record("output held");
}

void afterTheRun(FilterRecord* record)
{
    OSErr answer = 0;
    while ((answer = record->advanceState()) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ProbeReport::record("run over " + std::to_string(answer));
    endProcess();
}

void entry(When when, int16_t selector, FilterRecord* r, int16_t* result)
{
    *result = 0;
    if (selector != kFilterSelectorStart) {
        clearRequests(r);
        return;
    }
    clearRequests(r);
    switch (when) {
    case When::InCall:
        endProcess();
    case When::FromThread:
        std::thread(endProcess).detach();
        for (;;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    case When::AfterRun:
        std::thread(afterTheRun, r).detach();
        return;
    case When::RawExitInCall:
        ProbeReport::record("ending the thread");
        for (;;)
            ::syscall(SYS_exit, 0);
    case When::QtExitInCall:
        ProbeReport::record("calling Qt");
        QCommandLineParser().showVersion();
    case When::ForkExitInCall:
        forkAChildThatExits();
        return;
    case When::DeepTreeInCall:
        makeADeepTree();
        return;
    case When::FullTableInCall:
        fillTheTable();
        return;
    case When::BesideHeldOutput:
        holdStandardOutput();
        endProcess();
    }
}

} // namespace

#define VEMAR_PROCESS_END_EXPORT(name, when)                                                                           \
    extern "C" __attribute__((visibility("default"))) void name(                                                       \
        int16_t selector, void* block, intptr_t* /*data*/, int16_t* result)                                            \
    {                                                                                                                  \
        entry(when, selector, static_cast<FilterRecord*>(block), result);                                              \
    }

VEMAR_PROCESS_END_EXPORT(ExitInCall, When::InCall)
VEMAR_PROCESS_END_EXPORT(ExitFromThread, When::FromThread)
VEMAR_PROCESS_END_EXPORT(ExitAfterRun, When::AfterRun)
VEMAR_PROCESS_END_EXPORT(RawExitInCall, When::RawExitInCall)
VEMAR_PROCESS_END_EXPORT(QtExitInCall, When::QtExitInCall)
VEMAR_PROCESS_END_EXPORT(ForkExitInCall, When::ForkExitInCall)
VEMAR_PROCESS_END_EXPORT(DeepTreeInCall, When::DeepTreeInCall)
VEMAR_PROCESS_END_EXPORT(FullTableInCall, When::FullTableInCall)
VEMAR_PROCESS_END_EXPORT(ExitBesideHeldOutput, When::BesideHeldOutput)
