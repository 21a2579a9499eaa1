#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

// Base of every shared image and colour object. The count starts at 0; each handle that holds the
// object adds one, and whichever thread drops the last reference destroys the object through its
// virtual destructor. Handles are intrusive (`IntrusivePtr`, exposed as each class's `ptr_t`).

namespace Vemar {

// The one lock policy: the count changes only by sequentially consistent atomic adds.
struct MultiThreadedLocks
{
    using Counter = std::atomic<int32_t>;

    static void increment(Counter& count) { count.fetch_add(1, std::memory_order_seq_cst); }
    // Returns the value before the decrement.
    static int32_t decrement(Counter& count) { return count.fetch_sub(1, std::memory_order_seq_cst); }
};

template <typename LockPolicy> class RefCounted
{
public:
    RefCounted() = default;
    // A copy is a new object: it starts unreferenced.
    RefCounted(const RefCounted&)
        : count_(0)
    { }
    RefCounted& operator=(const RefCounted&) { return *this; }
    virtual ~RefCounted() = default;

    void addRef() const { LockPolicy::increment(count_); }

    // Drops one reference; destroys the object when it was the last.
    void release() const
    {
        if (LockPolicy::decrement(count_) == 1)
            delete this;
    }

    int32_t refCount() const { return count_.load(std::memory_order_seq_cst); }

private:
    mutable typename LockPolicy::Counter count_{0};
};

// Intrusive handle. Taking an object adds a reference before the old one is released, so
// self-assignment and assignment from an alias are safe.
template <typename T> class IntrusivePtr
{
public:
    IntrusivePtr() noexcept = default;
    IntrusivePtr(std::nullptr_t) noexcept { }
    IntrusivePtr(T* object)
        : object_(object)
    {
        if (object_)
            object_->addRef();
    }
    IntrusivePtr(const IntrusivePtr& other)
        : IntrusivePtr(other.object_)
    { }
    IntrusivePtr(IntrusivePtr&& other) noexcept
        : object_(std::exchange(other.object_, nullptr))
    { }
    template <typename U>
    IntrusivePtr(const IntrusivePtr<U>& other)
        : IntrusivePtr(other.get())
    { }
    ~IntrusivePtr() { reset(); }

    IntrusivePtr& operator=(const IntrusivePtr& other)
    {
        assign(other.object_);
        return *this;
    }
    IntrusivePtr& operator=(IntrusivePtr&& other) noexcept
    {
        if (this != &other) {
            T* old = std::exchange(object_, std::exchange(other.object_, nullptr));
            if (old)
                old->release();
        }
        return *this;
    }
    IntrusivePtr& operator=(T* object)
    {
        assign(object);
        return *this;
    }

    void reset()
    {
        if (T* old = std::exchange(object_, nullptr))
            old->release();
    }

    T* get() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    T* operator->() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    friend bool operator==(const IntrusivePtr& a, const IntrusivePtr& b) { return a.object_ == b.object_; }
    friend bool operator!=(const IntrusivePtr& a, const IntrusivePtr& b) { return a.object_ != b.object_; }
    friend bool operator==(const IntrusivePtr& a, std::nullptr_t) { return a.object_ == nullptr; }
    friend bool operator!=(const IntrusivePtr& a, std::nullptr_t) { return a.object_ != nullptr; }

private:
    void assign(T* object)
    {
        if (object)
            object->addRef();
        T* old = std::exchange(object_, object);
        if (old)
            old->release();
    }

    T* object_ = nullptr;
};

} // namespace Vemar
