#include "Interruption.h"

#include "adobeiface/tessaly/TessalyPeer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Vemar::Demo {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Tendril ends within milliseconds of SIGTERM; the bound only matters when it hangs.
constexpr int kStopBoundMs = 5000;

int exitCodeOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const char* nameOf(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

} // namespace

Interruption& Interruption::install()
{
    static Interruption* installed = [] {
        auto* self = new Interruption; // lives as long as the process: its thread never returns
        sigemptyset(&self->signals_);
        for (const int signal : kSignals) {
            struct sigaction current = {};
            if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
                sigaddset(&self->signals_, signal);
        }
        ::pthread_sigmask(SIG_BLOCK, &self->signals_, nullptr);
        self->watcher_ = std::thread([self] { self->watch(); });
        self->watcher_.detach();
        return self;
    }();
    return *installed;
}

void Interruption::setPeer(const Testing::TessalyPeer* peer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    peer_ = peer;
}

void Interruption::setUnfinishedResult(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    unfinished_ = path;
}

std::optional<int> Interruption::stopTendril(int64_t processId, int timeoutMs)
{
    if (processId <= 0)
        return std::nullopt;
    const pid_t pid = pid_t(processId);
    int status = 0;
    const pid_t first = ::waitpid(pid, &status, WNOHANG);
    if (first == pid)
        return exitCodeOf(status);
    if (first != 0)
        return std::nullopt; // not a child, or already reaped
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return exitCodeOf(status);
        if (got < 0 && errno != EINTR)
            return std::nullopt; // reaped meanwhile by the run itself
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    return exitCodeOf(status);
}

void Interruption::watch()
{
    for (;;) {
        int signal = 0;
        if (::sigwait(&signals_, &signal) == 0)
            undoAndExit(signal);
    }
}

void Interruption::undoAndExit(int signal)
{
    // Held to the end: the run can neither destroy its peer nor hand over new work meanwhile.
    mutex_.lock();
    std::string done;
    if (peer_ != nullptr) {
        const auto code = stopTendril(peer_->tendrilPid(), kStopBoundMs);
        if (code)
            done += ", Tendril stopped (exit code " + std::to_string(*code) + ")";
        Testing::TessalyPeer::RemoveNames(peer_->name());
        done += ", the exchange's mapping and semaphores removed";
    }
    if (!unfinished_.empty() && ::unlink(unfinished_.c_str()) == 0)
        done += ", the unfinished result removed";
    std::fflush(stdout);
    std::printf("\nInterrupted by %s%s\n", nameOf(signal), done.c_str());
    std::fflush(stdout);
    ::_exit(128 + signal);
}

} // namespace Vemar::Demo
