#include "adobeiface/ground/ExchangeTurn.h"

#include "adobeiface/ground/AIException.h"
#include "platform/RunQueueClock.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

namespace Vemar::AdobeIFace {
namespace {

using Clock = std::chrono::steady_clock;

// The exchange's state, under g_state; g_changed tells the threads that wait for the exchange of
// every change.
std::mutex g_state;
std::condition_variable g_changed;
// Whether a conversation, or the host under ExchangeLock, holds the exchange.
bool g_held = false;

// The serving of events under way in the holder's wait, once an event has begun in it: when the
// first began, and the holder's clock (null without one) with its count of waits for a processor
// by then. Written by the holder's thread, read by the waiting threads.
struct Serving
{
    bool inEvents = false;
    Clock::time_point began;
    const Platform::RunQueueClock* clock = nullptr;
    std::chrono::nanoseconds queuedBefore{0};
};
Serving g_serving;

// Whether this thread holds an open turn, whether it serves its events inside it, and whether an
// event has been delivered in that serving.
thread_local bool t_conversing = false;
thread_local bool t_serving = false;
thread_local bool t_eventDelivered = false;

// How much of the holder's own time the events of one serving may take (the header says why this
// measure and this much) before the threads waiting for its conversation are turned away.
constexpr std::chrono::seconds kEventsHold{2};

// How long a wait for the exchange goes on before it is logged. The conversation waited for ends
// with Tessaly's answer or with Tessaly's end, and so does the wait; the line says which were long.
constexpr std::chrono::seconds kWaitTold{10};

// How many talks answered without Tessaly in a row are logged, one line each: a thread the plug-in
// leaves running after its run may ask without end, and the log must not grow with it. The next
// talk that reaches Tessaly says how many more there were, and starts the count again.
constexpr int kAnswersLogged = 200;
std::atomic<int> g_answersInARow{0};

void answeredWithoutTessaly(const char* talk, const char* why)
{
    const int inARow = g_answersInARow.fetch_add(1, std::memory_order_relaxed);
    if (inARow < kAnswersLogged)
        qCritical("ExchangeTurn: %s answered without Tessaly: %s\n", talk, why);
    else if (inARow == kAnswersLogged)
        qCritical("ExchangeTurn: %d talks in a row were answered without Tessaly; the next ones are not logged "
                  "until a talk reaches Tessaly\n",
            kAnswersLogged);
}

// A talk reaches Tessaly: the count of those answered without starts again, and the ones that were
// not logged one by one are counted in the log.
void talkReachesTessaly(const char* talk)
{
    const int inARow = g_answersInARow.exchange(0, std::memory_order_relaxed);
    if (inARow > kAnswersLogged)
        qCritical("ExchangeTurn: %d more talks were answered without Tessaly before %s reached it\n",
            inARow - kAnswersLogged, talk);
}

// The calling thread's clock, opened the first time the thread serves an event in its talk and
// kept while it lives; null when it cannot be read, which the log says once for the process.
const Platform::RunQueueClock* ownClock()
{
    thread_local const Platform::RunQueueClock clock;
    if (clock.openError() == 0)
        return &clock;
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        qCritical("ExchangeTurn: a thread's waits for a processor cannot be read (%s): the events its talks "
                  "with Tessaly serve are timed by the clock, which the machine's load lengthens\n",
            std::strerror(clock.openError()));
    return nullptr;
}

// Qt calls this, on the delivering thread, before it delivers an event. The first event of a
// serving starts the count of the time its events hold the thread.
bool eventBegins(void**)
{
    if (t_serving && !t_eventDelivered) {
        t_eventDelivered = true;
        const Platform::RunQueueClock* clock = ownClock();
        const std::optional<std::chrono::nanoseconds> queued
            = clock != nullptr ? clock->queued() : std::optional<std::chrono::nanoseconds>();
        {
            const std::lock_guard<std::mutex> lock(g_state);
            g_serving.inEvents = true;
            g_serving.began = Clock::now();
            g_serving.clock = queued ? clock : nullptr;
            g_serving.queuedBefore = queued.value_or(std::chrono::nanoseconds(0));
        }
        g_changed.notify_all();
    }
    // The event is delivered as always.
    return false;
}

// Registered before main, while no other thread can be delivering events: Qt's list of these
// hooks is not guarded.
[[maybe_unused]] const bool g_eventsWatched = QInternal::registerCallback(QInternal::EventNotifyCallback, &eventBegins);

// Under g_state, while the holder is in events: the holder's own time since the first began, the
// time on the clock less its waits for a processor meanwhile (all of it without its count).
Clock::duration eventsHeld(Clock::time_point now)
{
    Clock::duration held = now - g_serving.began;
    if (g_serving.clock != nullptr) {
        if (const std::optional<std::chrono::nanoseconds> queued = g_serving.clock->queued())
            held -= std::chrono::duration_cast<Clock::duration>(
                std::max(*queued - g_serving.queuedBefore, std::chrono::nanoseconds(0)));
    }
    return std::max(held, Clock::duration::zero());
}

// Waits, under lock, until the exchange is free, or, when yieldToEvents, until the events its
// holder serves have held the holder's thread longer than kEventsHold. Returns whether it was free.
bool waitForExchange(std::unique_lock<std::mutex>& lock, const char* who, bool yieldToEvents)
{
    const Clock::time_point waitStarted = Clock::now();
    bool told = false;
    while (g_held) {
        Clock::time_point until = told ? Clock::time_point::max() : waitStarted + kWaitTold;
        if (yieldToEvents && g_serving.inEvents) {
            const Clock::time_point now = Clock::now();
            const Clock::duration held = eventsHeld(now);
            if (held >= kEventsHold)
                return false;
            // The holder's own time grows no faster than the clock's: look again when it could have
            // reached the bound.
            until = std::min(until, now + (std::chrono::duration_cast<Clock::duration>(kEventsHold) - held));
        }
        if (until == Clock::time_point::max()) {
            g_changed.wait(lock);
            continue;
        }
        g_changed.wait_until(lock, until);
        if (!told && g_held && Clock::now() >= waitStarted + kWaitTold) {
            qCritical("ExchangeTurn: %s has waited %lld s for the conversation with Tessaly under way\n", who,
                static_cast<long long>(kWaitTold.count()));
            told = true;
        }
    }
    return true;
}

} // namespace

ExchangeTurn::ExchangeTurn(const char* talk)
    : link_(CurrentHostLink())
{
    if (t_conversing) {
        refused_ = true;
        insideOwnTalk_ = true;
        answeredWithoutTessaly(talk, "asked in the events its own thread's talk with Tessaly serves while it waits");
        return;
    }
    {
        std::unique_lock<std::mutex> lock(g_state);
        if (waitForExchange(lock, talk, true)) {
            // No conversation holds the exchange, so neither does the host's close: the run is over
            // or not.
            if (link_ == nullptr || !link_->runOver()) {
                g_held = true;
                open_ = true;
                t_conversing = true;
            }
        } else {
            // The events of the talk under way have held its thread past the bound, and may be
            // waiting for this very thread (a timer that joins it): waiting on might never end.
            refused_ = true;
        }
    }
    if (open_)
        talkReachesTessaly(talk);
    else
        answeredWithoutTessaly(talk,
            refused_ ? "asked while the events another thread's talk with Tessaly serves have held that thread 2 s "
                       "(its waits for a processor left out), and may be waiting for this thread"
                     : "the plug-in's run is over");
}

ExchangeTurn::~ExchangeTurn()
{
    if (!open_)
        return;
    t_conversing = false;
    {
        const std::lock_guard<std::mutex> lock(g_state);
        g_held = false;
        g_serving = Serving();
    }
    g_changed.notify_all();
}

std::chrono::milliseconds TalkEventsHeld()
{
    const std::lock_guard<std::mutex> lock(g_state);
    if (!g_held || !g_serving.inEvents)
        return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(eventsHeld(Clock::now()));
}

HostLink& ExchangeTurn::link() const
{
    if (link_ == nullptr)
        throw DummyException();
    return *link_;
}

ExchangeTurn::ServingEvents::ServingEvents()
    : serving_(t_conversing && !t_serving)
{
    if (serving_)
        t_serving = true;
}

ExchangeTurn::ServingEvents::~ServingEvents()
{
    if (!serving_)
        return;
    t_serving = false;
    if (!t_eventDelivered)
        return;
    t_eventDelivered = false;
    const std::lock_guard<std::mutex> lock(g_state);
    g_serving = Serving();
}

ExchangeLock::ExchangeLock()
{
    std::unique_lock<std::mutex> lock(g_state);
    // The close waits for the conversation under way to end, whatever it does meanwhile.
    (void)waitForExchange(lock, "the host", false);
    g_held = true;
}

ExchangeLock::~ExchangeLock()
{
    {
        const std::lock_guard<std::mutex> lock(g_state);
        g_held = false;
    }
    g_changed.notify_all();
}

} // namespace Vemar::AdobeIFace
