// Filter plug-ins that crash, built against this host's own declarations, for the tests of how such
// an end goes whatever standard error is, and what the crash report says. Each asks for nothing.
//   CrashInCall      writes through a null pointer in the start call, on the thread that calls the
//                    plug-in.
//   CrashOnThreadInCall
//                    starts a thread in the start call that writes through a null pointer, and
//                    returns once the host has begun to report that crash (its first step removes
//                    the swap file, which the call watches for among the open files: "crash began"),
//                    for the run to go on as if nothing had happened.
//   CrashInReplacedModule
//                    in the start call unloads unloaded_module.so, which the module loaded as it
//                    was loaded itself, maps the file replacing_module.so where the first lay,
//                    records "same place" when it could (else "elsewhere"), and crashes in its
//                    code there (which lies at the same offset as in the first).
//   CrashOnSmallSignalStack
//                    starts a thread in the start call that gives itself an alternate signal stack
//                    of 16 KiB, as a runtime gives the threads it starts (a page below it left
//                    unmapped), loads late_module.so, which the host therefore has not noted,
//                    records "small signal stack" and crashes in that module's code; the call waits
//                    for the thread.
//   ForkCrashInCall  forks a child in the start call that writes through a null pointer, waits for
//                    it and records "child ended by signal N" or "child ended N"; the run then
//                    ends.
//   CrashBesideTermination
//                    starts a thread in the start call and writes through a null pointer; that
//                    thread waits until the crash has begun: its handler runs on the crashing
//                    thread (which then blocks the termination signals, as that thread never does
//                    otherwise) and has taken the end (the report's file has its name, crash.dmp in
//                    the log's folder); then it sends SIGTERM to that thread and then to the
//                    process ("sending SIGTERM" first). Between the fault and the handler's first
//                    steps nothing but the system knows of the crash, so a signal the system
//                    delivers to another thread then is an end of its own.
// The three small modules lie beside this one.

#include "adobeiface/interface/FilterRecord.h"
#include "plugins/PluginGeometry.h"
#include "plugins/ProbeReport.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Vemar::AdobeIFace;
using namespace Vemar::Testing::PluginGeometry;

