/*
 * Checks the life of an intrusively counted object through its handles: the count starts at zero,
 * handles raise and lower it, and the last one to let go destroys the object. Each object adds to
 * a counter owned by the test when it is destroyed, so the counter must outlive the handles. The
 * last test does the same from several threads at once.
 */
#include "foundation/RefCounted.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Vemar::IntrusivePtr;
using Vemar::MultiThreadedLocks;
using Vemar::RefCounted;

// Counts its destructions so a test can see "destroyed exactly once".
class Tracked : public RefCounted<MultiThreadedLocks>
{
public:
    using ptr_t = IntrusivePtr<Tracked>;
    explicit Tracked(std::atomic<int>* destroyed)
        : destroyed_(destroyed)
    { }
    ~Tracked() override { destroyed_->fetch_add(1); }

private:
    std::atomic<int>* destroyed_;
};

class Derived : public Tracked
{
public:
    using Tracked::Tracked;
};

TEST(RefCountedTest, NewObjectIsUnreferenced)
{
    std::atomic<int> destroyed{0};
    Tracked* raw = new Tracked(&destroyed);
    EXPECT_EQ(raw->refCount(), 0);
    Tracked::ptr_t handle(raw);
    EXPECT_EQ(raw->refCount(), 1);
}

TEST(RefCountedTest, ResetOnNullDoesNothing)
{
    Tracked::ptr_t handle;
    handle.reset();
    EXPECT_FALSE(handle);
    EXPECT_EQ(handle, nullptr);
}

TEST(RefCountedTest, LastReferenceDestroysOnce)
{
    std::atomic<int> destroyed{0};
    Tracked::ptr_t a(new Tracked(&destroyed));
    Tracked::ptr_t b = a;
    EXPECT_EQ(a->refCount(), 2);
    a.reset();
    EXPECT_FALSE(a);
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(b->refCount(), 1);
    b.reset();
    EXPECT_EQ(destroyed.load(), 1);
    b.reset();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(RefCountedTest, AssignmentTakesNewBeforeReleasingOld)
{
    std::atomic<int> destroyed{0};
    Tracked::ptr_t a(new Tracked(&destroyed));
    // Self-assignment and assignment from an alias must not drop the last reference first.
    Tracked::ptr_t& alias = a;
    a = alias;
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(a->refCount(), 1);
    // Assigning the bare pointer works because the count lives in the object. Taking first goes 1,
    // 2, 1; releasing first would reach 0 and destroy the object about to be held.
    a = a.get();
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(a->refCount(), 1);

    Tracked::ptr_t b(new Tracked(&destroyed));
    a = b;
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->refCount(), 2);
}

TEST(RefCountedTest, MoveTransfersWithoutCounting)
{
    std::atomic<int> destroyed{0};
    Tracked::ptr_t a(new Tracked(&destroyed));
    Tracked* raw = a.get();
    Tracked::ptr_t b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    EXPECT_EQ(raw->refCount(), 1);

    Tracked::ptr_t c(new Tracked(&destroyed));
    // The object c held loses its only reference here, hence one destruction; the moved one keeps
    // its count of 1.
    c = std::move(b);
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(c.get(), raw);
    EXPECT_EQ(raw->refCount(), 1);
    c = std::move(c);
    EXPECT_EQ(c.get(), raw);
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(RefCountedTest, DerivedHandleConvertsAndDestroysThroughBase)
{
    std::atomic<int> destroyed{0};
    {
        IntrusivePtr<Derived> derived(new Derived(&destroyed));
        Tracked::ptr_t base(derived);
        EXPECT_EQ(base->refCount(), 2);
        // The base handle is now the last reference, so the Derived object is deleted through a
        // Tracked pointer, which needs the virtual destructor.
        derived.reset();
    }
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(RefCountedTest, CopyOfObjectStartsUnreferenced)
{
    std::atomic<int> destroyed{0};
    Tracked::ptr_t a(new Tracked(&destroyed));
    // The count is not copied with the object: a copied 1 would become 2 under this handle, and
    // the copy would never be destroyed.
    Tracked::ptr_t copy(new Tracked(*a));
    EXPECT_EQ(copy->refCount(), 1);
    EXPECT_EQ(a->refCount(), 1);
}

// Many threads take and drop references to one object; whichever drops the last destroys it,
// exactly once, and no count goes missing on the way.
TEST(RefCountedTest, ReferencesDroppedOnAnyThread)
{
    // More threads than a small machine has cores only adds scheduling, not interleavings.
    constexpr int threads = 4;
    constexpr int rounds = 4000;
    for (int trial = 0; trial < 5; ++trial) {
        std::atomic<int> destroyed{0};
        // The temporary handle is gone when this statement ends, leaving one reference per slot, 4
        // in all, before a thread starts.
        std::vector<Tracked::ptr_t> handles(threads, Tracked::ptr_t(new Tracked(&destroyed)));
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&handles, t] {
                // Each thread empties its own slot, so the threads share only the object's count,
                // and the last reference is dropped by a worker, not by the vector.
                Tracked::ptr_t mine = std::move(handles[size_t(t)]);
                for (int i = 0; i < rounds; ++i) {
                    Tracked::ptr_t extra = mine;
                    Tracked::ptr_t another(extra);
                }
            });
        }
        for (std::thread& w : workers)
            w.join();
        EXPECT_EQ(destroyed.load(), 1) << "trial " << trial;
    }
}

} // namespace
