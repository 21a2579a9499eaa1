#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Vemar::AdobeIFace::Tessaly {
class TessalyPeer;
}

// What Ctrl-C (SIGINT), SIGTERM and SIGHUP do to a demo run. The three are blocked in every thread
// of the demo and taken by a thread of its own with sigwait, so no signal handler runs at all and
// no call of the run is interrupted by one (the exchange's semaphore waits would fail). That thread
// undoes what the run has made so far: it stops Tendril with SIGTERM (Tendril removes its swap file
// on it) and reaps it, removes the exchange's mapping and semaphores, the unfinished result file and
// the demo's own swap file, says on the terminal what it did and ends the demo with 128 + the
// signal. That line goes past standard output's stream, waiting for standard output a bound at most
// (Platform::writeStandardOutput): a pipe its reader leaves full, or a print of the run waiting on
// one with the stream's lock, holds no end. The stream is line-buffered from the start, so what it
// still holds then, and loses, is no more than a line's beginning. The run tells it, as it goes,
// what there is to undo; once the result is in place, a signal says so instead of claiming that
// the earlier result stayed. An interruption is told as that alone: the run, whose
// exchange breaks when Tendril is stopped (or when a Ctrl-C reaches Tendril too), yields to it
// before it says a failure. A signal the demo was started with ignored (nohup) stays ignored.
// SIGCONT, which continues a stopped demo (Ctrl-Z, then fg) whether or not it is blocked, is
// blocked as well and taken by no thread: the run asks whether one is pending
// (continuedSinceAsked), so that a pause never counts as time Tendril took to answer.

namespace Vemar::Demo {

class Interruption
{
public:
    // Blocks the signals, makes standard output line-buffered and starts the thread; once per
    // process, before any other thread starts (threads inherit the mask) and anything is printed.
    static Interruption& install();

    // The signals it blocked, SIGCONT among them: a child that is to receive them unblocks them
    // (Platform::ChildOptions::unblockedSignals).
    std::vector<int> blockedSignals() const;

    // True when the demo was stopped and continued since the last call: a SIGCONT was pending,
    // and is taken. The kernel makes it pending before any thread of the demo runs again. Any
    // thread; a pause is told to one caller.
    bool continuedSinceAsked();

    // The signals it ignores that a child is to start with at their default action
    // (Platform::ChildOptions::defaultSignals).
    std::vector<int> ignoredSignals() const;

    // The peer whose exchange (mapping and semaphores) and Tendril are to be undone; null before
    // it exists and before it is destroyed. The peer's Tendril id is read as it changes.
    void setPeer(const AdobeIFace::Tessaly::TessalyPeer* peer);
    // The temporary result file; empty once it was put in place or removed.
    void setUnfinishedResult(const std::string& path);
    // The demo's own swap file, behind the tiles its images are held in; empty when it has none.
    void setSwapFile(const std::string& path);
    // Held while the run starts Tendril (TessalyPeer::startGuard): a signal then waits until
    // Tendril's id is known, and a run that a signal has begun to undo starts no Tendril.
    std::mutex& startGuard() { return mutex_; }

    // Called by the run before it says that Tendril or the exchange failed, never while a Hold
    // lives: a failure that an interruption caused is the interruption's to tell. When a signal
    // has come, or is pending, the calling thread never returns (the demo ends with the
    // interruption's words). tendrilSignal is the signal Tendril ended by, 0 for none: one of the
    // three may have come to the whole process group, so the demo's own may still be on its way
    // and is waited for a moment.
    void yieldToSignal(int tendrilSignal);

    // While one lives, a signal waits: the run changes what a signal would undo in a way the
    // signal must see whole (the result put in place). Never around a long wait, nor around a
    // print: standard output may wait for as long as its reader leaves it full.
    class Hold
    {
    public:
        explicit Hold(Interruption& interruption);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        // The result is complete and in place at path: from now on a signal says so, and has no
        // unfinished result to remove.
        void resultInPlace(const std::string& path);

    private:
        Interruption& interruption_;
        std::lock_guard<std::mutex> lock_;
    };

private:
    Interruption() = default;
    void watch();
    [[noreturn]] void undoAndExit(int signal);
    // Tendril stopped, or found already ended; what to say of it.
    std::string stopTendril();

    sigset_t signals_;
    sigset_t continued_; // SIGCONT alone
    bool pipeIgnored_ = false;
    std::atomic<bool> taken_{false}; // a signal was taken: the demo ends by it
    std::thread watcher_;
    std::mutex mutex_; // the state below, and held by the watcher from a signal to the end
    const AdobeIFace::Tessaly::TessalyPeer* peer_ = nullptr;
    std::string unfinished_;
    std::string inPlace_;
    std::string swapFile_;
};

} // namespace Vemar::Demo
