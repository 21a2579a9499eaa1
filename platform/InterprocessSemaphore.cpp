#include "platform/InterprocessSemaphore.h"

#include "platform/OwnFiles.h"
#include "platform/ProcessorCount.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/sync/named_semaphore.hpp>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <immintrin.h>

namespace bip = boost::interprocess;

namespace {

// Fewer processors than this are scarce (as for the band helpers).
constexpr int32_t ScarceProcessors = 4;

// A semaphore is created for its owner only: another user could post or take its turns.
const bip::permissions kOwnerOnly(0600);

bool interrupted(const bip::interprocess_exception& e)
{
    return e.get_native_error() == EINTR;
}

} // namespace

namespace Vemar::Platform {

struct InterprocessSemaphore::Impl
{
    std::unique_ptr<bip::named_semaphore> semaphore;
    std::string ownedName; // set only when this object created the semaphore
};

InterprocessSemaphore::InterprocessSemaphore(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{ }

InterprocessSemaphore::~InterprocessSemaphore()
{
    impl_->semaphore.reset();
    if (!impl_->ownedName.empty())
        bip::named_semaphore::remove(impl_->ownedName.c_str());
}

std::unique_ptr<InterprocessSemaphore> InterprocessSemaphore::open(const std::string& name)
{
    auto impl = std::make_unique<Impl>();
    try {
        impl->semaphore = std::make_unique<bip::named_semaphore>(bip::open_only, name.c_str());
    } catch (const bip::interprocess_exception& e) {
        throw std::runtime_error(e.what());
    }
    return std::unique_ptr<InterprocessSemaphore>(new InterprocessSemaphore(std::move(impl)));
}

std::unique_ptr<InterprocessSemaphore> InterprocessSemaphore::create(const std::string& name)
{
    auto impl = std::make_unique<Impl>();
    try {
        bip::named_semaphore::remove(name.c_str());
        impl->semaphore = std::make_unique<bip::named_semaphore>(bip::create_only, name.c_str(), 0, kOwnerOnly);
    } catch (const bip::interprocess_exception& e) {
        throw std::runtime_error(e.what());
    }
    impl->ownedName = name;
    return std::unique_ptr<InterprocessSemaphore>(new InterprocessSemaphore(std::move(impl)));
}

std::unique_ptr<InterprocessSemaphore> InterprocessSemaphore::openOrCreate(const std::string& name)
{
    auto impl = std::make_unique<Impl>();
    try {
        impl->semaphore = std::make_unique<bip::named_semaphore>(bip::open_or_create, name.c_str(), 0, kOwnerOnly);
    } catch (const bip::interprocess_exception& e) {
        throw std::runtime_error(e.what());
    }
    impl->ownedName = name;
    return std::unique_ptr<InterprocessSemaphore>(new InterprocessSemaphore(std::move(impl)));
}

bool InterprocessSemaphore::remove(const std::string& name)
{
    return bip::named_semaphore::remove(name.c_str());
}

bool InterprocessSemaphore::removeOwn(const std::string& name)
{
    // Linux keeps a named semaphore in the mappings' folder, under its name with a prefix.
    return removeOwnFile("/dev/shm", "sem." + name);
}

void InterprocessSemaphore::keepName()
{
    impl_->ownedName.clear();
}

void InterprocessSemaphore::post()
{
    impl_->semaphore->post();
}

bool InterprocessSemaphore::timedWait(int milliseconds, std::chrono::microseconds spin)
{
    const auto deadline = boost::posix_time::microsec_clock::universal_time()
        + boost::posix_time::milliseconds(milliseconds < 0 ? 0 : milliseconds);
    // The two processes answer each other within microseconds while a block moves in chunks;
    // sleeping and being woken costs more than that (much more on virtual machines), so a wait
    // first looks for the post for a moment before it sleeps.
    if (milliseconds > 0) {
        const auto spinEnd = std::chrono::steady_clock::now() + spin;
        // The other process may be waiting for this very processor to post: the system often
        // wakes a sleeper on its waker's processor, and with few processors it has no other. The
        // processor is offered between looks rather than held, which where nobody waits for it
        // costs a look no more than a system call.
        static const bool scarce = usableProcessorCount() < ScarceProcessors;
        do {
            if (impl_->semaphore->try_wait())
                return true;
            std::this_thread::yield();
            if (scarce)
                continue;
            for (int i = 0; i < 32; ++i)
                _mm_pause();
        } while (std::chrono::steady_clock::now() < spinEnd);
    }
    // A signal the process handles interrupts the system's wait, which Boost reports as an
    // exception; the deadline is absolute, so the wait simply goes on.
    for (;;) {
        try {
            return impl_->semaphore->timed_wait(deadline);
        } catch (const bip::interprocess_exception& e) {
            if (!interrupted(e))
                throw;
        }
    }
}

bool InterprocessSemaphore::wait()
{
    for (;;) {
        try {
            impl_->semaphore->wait();
            return true;
        } catch (const bip::interprocess_exception& e) {
            if (!interrupted(e))
                return false;
        }
    }
}

bool InterprocessSemaphore::tryWait()
{
    return impl_->semaphore->try_wait();
}

} // namespace Vemar::Platform
