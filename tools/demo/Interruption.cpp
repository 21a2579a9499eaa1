/*
 * Ends the process in order when a termination signal comes. The signals are blocked and a
 * detached thread collects them with sigwait, so the clean-up runs as ordinary code that may lock,
 * allocate and print, which a signal handler may not. The run records under one mutex what would
 * have to be undone, and the watcher takes the same mutex before it acts. install must come before
 * other threads start: they inherit the mask, and a thread with these signals unblocked would let
 * one kill the process at once.
 */
#include "tools/demo/Interruption.h"

#include "adobeiface/tessaly/TessalyPeer.h"
#include "platform/ChildProcess.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <unistd.h>

namespace Vemar::Demo {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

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
            // A signal ignored from the start, as SIGHUP is under nohup, stays out of the set and
            // so stays ignored.
            if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
                sigaddset(&self->signals_, signal);
        }
        ::pthread_sigmask(SIG_BLOCK, &self->signals_, nullptr);
        // With SIGPIPE ignored, writing to a closed pipe fails with EPIPE instead of ending the
        // process. A disposition other than the default is left alone.
        struct sigaction pipe = {};
        if (::sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler == SIG_DFL) {
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            self->pipeIgnored_ = ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
        }
        // Started last, so that it inherits the blocked mask sigwait needs and finds signals_
        // complete.
        self->watcher_ = std::thread([self] { self->watch(); });
        self->watcher_.detach();
        return self;
    }();
    return *installed;
}

// A child process inherits the blocked mask, even across exec.
std::vector<int> Interruption::blockedSignals() const
{
    std::vector<int> blocked;
    for (const int signal : kSignals)
        if (sigismember(&signals_, signal) == 1)
            blocked.push_back(signal);
    return blocked;
}

// Ignored signals, too, stay ignored across exec.
std::vector<int> Interruption::ignoredSignals() const
{
    return pipeIgnored_ ? std::vector<int>{SIGPIPE} : std::vector<int>{};
}

// Only the pointer is kept, so it must be replaced or set to null before the peer is destroyed.
void Interruption::setPeer(const AdobeIFace::Tessaly::TessalyPeer* peer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    peer_ = peer;
}

void Interruption::setUnfinishedResult(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    unfinished_ = path;
}

void Interruption::setSwapFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    swapFile_ = path;
}

// While a Hold lives, a signal's clean-up waits. The same thread must not call the setters
// meanwhile, as they lock the same mutex.
Interruption::Hold::Hold(Interruption& interruption)
    : interruption_(interruption)
    , lock_(interruption.mutex_)
{ }

Interruption::Hold::~Hold() = default;

void Interruption::Hold::resultInPlace(const std::string& path)
{
    // From here an interruption no longer deletes the result but reports where it is.
    interruption_.unfinished_.clear();
    interruption_.inPlace_ = path;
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
        using AdobeIFace::Tessaly::TessalyPeer;
        // The child is stopped before the names it shares with this process are removed.
        const auto end = Platform::stopChild(peer_->tendrilPid(), TessalyPeer::kTendrilStopMs);
        if (end)
            done += ", Tendril stopped (exit code " + std::to_string(end->shellCode()) + ")";
        TessalyPeer::RemoveNames(peer_->name());
        done += ", the exchange's mapping and semaphores removed";
    }
    if (!unfinished_.empty() && ::unlink(unfinished_.c_str()) == 0)
        done += ", the unfinished result removed";
    // The end skips the destructor that would remove it.
    if (!swapFile_.empty())
        ::unlink(swapFile_.c_str());
    std::fflush(stdout);
    if (!inPlace_.empty())
        std::printf("\nInterrupted by %s after the result was complete: it is in place at %s%s\n", nameOf(signal),
            inPlace_.c_str(), done.c_str());
    else
        std::printf("\nInterrupted by %s%s\n", nameOf(signal), done.c_str());
    // _exit does not flush stdio, so the message would be lost without this. The exit code follows
    // the shell's custom: SIGINT, 2, gives 130.
    std::fflush(stdout);
    ::_exit(128 + signal);
}

} // namespace Vemar::Demo
