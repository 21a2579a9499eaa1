#include "datastorage/transfers/BandHelpers.h"

#include <algorithm>
#include <utility>

namespace Vemar::DataStorage {

namespace {

// More helpers than this gain nothing: the transfers then wait on memory, not on page faults.
constexpr int32_t MaxHelpers = 4;

} // namespace

BandHelpers::BandHelpers(int32_t count)
{
    for (int32_t i = 0; i < std::max(count, 1); ++i)
        threads_.emplace_back([this] { runJobs(); });
}

BandHelpers::~BandHelpers()
{
    {
        const Lock lock(mutex_);
        closing_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

int32_t BandHelpers::usefulCount()
{
    return std::min<int32_t>(MaxHelpers, int32_t(std::thread::hardware_concurrency()) - 1);
}

void BandHelpers::run(Lock&, std::function<void()> work, std::function<void()> done)
{
    jobs_.push_back({std::move(work), std::move(done)});
    queued_.notify_one();
}

void BandHelpers::throwFailure()
{
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
}

void BandHelpers::runJobs()
{
    Lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
        if (jobs_.empty())
            return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        std::exception_ptr failed;
        try {
            job.work();
        } catch (...) {
            failed = std::current_exception();
        }
        lock.lock();
        if (failed && !failure_)
            failure_ = failed;
        job.done();
        jobDone_.notify_all();
    }
}

} // namespace Vemar::DataStorage
