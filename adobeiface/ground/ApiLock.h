#pragma once

#include <QMutex>

// The one lock that serialises the plug-in callbacks working on the host's tables (handles,
// buffers, descriptors, ZStrings, colours, properties, ports). Any thread.
//
// It is held around table work only, never across a conversation with Tessaly: while a thread
// waits for its conversation it serves its Qt events, and plug-in code run by them may call any
// locked procedure, which would then wait for a lock its own thread holds; and the run's close
// takes this lock after the exchange (ExchangeLock). A callback that talks (TalkToTessaly) takes
// this lock, when it has table work, only before or after the talk. The lock is not recursive: a
// procedure that holds it must not call another procedure that takes it.

// QMutex hands a contended lock over inside the uninstrumented Qt library, where ThreadSanitizer
// cannot see it; in such builds the guard tells it about the hand-over itself.
#if defined(__SANITIZE_THREAD__)
#define VEMAR_API_LOCK_ANNOTATED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VEMAR_API_LOCK_ANNOTATED 1
#endif
#endif
#ifdef VEMAR_API_LOCK_ANNOTATED
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace Vemar::AdobeIFace {

QMutex& ApiMutex();

class ApiLock
{
public:
    ApiLock()
    {
        ApiMutex().lock();
#ifdef VEMAR_API_LOCK_ANNOTATED
        __tsan_acquire(&ApiMutex());
#endif
    }
    ~ApiLock()
    {
#ifdef VEMAR_API_LOCK_ANNOTATED
        __tsan_release(&ApiMutex());
#endif
        ApiMutex().unlock();
    }
    ApiLock(const ApiLock&) = delete;
    ApiLock& operator=(const ApiLock&) = delete;
};

} // namespace Vemar::AdobeIFace
