#include "platform/DynamicModule.h"
#include "platform/InterprocessSemaphore.h"
#include "platform/ProcessTable.h"
#include "platform/SharedMemoryRegion.h"
#include "support/HeldMappings.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

using namespace Vemar::Platform;

namespace {

std::string uniqueName(const char* what)
{
    static int counter = 0;
    return std::string("vemar_platform_") + what + "_" + std::to_string(currentProcessId()) + "_"
        + std::to_string(counter++);
}

TEST(SharedMemoryRegionTest, OpenSeesWhatTheCreatorWroteAndItsRealSize)
{
    const std::string name = uniqueName("map");
    auto created = SharedMemoryRegion::create(name, 5000, "create", "map");
    ASSERT_EQ(created->size(), 5000u);
    std::memcpy(created->address(), "hello", 6);
    auto opened = SharedMemoryRegion::open(name, "open", "map");
    EXPECT_EQ(opened->size(), 5000u);
    EXPECT_STREQ(static_cast<const char*>(opened->address()), "hello");
    SharedMemoryRegion::remove(name);
}

TEST(SharedMemoryRegionTest, MissingMappingThrowsTheGivenText)
{
    try {
        SharedMemoryRegion::open(uniqueName("missing"), "Error opening file mapping object", "map");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error opening file mapping object");
    }
}

bool named(const std::string& name)
{
    struct stat info;
    return ::lstat(("/dev/shm/" + name).c_str(), &info) == 0;
}

// A held mapping has its name for its whole life: no removal takes it, no second creator replaces
// it, and the peer that opens it sees what the holder wrote. A child forked from the holder shares
// the lock, but the name is not its to remove; the holder removes it while still holding it.
TEST(SharedMemoryRegionTest, AHeldNameIsNeitherRemovedNorReplaced)
{
    const std::string name = uniqueName("held");
    auto held = SharedMemoryRegion::createHeld(name, 5000, "create", "map");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->size(), 5000u);
    EXPECT_TRUE(held->holdsName());
    EXPECT_FALSE(Vemar::Testing::mappingLockFree(name));
    EXPECT_EQ(SharedMemoryRegion::createHeld(name, 5000, "create", "map"), nullptr);
    bool ran = false;
    EXPECT_EQ(SharedMemoryRegion::removeIfUnheld(name, [&] { ran = true; }), SharedMemoryRegion::Unheld::Kept);
    EXPECT_FALSE(ran);
    std::memcpy(held->address(), "mine", 5);
    EXPECT_STREQ(static_cast<const char*>(SharedMemoryRegion::open(name, "open", "map")->address()), "mine");
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(held->holdsName() || held->removeHeldName() ? 1 : 0);
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the forked child took the name";
    EXPECT_TRUE(named(name));
    EXPECT_TRUE(held->removeHeldName());
    EXPECT_FALSE(named(name));
    EXPECT_FALSE(held->holdsName());
}

// What a removal finds at a name, and what it does: it takes only this user's own mapping that
// nobody holds, and while what belongs to the name goes (alongside) the name is there and held,
// by the removal itself when no mapping had it, so that no holder can make it meanwhile.
enum class AtName
{
    Nothing,
    Unheld,
    Held,
    Link,
    OthersMapping, // the superuser makes it
};

struct RemovalCase
{
    const char* what;
    AtName at;
    SharedMemoryRegion::Unheld outcome;
};

const RemovalCase kRemovalCases[] = {
    {"nothing", AtName::Nothing, SharedMemoryRegion::Unheld::Vacant},
    {"a mapping nobody holds", AtName::Unheld, SharedMemoryRegion::Unheld::Removed},
    {"a held mapping", AtName::Held, SharedMemoryRegion::Unheld::Kept},
    {"a link", AtName::Link, SharedMemoryRegion::Unheld::Kept},
    {"another user's mapping", AtName::OthersMapping, SharedMemoryRegion::Unheld::Kept},
};

