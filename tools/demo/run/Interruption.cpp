#include "tools/demo/run/Interruption.h"

#include "adobeiface/tessaly/TessalyPeer.h"
#include "platform/ChildProcess.h"
#include "platform/StandardError.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace Vemar::Demo {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// How long the demo's own copy of a signal that ended Tendril may take to come: the two are sent
// at once, and only the scheduling of the demo's threads lies between them.
constexpr long kSignalOnItsWayMs = 1000;

// The calling thread waits for the end of the process, which another thread brings.
[[noreturn]] void awaitTheEnd()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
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
        sigemptyset(&self->continued_);
        sigaddset(&self->continued_, SIGCONT);
        ::pthread_sigmask(SIG_BLOCK, &self->continued_, nullptr);
        // The end gives up what the stream holds: a line at most, whatever standard output is.
        std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
        struct sigaction pipe = {};
        if (::sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler == SIG_DFL) {
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            self->pipeIgnored_ = ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
        }
        self->watcher_ = std::thread([self] { self->watch(); });
        self->watcher_.detach();
        return self;
    }();
    return *installed;
}

std::vector<int> Interruption::blockedSignals() const
{
    std::vector<int> blocked;
    for (const int signal : kSignals)
        if (sigismember(&signals_, signal) == 1)
            blocked.push_back(signal);
    blocked.push_back(SIGCONT);
    return blocked;
}

bool Interruption::continuedSinceAsked()
{
    const timespec now = {0, 0};
    return ::sigtimedwait(&continued_, nullptr, &now) == SIGCONT;
}

std::vector<int> Interruption::ignoredSignals() const
{
    return pipeIgnored_ ? std::vector<int>{SIGPIPE} : std::vector<int>{};
}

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

Interruption::Hold::Hold(Interruption& interruption)
    : interruption_(interruption)
    , lock_(interruption.mutex_)
{ }

Interruption::Hold::~Hold() = default;

void Interruption::Hold::resultInPlace(const std::string& path)
{
    interruption_.unfinished_.clear();
    interruption_.inPlace_ = path;
}

void Interruption::yieldToSignal(int tendrilSignal)
{
    if (taken_.load())
        awaitTheEnd();
    // A signal pending now is taken here, and this thread undoes the run as the watcher would.
    const long waitMs = tendrilSignal > 0 && sigismember(&signals_, tendrilSignal) == 1 ? kSignalOnItsWayMs : 0;
    const timespec wait = {waitMs / 1000, (waitMs % 1000) * 1000000};
    const int signal = ::sigtimedwait(&signals_, nullptr, &wait);
    if (signal > 0) {
        taken_.store(true);
        undoAndExit(signal);
    }
    // The watcher may have taken it meanwhile.
    if (taken_.load())
        awaitTheEnd();
}

void Interruption::watch()
{
    for (;;) {
        int signal = 0;
        if (::sigwait(&signals_, &signal) == 0) {
            taken_.store(true);
            undoAndExit(signal);
        }
    }
}

std::string Interruption::stopTendril()
{
    using AdobeIFace::Tessaly::TessalyPeer;
    const int64_t tendril = peer_->tendrilPid();
    // A Tendril that had ended by itself (its work done, or ended by the same Ctrl-C) is only
    // reaped: it was not stopped.
    const bool running = Platform::isChildRunning(tendril);
    const auto end = Platform::stopChild(tendril, TessalyPeer::kTendrilStopMs);
    if (!end)
        return {};
    if (running && end->signal != 0)
        return ", Tendril stopped (exit code " + std::to_string(end->shellCode()) + ")";
    return ", Tendril had already ended";
}

void Interruption::undoAndExit(int signal)
{
    // Held to the end: the run can neither destroy its peer nor hand over new work meanwhile.
    mutex_.lock();
    std::string done;
    if (peer_ != nullptr) {
        done += stopTendril();
        AdobeIFace::Tessaly::TessalyPeer::RemoveNames(peer_->name());
        done += ", the exchange's mapping and semaphores removed";
    }
    if (!unfinished_.empty() && ::unlink(unfinished_.c_str()) == 0)
        done += ", the unfinished result removed";
    // The end skips the destructor that would remove it.
    if (!swapFile_.empty())
        ::unlink(swapFile_.c_str());
    // Past standard output's stream and for a bound: the stream's lock may be held by the run's own
    // print, waiting on a pipe its reader leaves full, and so would the end be. What the stream
    // holds (no more than a line's beginning) goes with the _exit.
    std::string line = "\nInterrupted by " + std::string(nameOf(signal));
    if (!inPlace_.empty())
        line += " after the result was complete: it is in place at " + inPlace_;
    line += done + "\n";
    Platform::writeStandardOutput(line.data(), line.size());
    ::_exit(128 + signal);
}

} // namespace Vemar::Demo
