#include "datastorage/transfers/BandHelpers.h"

#include "platform/ProcessorCount.h"

#include <algorithm>
#include <utility>

#include <immintrin.h>

namespace Vemar::DataStorage {

namespace {

// More helpers than this gain nothing: the work then waits on memory, not on the processors.
constexpr int32_t MaxHelpers = 4;

} // namespace

BandHelpers::BandHelpers(int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        try {
            threads_.emplace_back([this] { runJobs(); });
        } catch (...) {
            // The system gives no more threads (or no memory for one): those started, or the
            // caller, do the work.
            break;
        }
    }
}

BandHelpers::~BandHelpers()
{
    {
        const Lock lock(mutex_);
        closing_ = true;
    }
    closingSoon_.store(true, std::memory_order_release);
    queued_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

int32_t BandHelpers::usefulCount()
{
    // Past the processors this process may use, threads only take turns.
    return std::max(0, std::min<int32_t>(MaxHelpers, Platform::usableProcessorCount() - 1));
}

void BandHelpers::run(Lock& lock, std::function<void()> work, std::function<void()> done)
{
    if (threads_.empty()) {
        runJob(Job{std::move(work), std::move(done)});
        return;
    }
    jobs_.push_back({std::move(work), std::move(done)});
    queuedCount_.fetch_add(1, std::memory_order_release);
    if (sleeping_ == 0)
        return;
    lock.unlock();
    queued_.notify_one();
    relock(lock);
}

void BandHelpers::pause()
{
    // Looked at once: the processors a process may use seldom change while it runs.
    static const bool scarce = Platform::usableProcessorCount() < ScarceProcessors;
    if (scarce) {
        std::this_thread::yield();
        return;
    }
    for (int i = 0; i < 32; ++i)
        _mm_pause();
}

void BandHelpers::relock(Lock& lock)
{
    for (int i = 0; i < 64; ++i) {
        if (lock.try_lock())
            return;
        pause();
    }
    lock.lock();
}

void BandHelpers::throwFailure()
{
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
}

void BandHelpers::runJobs()
{
    Lock lock(mutex_);
    // Without work since: the next job often comes right after one, so a helper looks for it a
    // moment, then dozes in short naps for a while, before it sleeps until woken. Waking a
    // sleeper costs whoever queues the job a system call (dear on a virtual machine); a doze
    // costs the helper. A helper that finds the job it saw taken by another dozes on.
    auto idleSince = std::chrono::steady_clock::now();
    for (;;) {
        if (!jobs_.empty()) {
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            const std::exception_ptr failed = tryWork(job);
            relock(lock);
            finishJob(job, failed);
            idleSince = std::chrono::steady_clock::now();
            continue;
        }
        if (closing_)
            return;
        const auto spinEnd = idleSince + SpinTime;
        const auto dozeEnd = idleSince + DozeTime;
        if (std::chrono::steady_clock::now() < dozeEnd) {
            const uint64_t seen = queuedCount_.load(std::memory_order_acquire);
            lock.unlock();
            auto waiting = [&] {
                return queuedCount_.load(std::memory_order_acquire) == seen
                    && !closingSoon_.load(std::memory_order_acquire);
            };
            while (waiting() && std::chrono::steady_clock::now() < spinEnd)
                pause();
            while (waiting() && std::chrono::steady_clock::now() < dozeEnd)
                std::this_thread::sleep_for(NapTime);
            relock(lock);
            continue;
        }
        ++sleeping_;
        queued_.wait(lock);
        --sleeping_;
        idleSince = std::chrono::steady_clock::now();
    }
}

std::exception_ptr BandHelpers::tryWork(Job& job)
{
    try {
        job.work();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

void BandHelpers::finishJob(Job& job, const std::exception_ptr& failed)
{
    if (failed && !failure_)
        failure_ = failed;
    job.done();
    jobDone_.notify_all();
}

void BandHelpers::runJob(Job job)
{
    finishJob(job, tryWork(job));
}

} // namespace Vemar::DataStorage
