#pragma once

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Work run in a process-id namespace of its own whose /proc is still the one this process sees, as
// a sandbox usually starts a command (unshare --pid --fork without --mount-proc): there the number
// /proc gives a process is not its id, and the /proc entry of an id is another process's or none.
// The superuser makes the namespace itself; anyone else inside a user namespace of their own (in
// which they are the superuser), where the system allows one.

namespace Vemar::Testing {

struct PidNamespaceRun
{
    // False where the system refused the namespace; why says why.
    bool made = false;
    // The work said nothing went wrong.
    bool succeeded = false;
    // What the work said went wrong, how it ended when it did not say, or why there was no
    // namespace.
    std::string why;
};

namespace PidNamespaceDetail {

// The exit code of a process that could not make the namespace.
constexpr int kRefused = 200;

// Ends this forked process with what it says in the pipe: code 0 for nothing said.
[[noreturn]] inline void endSaying(int pipe, const std::string& said, int failedCode)
{
    (void)!::write(pipe, said.data(), said.size());
    ::_exit(said.empty() ? 0 : failedCode);
}

// The namespace's first process: the work itself, or the one that waits for it in the second;
// with ownProc, under a /proc of the namespace's own, in a mount namespace made with it.
[[noreturn]] inline void runFirst(int place, const std::function<std::string()>& work, int pipe, bool ownProc)
{
    // Should the process that made the namespace end (a test bound passed), so does the namespace.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (ownProc
        && (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0))
        endSaying(pipe, std::string("skip: no /proc of the namespace's own: ") + std::strerror(errno), 1);
    if (place == 1)
        endSaying(pipe, work(), 1);
    const pid_t second = ::fork();
    if (second == 0)
        endSaying(pipe, work(), 1);
    int status = 0;
    while (second > 0 && ::waitpid(second, &status, 0) < 0 && errno == EINTR) { }
    if (second < 0)
        endSaying(pipe, std::string("fork in the namespace: ") + std::strerror(errno), 1);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// Writes a file of the process's own in /proc; false when it cannot.
inline bool put(const char* file, const std::string& text)
{
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0)
        ::close(fd);
    return written;
}

// The process that makes the namespace; ends as the namespace's first process does.
[[noreturn]] inline void makeNamespace(int place, const std::function<std::string()>& work, int pipe, bool ownProc)
{
    const int mounts = ownProc ? CLONE_NEWNS : 0;
    const std::string uidMap = "0 " + std::to_string(::getuid()) + " 1";
    const std::string gidMap = "0 " + std::to_string(::getgid()) + " 1";
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWPID | mounts) != 0)
            endSaying(pipe, std::string("unshare(CLONE_NEWPID): ") + std::strerror(errno), kRefused);
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWPID | mounts) != 0)
            endSaying(pipe, std::string("unshare(CLONE_NEWUSER | CLONE_NEWPID): ") + std::strerror(errno), kRefused);
        if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", uidMap)
            || !put("/proc/self/gid_map", gidMap))
            endSaying(pipe, std::string("the user namespace's map: ") + std::strerror(errno), kRefused);
    }
    const pid_t first = ::fork();
    if (first == 0)
        runFirst(place, work, pipe, ownProc);
    if (first < 0)
        endSaying(pipe, std::string("fork into the namespace: ") + std::strerror(errno), kRefused);
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) { }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

} // namespace PidNamespaceDetail

// Runs work as process `place` of a namespace of its own: 1, its first process (which every
// process whose parent ends there is given to), or 2, the first one waiting for it. Work runs in a
// process forked from this one, which must have no other threads then; it returns what went wrong,
// empty when nothing did. After boundMs, a guard against a hang, the namespace is ended. With
// ownProc the namespace mounts a /proc of its own, which numbers its processes by their ids (as
// unshare --pid --fork --mount-proc does).
inline PidNamespaceRun RunInPidNamespace(
    int place, const std::function<std::string()>& work, int boundMs = 120000, bool ownProc = false)
{
    using PidNamespaceDetail::kRefused;
    PidNamespaceRun run;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        run.why = std::string("pipe: ") + std::strerror(errno);
        return run;
    }
    const pid_t maker = ::fork();
    if (maker == 0) {
        ::close(ends[0]);
        PidNamespaceDetail::makeNamespace(place, work, ends[1], ownProc);
    }
    ::close(ends[1]);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    pid_t ended = 0;
    while (
        maker > 0 && (ended = ::waitpid(maker, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool bounded = maker > 0 && ended == 0;
    if (bounded) {
        ::kill(maker, SIGKILL);
        ::waitpid(maker, &status, 0);
    }
    char text[4096];
    for (struct pollfd ready = {ends[0], POLLIN, 0}; ::poll(&ready, 1, 0) == 1;) {
        const ssize_t n = ::read(ends[0], text, sizeof text);
        if (n <= 0)
            break;
        run.why.append(text, std::size_t(n));
    }
    ::close(ends[0]);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.made = maker > 0 && code != kRefused;
    run.succeeded = !bounded && ended == maker && code == 0;
    if (bounded)
        run.why += " (ended by the test's bound of " + std::to_string(boundMs) + " ms)";
    else if (run.why.empty() && code != 0)
        run.why = "ended with code " + std::to_string(code);
    return run;
}

} // namespace Vemar::Testing