TEST(SharedMemoryRegionTest, ARemovalTakesOnlyWhatNobodyHoldsAndHoldsTheNameMeanwhile)
{
    for (const RemovalCase& c : kRemovalCases) {
        SCOPED_TRACE(c.what);
        if (c.at == AtName::OthersMapping && ::geteuid() != 0)
            continue; // only the superuser can make another user's mapping
        const std::string name = uniqueName("removal");
        std::unique_ptr<SharedMemoryRegion> held;
        if (c.at == AtName::Unheld || c.at == AtName::OthersMapping)
            SharedMemoryRegion::create(name, 4096, "create", "map");
        if (c.at == AtName::OthersMapping) {
            ASSERT_EQ(::chown(("/dev/shm/" + name).c_str(), 65534, 65534), 0);
        }
        if (c.at == AtName::Held)
            held = SharedMemoryRegion::createHeld(name, 4096, "create", "map");
        if (c.at == AtName::Link) {
            ASSERT_EQ(::symlink("/dev/null", ("/dev/shm/" + name).c_str()), 0);
        }
        int ran = 0;
        bool heldMeanwhile = false;
        const auto alongside = [&] {
            ++ran;
            heldMeanwhile = named(name) && !Vemar::Testing::mappingLockFree(name)
                && SharedMemoryRegion::createHeld(name, 4096, "create", "map") == nullptr;
        };
        EXPECT_EQ(SharedMemoryRegion::removeIfUnheld(name, alongside), c.outcome);
        const bool taken = c.outcome != SharedMemoryRegion::Unheld::Kept;
        EXPECT_EQ(ran, taken ? 1 : 0);
        if (taken) {
            EXPECT_TRUE(heldMeanwhile);
        }
        EXPECT_EQ(named(name), c.at != AtName::Nothing && c.at != AtName::Unheld);
        held.reset();
        ::unlink(("/dev/shm/" + name).c_str());
    }
}

TEST(InterprocessSemaphoreTest, PostAndTimedWait)
{
    const std::string name = uniqueName("sem");
    auto created = InterprocessSemaphore::create(name);
    auto opened = InterprocessSemaphore::open(name);
    EXPECT_FALSE(opened->tryWait());
    EXPECT_FALSE(opened->timedWait(1));
    created->post();
    created->post();
    EXPECT_TRUE(opened->timedWait(1000));
    EXPECT_TRUE(opened->tryWait());
    EXPECT_FALSE(opened->tryWait());
    std::thread poster([&] { created->post(); });
    EXPECT_TRUE(opened->timedWait(20000));
    poster.join();
}

// A signal with a handler of the process's own interrupts the system's wait; the wait goes on.
TEST(InterprocessSemaphoreTest, HandledSignalsDoNotEndAWait)
{
    struct sigaction action = {};
    action.sa_handler = [](int) { };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: the wait sees EINTR
    struct sigaction old = {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
    const std::string name = uniqueName("signalled");
    auto created = InterprocessSemaphore::create(name);
    auto opened = InterprocessSemaphore::open(name);
    for (const bool timed : {true, false}) {
        std::atomic<bool> waiting{false};
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            waiting = true;
            EXPECT_NO_THROW(EXPECT_TRUE(timed ? opened->timedWait(60000) : opened->wait()));
            done = true;
        });
        while (!waiting)
            std::this_thread::yield();
        // Signals until the waiter has surely slept in the system's wait through some of them.
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ::pthread_kill(waiter.native_handle(), SIGUSR1);
        }
        EXPECT_FALSE(done);
        created->post();
        waiter.join();
        EXPECT_TRUE(done);
    }
    ::sigaction(SIGUSR1, &old, nullptr);
}

TEST(InterprocessSemaphoreTest, OpeningAMissingSemaphoreThrows)
{
    EXPECT_THROW(InterprocessSemaphore::open(uniqueName("missing")), std::exception);
}

TEST(InterprocessSemaphoreTest, TheCreatorRemovesTheName)
{
    const std::string name = uniqueName("owned");
    InterprocessSemaphore::create(name);
    EXPECT_THROW(InterprocessSemaphore::open(name), std::exception);
}

TEST(DynamicModuleTest, LoadAndFind)
{
    ModuleHandle module = loadModule("libm.so.6");
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(moduleLoadBegun());
    EXPECT_EQ(loadModule("libm.so.6"), module);
    EXPECT_NE(findModuleSymbol(module, "cos"), nullptr);
    EXPECT_EQ(findModuleSymbol(module, "no_such_symbol_here"), nullptr);
    EXPECT_EQ(loadModule(""), nullptr);
    EXPECT_EQ(findModuleSymbol(nullptr, "cos"), nullptr);
}

// A failure's reason is handed out and nothing stays pending with the thread: a pending reason
// lives in memory that is freed only late in the thread's end, where a leak check at process exit
// can catch it.
TEST(DynamicModuleTest, FailuresLeaveNoReasonPending)
{
    std::string error;
    EXPECT_EQ(loadModule("/nonexistent/module.so", &error), nullptr);
    EXPECT_NE(error.find("/nonexistent/module.so"), std::string::npos) << error;
    EXPECT_EQ(::dlerror(), nullptr);

    ModuleHandle module = loadModule("libm.so.6");
    ASSERT_NE(module, nullptr);
    error.clear();
    EXPECT_EQ(findModuleSymbol(module, "no_such_symbol_here", &error), nullptr);
    EXPECT_NE(error.find("no_such_symbol_here"), std::string::npos) << error;
    EXPECT_EQ(::dlerror(), nullptr);
    EXPECT_EQ(findModuleSymbol(module, "no_such_symbol_either"), nullptr);
    EXPECT_EQ(::dlerror(), nullptr);
}

} // namespace
