#pragma once

#include <chrono>
#include <memory>
#include <string>

// A named counting semaphore shared between processes (Boost.Interprocess), created for its owner
// only. The creator removes the name again; openers only close their handle.

namespace Vemar::Platform {

class InterprocessSemaphore
{
public:
    // Opens an existing semaphore; throws std::runtime_error carrying the system's text when
    // there is none.
    static std::unique_ptr<InterprocessSemaphore> open(const std::string& name);
    // Creates the semaphore with a count of 0, replacing a stale one of the same name; the name
    // is removed again when this object is destroyed.
    static std::unique_ptr<InterprocessSemaphore> create(const std::string& name);
    // Opens the semaphore, creating it with a count of 0 when there is none; the name is removed
    // again when this object is destroyed.
    static std::unique_ptr<InterprocessSemaphore> openOrCreate(const std::string& name);
    // False when there was no such name or it may not be removed.
    static bool remove(const std::string& name);
    // Removes the semaphore only when it is this user's own (removeOwnFile: never a link or another
    // user's); whether it did.
    static bool removeOwn(const std::string& name);

    ~InterprocessSemaphore();
    InterprocessSemaphore(const InterprocessSemaphore&) = delete;
    InterprocessSemaphore& operator=(const InterprocessSemaphore&) = delete;

    // Leaves the name in place when this object is destroyed: it is no longer the creator's to
    // remove (what it belonged to went, and another may hold the name now).
    void keepName();

    void post();
    // How long a wait looks for the post before it sleeps, unless told otherwise.
    static constexpr std::chrono::microseconds DefaultSpin{100};

    // Lowers the count by one, waiting until the deadline (now + milliseconds, universal time);
    // false when the deadline passed first. A wait of a positive time first looks for the post
    // for up to `spin` before it sleeps (yielding its processor between looks where the process
    // may use fewer than four).
    bool timedWait(int milliseconds, std::chrono::microseconds spin = DefaultSpin);
    bool tryWait();
    // Waits without limit; false only when the system reports a failure.
    bool wait();

private:
    struct Impl;
    explicit InterprocessSemaphore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace Vemar::Platform
