#pragma once

#include <csignal>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Vemar::Testing {
class TessalyPeer;
}

// What Ctrl-C (SIGINT), SIGTERM and SIGHUP do to a demo run. The three are blocked in every thread
// of the demo and taken by a thread of its own with sigwait, so no signal handler runs at all and
// no call of the run is interrupted by one (the exchange's semaphore waits would fail). That thread
// undoes what the run has made so far: it stops Tendril with SIGTERM (Tendril removes its swap file
// on it) and reaps it, removes the exchange's mapping and semaphores and the unfinished result
// file, says on the terminal what it did and ends the demo with 128 + the signal. The run tells
// it, as it goes, what there is to undo. A signal the demo was started with ignored (nohup) stays
// ignored.

namespace Vemar::Demo {

class Interruption
{
public:
    // Blocks the signals and starts the thread; once per process, before any other thread starts
    // (threads inherit the mask). Tendril inherits the mask too and unblocks them itself.
    static Interruption& install();

    // The peer whose exchange (mapping and semaphores) and Tendril are to be undone; null before
    // it exists and before it is destroyed. The peer's Tendril id is read as it changes.
    void setPeer(const Testing::TessalyPeer* peer);
    // The temporary result file; empty once it was put in place or removed.
    void setUnfinishedResult(const std::string& path);

    // Stops Tendril: SIGTERM, then SIGKILL when it has not ended within timeoutMs, and reaps it.
    // Its exit code, or 128 + the signal that ended it; empty when the id names no child of this
    // process that has not been reaped (nothing is sent then).
    static std::optional<int> stopTendril(int64_t processId, int timeoutMs);

private:
    Interruption() = default;
    void watch();
    [[noreturn]] void undoAndExit(int signal);

    sigset_t signals_;
    std::thread watcher_;
    std::mutex mutex_;
    const Testing::TessalyPeer* peer_ = nullptr;
    std::string unfinished_;
};

} // namespace Vemar::Demo
