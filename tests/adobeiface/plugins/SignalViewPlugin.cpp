// A filter plug-in that looks at what plug-in code and the programs it starts see of signals,
// built against this host's own declarations, for the tests that the host changes none of it. Its
// entry, SignalView, records in the start call, one line each:
//   "call mask <hex>"                 the signals blocked in the thread that calls the plug-in (bit
//                                     n - 1 for signal n)
//   "own thread mask <hex>"           the same in a thread the plug-in starts
//   "SIGCONT handler <default|set>"   SIGCONT's disposition as the plug-in finds it
//   "<way>: <line>"                   what a program started that way says (SignalViewChild.cpp,
//                                     named by VEMAR_SIGNAL_VIEW_CHILD): "fork and exec",
//                                     "posix_spawn", "popen", "system" (which writes to
//                                     <VEMAR_PROBE_REPORT>.system)
//   "own handler <ran|did not run>"   whether a SIGCONT handler the plug-in sets runs once it sends
//                                     the process SIGCONT (waited for 10 s at most), the
//                                     disposition put back after
// The run then ends, asking for nothing.

#include "adobeiface/interface/FilterRecord.h"
#include "plugins/PluginGeometry.h"
#include "plugins/ProbeReport.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace Vemar::AdobeIFace;
using namespace Vemar::Testing::PluginGeometry;

namespace {

std::string blockedHere()
{
    sigset_t blocked;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    uint64_t mask = 0;
    for (int signal = 1; signal <= 64; ++signal)
        if (sigismember(&blocked, signal) == 1)
            mask |= uint64_t(1) << (signal - 1);
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(mask));
    return text;
}

// What comes through the read end until it closes, without the line's end.
std::string readAll(int fd)
{
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buffer, std::size_t(n));
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::string ended(pid_t child, std::string said)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        said += " (ended badly)";
    return said;
}

std::string byForkAndExec(const std::string& program)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return "no pipe";
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[0]);
        ::close(ends[1]);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        return "no fork";
    }
    const std::string said = readAll(ends[0]);
    ::close(ends[0]);
    return ended(child, said);
}

std::string byPosixSpawn(const std::string& program)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return "no pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    posix_spawn_file_actions_addclose(&actions, ends[1]);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t child = -1;
    const int failed = ::posix_spawn(&child, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (failed != 0) {
        ::close(ends[0]);
        return "no spawn";
    }
    const std::string said = readAll(ends[0]);
    ::close(ends[0]);
    return ended(child, said);
}

std::string byPopen(const std::string& program)
{
    FILE* out = ::popen(("exec '" + program + "'").c_str(), "r");
    if (out == nullptr)
        return "no popen";
    std::string said;
    char line[256];
    while (std::fgets(line, sizeof line, out) != nullptr)
        said += line;
    while (!said.empty() && said.back() == '\n')
        said.pop_back();
    const int status = ::pclose(out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        said += " (ended badly)";
    return said;
}

std::string bySystem(const std::string& program)
{
    const char* report = std::getenv("VEMAR_PROBE_REPORT");
    if (report == nullptr)
        return "no report";
    const std::string out = std::string(report) + ".system";
    const int status = std::system(("exec '" + program + "' > '" + out + "'").c_str());
    std::string said;
    if (FILE* file = std::fopen(out.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, file) != nullptr)
            said += line;
        std::fclose(file);
    }
    std::remove(out.c_str());
    while (!said.empty() && said.back() == '\n')
        said.pop_back();
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        said += " (ended badly)";
    return said;
}

std::atomic<bool> g_ownHandlerRan{false};

void onContinued(int)
{
    g_ownHandlerRan.store(true);
}

bool ownHandlerRuns()
{
    struct sigaction mine = {};
    mine.sa_handler = onContinued;
    sigemptyset(&mine.sa_mask);
    mine.sa_flags = SA_RESTART;
    struct sigaction previous = {};
    ::sigaction(SIGCONT, &mine, &previous);
    ::kill(::getpid(), SIGCONT);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!g_ownHandlerRan.load() && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::sigaction(SIGCONT, &previous, nullptr);
    return g_ownHandlerRan.load();
}

void lookAtSignals()
{
    ProbeReport::record("call mask " + blockedHere());
    std::string threadMask;
    std::thread([&threadMask] { threadMask = blockedHere(); }).join();
    ProbeReport::record("own thread mask " + threadMask);
    struct sigaction now = {};
    ::sigaction(SIGCONT, nullptr, &now);
    ProbeReport::record(std::string("SIGCONT handler ") + (now.sa_handler == SIG_DFL ? "default" : "set"));
    const char* child = std::getenv("VEMAR_SIGNAL_VIEW_CHILD");
    const std::string program = child != nullptr ? child : "";
    ProbeReport::record("fork and exec: " + byForkAndExec(program));
    ProbeReport::record("posix_spawn: " + byPosixSpawn(program));
    ProbeReport::record("popen: " + byPopen(program));
    ProbeReport::record("system: " + bySystem(program));
    ProbeReport::record(std::string("own handler ") + (ownHandlerRuns() ? "ran" : "did not run"));
}

} // namespace

extern "C" __attribute__((visibility("default"))) void SignalView(
    int16_t selector, void* block, intptr_t*, int16_t* result)
{
    *result = 0;
    if (selector == kFilterSelectorAbout)
        return;
    auto* r = static_cast<FilterRecord*>(block);
    useBigDocument(r);
    if (selector == kFilterSelectorStart)
        lookAtSignals();
    clearRequests(r);
}
