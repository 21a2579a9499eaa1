#include "platform/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VEMAR_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define VEMAR_LEAK_CHECKER 1
#endif
#endif
#if VEMAR_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

extern char** environ;

namespace Vemar::Platform {

int64_t spawnProcess(const std::string& program, const std::vector<std::string>& arguments, const ChildOptions& options)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.stdoutPath.empty())
        posix_spawn_file_actions_addopen(
            &actions, STDOUT_FILENO, options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else if (options.stdoutDescriptor >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.stdoutDescriptor, STDOUT_FILENO);
    if (!options.stderrPath.empty())
        posix_spawn_file_actions_addopen(
            &actions, STDERR_FILENO, options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else if (options.stderrDescriptor >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.stderrDescriptor, STDERR_FILENO);
    for (const int fd : options.closedDescriptors)
        posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    short flags = 0;
    if (!options.unblockedSignals.empty()) {
        sigset_t mask;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        for (const int signal : options.unblockedSignals)
            sigdelset(&mask, signal);
        posix_spawnattr_setsigmask(&attributes, &mask);
        flags |= POSIX_SPAWN_SETSIGMASK;
    }
    if (!options.defaultSignals.empty()) {
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : options.defaultSignals)
            sigaddset(&defaults, signal);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        flags |= POSIX_SPAWN_SETSIGDEF;
    }
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? static_cast<int64_t>(pid) : -1;
}

std::optional<int> waitForExit(int64_t processId, int timeoutMs)
{
    const auto status = waitForExitStatus(processId, timeoutMs);
    return status ? std::optional<int>(status->shellCode()) : std::nullopt;
}

std::optional<ExitStatus> waitForExitStatus(int64_t processId, int timeoutMs)
{
    if (processId <= 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t rc = ::waitpid(static_cast<pid_t>(processId), &status, WNOHANG);
        if (rc == static_cast<pid_t>(processId)) {
            if (WIFEXITED(status))
                return ExitStatus{WEXITSTATUS(status), 0};
            if (WIFSIGNALED(status))
                return ExitStatus{0, WTERMSIG(status)};
            continue;
        }
        if (rc < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

namespace {

// Asks the kernel about the child in the states `states` (WEXITED, WSTOPPED), neither waiting nor
// taking what it tells away from another waiter; false when it cannot be asked (no such child).
bool peekChild(int64_t processId, int states, siginfo_t& info)
{
    if (processId <= 0 || processId > INT_MAX)
        return false;
    for (;;) {
        info = {};
        if (::waitid(P_PID, static_cast<id_t>(processId), &info, states | WNOHANG | WNOWAIT) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

} // namespace

bool isChildRunning(int64_t processId)
{
    siginfo_t info;
    return peekChild(processId, WEXITED, info) && info.si_pid == 0;
}

bool isChildStopped(int64_t processId)
{
    siginfo_t info;
    return peekChild(processId, WSTOPPED, info) && info.si_pid != 0 && info.si_code == CLD_STOPPED;
}

void killProcess(int64_t processId)
{
    if (processId > 0)
        ::kill(static_cast<pid_t>(processId), SIGKILL);
}

std::optional<ExitStatus> stopChild(int64_t processId, int timeoutMs)
{
    if (processId <= 0)
        return std::nullopt;
    // Already ended, or no child of ours (not one, or reaped meanwhile): nothing is sent to an id
    // that may name another process by now.
    if (auto ended = waitForExitStatus(processId, 0))
        return ended;
    siginfo_t info = {};
    if (::waitid(P_PID, static_cast<id_t>(processId), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return std::nullopt;
    ::kill(static_cast<pid_t>(processId), SIGTERM);
    ::kill(static_cast<pid_t>(processId), SIGCONT);
    if (auto ended = waitForExitStatus(processId, timeoutMs))
        return ended;
    ::kill(static_cast<pid_t>(processId), SIGKILL);
    return waitForExitStatus(processId, 60000);
}

bool becomeChildSubreaper()
{
    return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

void exitProcessNow(int code)
{
    ::_exit(code);
}

void checkLeaksNow()
{
#if VEMAR_LEAK_CHECKER
    __lsan_do_leak_check();
#endif
}

} // namespace Vemar::Platform