namespace {

enum class Kind
{
    CrashInCall,
    CrashOnThreadInCall,
    CrashInReplacedModule,
    CrashOnSmallSignalStack,
    ForkCrashInCall,
    CrashBesideTermination,
};

// Read at the crash, so that no optimiser can see that it writes through a null pointer.
int* volatile g_nowhere = nullptr;

__attribute__((noinline)) void crash()
{
    *g_nowhere = 1;
}

// This module's folder, where the small modules lie.
std::string folderOfThisModule()
{
    Dl_info info = {};
    if (::dladdr(reinterpret_cast<void*>(&folderOfThisModule), &info) == 0 || info.dli_fname == nullptr)
        return ".";
    const std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

uintptr_t baseOf(void* module)
{
    link_map* map = nullptr;
    return module != nullptr && ::dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr ? map->l_addr : 0;
}

using CrashThere = void (*)(volatile int*);

// Loaded while the host loads this module, so that the host notes it among the modules it holds.
void* g_unloaded = nullptr;

struct LoadTheFirst
{
    LoadTheFirst() { g_unloaded = ::dlopen((folderOfThisModule() + "/unloaded_module.so").c_str(), RTLD_NOW); }
};
const LoadTheFirst loadTheFirst;

// The loader places a module where the system finds room, which need not be where an unloaded one
// lay: the second file is mapped there by hand, its pages up to the end of the function, as the
// loader would map its first segments.
void crashInAReplacedModule()
{
    const uintptr_t first = baseOf(g_unloaded);
    const auto function
        = g_unloaded != nullptr ? reinterpret_cast<uintptr_t>(::dlsym(g_unloaded, "mapped_module_crash")) : 0;
    if (first == 0 || function == 0) {
        ProbeReport::record("first module not loaded");
        return;
    }
    const uintptr_t offset = function - first;
    unsigned char code[16];
    std::memcpy(code, reinterpret_cast<const void*>(function), sizeof code);
    if (::dlclose(g_unloaded) != 0) {
        ProbeReport::record("first module not unloaded");
        return;
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t length = (offset + sizeof code + static_cast<std::size_t>(page) - 1) / page * page;
    const int file = ::open((folderOfThisModule() + "/replacing_module.so").c_str(), O_RDONLY | O_CLOEXEC);
    void* mapped = file >= 0 ? ::mmap(reinterpret_cast<void*>(first), length, PROT_READ | PROT_EXEC,
                       MAP_PRIVATE | MAP_FIXED_NOREPLACE, file, 0)
                             : MAP_FAILED;
    if (file >= 0)
        ::close(file);
    const bool same = mapped == reinterpret_cast<void*>(first)
        && std::memcmp(reinterpret_cast<const void*>(function), code, sizeof code) == 0;
    ProbeReport::record(same ? "same place" : "elsewhere");
    if (same)
        reinterpret_cast<CrashThere>(function)(nullptr);
}

// Twice as much as the C library's SIGSTKSZ (8 KiB, what some runtimes give their threads), half
// of what the address checker and Go give theirs: room for the signal's frame and a handler's first
// steps, not for a crash report written in place.
constexpr std::size_t kSmallSignalStack = 16 * 1024;

void crashOnASmallSignalStack()
{
    std::thread([] {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* mapped = ::mmap(nullptr, page + kSmallSignalStack, PROT_READ | PROT_WRITE,
            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED || ::mprotect(mapped, page, PROT_NONE) != 0) {
            ProbeReport::record("no signal stack mapped");
            return;
        }
        stack_t own = {};
        own.ss_sp = static_cast<char*>(mapped) + page;
        own.ss_size = kSmallSignalStack;
        if (::sigaltstack(&own, nullptr) != 0) {
            ProbeReport::record("no signal stack");
            return;
        }
        void* late = ::dlopen((folderOfThisModule() + "/late_module.so").c_str(), RTLD_NOW);
        const auto function
            = late != nullptr ? reinterpret_cast<CrashThere>(::dlsym(late, "mapped_module_crash")) : nullptr;
        if (function == nullptr) {
            ProbeReport::record("late module not loaded");
            return;
        }
        ProbeReport::record("small signal stack");
        function(nullptr);
    }).join();
}

// Whether this process's swap file has been removed: found among the open files, with the system's
// mark of a removed name.
bool swapFileRemoved()
{
    bool removed = false;
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(listing)) {
            char target[4096];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            const std::string path(target, static_cast<std::size_t>(n));
            if (path.find("/Vemar-") != std::string::npos && path.find(".swap") != std::string::npos)
                removed = removed || path.find(" (deleted)") != std::string::npos;
        }
        ::closedir(listing);
    }
    return removed;
}

void crashOnAThreadAndGoOn()
{
    std::thread(crash).detach();
    while (!swapFileRemoved())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ProbeReport::record("crash began");
}

void forkAChildThatCrashes()
{
    const pid_t child = ::fork();
    if (child == 0) {
        crash();
        ::_exit(0);
    }
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child) {
        if (WIFSIGNALED(status))
            ProbeReport::record("child ended by signal " + std::to_string(WTERMSIG(status)));
        else
            ProbeReport::record("child ended " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    }
}

// Whether the thread blocks signal: its mask, as the system shows it.
bool blocks(pid_t thread, int signal)
{
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/status";
    char text[4096] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd >= 0 ? ::read(fd, text, sizeof text - 1) : -1;
    if (fd >= 0)
        ::close(fd);
    const char* mask = n > 0 ? std::strstr(text, "SigBlk:") : nullptr;
    return mask != nullptr && (std::strtoull(mask + 7, nullptr, 16) >> (signal - 1) & 1) != 0;
}

// Whether the crash report's file has its name: the crash has taken the process's end by then.
bool reportNamed()
{
    const char* documents = std::getenv("VEMAR_COMMON_DOCUMENTS");
    const std::string path = std::string(documents != nullptr ? documents : "") + "/VEMAR/crash.dmp";
    return documents != nullptr && ::access(path.c_str(), F_OK) == 0;
}

void crashBesideTermination()
{
    const auto crashing = static_cast<pid_t>(::syscall(SYS_gettid));
    std::thread([crashing] {
        while (!blocks(crashing, SIGTERM) || !blocks(crashing, SIGHUP) || !reportNamed())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ProbeReport::record("sending SIGTERM");
        ::syscall(SYS_tgkill, ::getpid(), crashing, SIGTERM);
        ::kill(::getpid(), SIGTERM);
        for (;;)
            ::pause();
    }).detach();
    crash();
}

void entry(Kind kind, int16_t selector, FilterRecord* r, int16_t* result)
{
    *result = 0;
    clearRequests(r);
    if (selector != kFilterSelectorStart)
        return;
    switch (kind) {
    case Kind::CrashInCall:
        crash();
        return;
    case Kind::CrashOnThreadInCall:
        crashOnAThreadAndGoOn();
        return;
    case Kind::CrashInReplacedModule:
        crashInAReplacedModule();
        return;
    case Kind::CrashOnSmallSignalStack:
        crashOnASmallSignalStack();
        return;
    case Kind::ForkCrashInCall:
        forkAChildThatCrashes();
        return;
    case Kind::CrashBesideTermination:
        crashBesideTermination();
        return;
    }
}

} // namespace

#define VEMAR_CRASH_END_EXPORT(name, kind)                                                                             \
    extern "C" __attribute__((visibility("default"))) void name(                                                       \
        int16_t selector, void* block, intptr_t* /*data*/, int16_t* result)                                            \
    {                                                                                                                  \
        entry(kind, selector, static_cast<FilterRecord*>(block), result);                                              \
    }

VEMAR_CRASH_END_EXPORT(CrashInCall, Kind::CrashInCall)
VEMAR_CRASH_END_EXPORT(CrashOnThreadInCall, Kind::CrashOnThreadInCall)
VEMAR_CRASH_END_EXPORT(CrashInReplacedModule, Kind::CrashInReplacedModule)
VEMAR_CRASH_END_EXPORT(CrashOnSmallSignalStack, Kind::CrashOnSmallSignalStack)
VEMAR_CRASH_END_EXPORT(ForkCrashInCall, Kind::ForkCrashInCall)
VEMAR_CRASH_END_EXPORT(CrashBesideTermination, Kind::CrashBesideTermination)
