#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Helper threads for work on bands of an image (tile rows stored from a stream, a large transfer
// split into bands, a plug-in's next input read ahead) while the caller goes on with its own.
// Jobs start in the order they are given. Each job does its work without the lock, then its
// bookkeeping under the lock; whoever waits on the helpers is woken after every job. The first
// exception a job's work throws is kept and thrown again to the next waiter. Without threads (none
// asked for, or none the system would give), run() does the job at once on the caller's thread.

namespace Vemar::DataStorage {

class BandHelpers
{
public:
    using Lock = std::unique_lock<std::mutex>;

    explicit BandHelpers(int32_t count);
    // Runs the jobs still queued, then ends the threads.
    ~BandHelpers();
    BandHelpers(const BandHelpers&) = delete;
    BandHelpers& operator=(const BandHelpers&) = delete;

    // Queues work (run without the lock) and done (run under the lock after it, also when the
    // work threw). The caller holds the lock; it is let go for a moment when a sleeping helper has
    // to be woken, so that the helper does not wake only to wait for it.
    void run(Lock& lock, std::function<void()> work, std::function<void()> done);
    // Waits until ready() (evaluated under the lock) holds, then throws a job's kept failure, if
    // any. The caller holds the lock.
    template <typename Ready> void waitUntil(Lock& lock, Ready&& ready)
    {
        // A job is often about to end: looking again for a moment is cheaper than sleeping
        // and being woken.
        const auto spinEnd = std::chrono::steady_clock::now() + SpinTime;
        while (!ready() && std::chrono::steady_clock::now() < spinEnd) {
            lock.unlock();
            pause();
            relock(lock);
        }
        jobDone_.wait(lock, ready);
        throwFailure();
    }
    // The lock over the helpers' queue and over whatever the jobs' bookkeeping changes.
    Lock lock()
    {
        Lock lock(mutex_, std::defer_lock);
        relock(lock);
        return lock;
    }
    // Threads started (0: run() does each job at once on the caller's thread).
    int32_t threadCount() const { return int32_t(threads_.size()); }

    // Helpers worth starting for a large transfer beside the caller's thread, from the processors
    // this process may use (0: do it all on the caller's thread).
    static int32_t usefulCount();

    // How long a helper or a waiter looks for work or for its condition before it sleeps; a
    // helper then naps NapTime at a time until DozeTime has passed before it sleeps until woken.
    static constexpr std::chrono::microseconds SpinTime{100};
    static constexpr std::chrono::microseconds NapTime{50};
    static constexpr std::chrono::microseconds DozeTime{5000};
    // With fewer processors than this, the thread looked for may well be waiting for the very
    // processor that looks: pause() then yields it instead of holding on to it.
    static constexpr int32_t ScarceProcessors = 4;
    // A short pause between two looks.
    static void pause();

private:
    struct Job
    {
        std::function<void()> work;
        std::function<void()> done;
    };

    // A helper's loop; the lock is held between jobs.
    void runJobs();
    // The job's work, and what it threw.
    static std::exception_ptr tryWork(Job& job);
    // Keeps the failure, does the bookkeeping and wakes the waiters; the lock is held.
    void finishJob(Job& job, const std::exception_ptr& failed);
    // The whole job on the calling thread, which holds the lock.
    void runJob(Job job);
    void throwFailure();
    // Takes the lock, looking for it a moment before waiting: the lock is held only briefly, and
    // a thread put to sleep on it costs its holder a wake-up (dear on a virtual machine).
    static void relock(Lock& lock);

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable jobDone_;
    std::deque<Job> jobs_;
    // Jobs queued so far, readable without the lock by a helper that looks for work.
    std::atomic<uint64_t> queuedCount_{0};
    bool closing_ = false;
    // closing_, readable without the lock by dozing helpers.
    std::atomic<bool> closingSoon_{false};
    // Helpers asleep on queued_, under the lock: a job queued while all of them look for work
    // wakes nobody.
    int32_t sleeping_ = 0;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};

} // namespace Vemar::DataStorage
