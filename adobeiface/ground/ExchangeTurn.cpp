#include "adobeiface/ground/ExchangeTurn.h"

#include "adobeiface/ground/AIException.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Vemar::AdobeIFace {
namespace {

// The exchange's state, under g_state; g_changed tells the threads that wait for the exchange of
// every change.
std::mutex g_state;
std::condition_variable g_changed;
// Whether a conversation, or the host under ExchangeLock, holds the exchange.
bool g_held = false;
// Whether the conversation that holds the exchange has delivered an event in its serving under way.
bool g_holderInEvent = false;
// When the holder's thread last began to deliver an event in that serving (the steady clock's
// count): stored by that thread at every event, without the lock, read by the waiting threads.
std::atomic<std::chrono::steady_clock::rep> g_holderEventBegan{0};
// Whether this thread holds an open turn, whether it serves its events inside it, and whether an
// event has been delivered in that serving.
thread_local bool t_conversing = false;
thread_local bool t_serving = false;
thread_local bool t_eventDelivered = false;

// How long an event served by the conversation under way may hold its thread (no other event begun
// there meanwhile, nested ones included) before the threads waiting for that conversation are
// turned away: a timer that ticks, or runs a short nested loop, returns or delivers its next event
// well within it; one that joins a thread, or waits for it another way, stays. Under load a tick
// can be kept from its processor for some tens of milliseconds: the bound leaves room for that.
constexpr std::chrono::milliseconds kEventHolds{250};

// How long a wait for the exchange goes on before it is logged. The conversation waited for ends
// with Tessaly's answer or with Tessaly's end, and so does the wait; the line says which were long.
constexpr std::chrono::seconds kWaitTold{10};

// How many talks answered without Tessaly in a row are logged, one line each: a thread the plug-in
// leaves running after its run may ask without end, and the log must not grow with it. A talk
// that reaches Tessaly starts the count again.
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

// Qt calls this, on the delivering thread, before it delivers an event. In a serving it notes when
// its thread last began one; the first marks the holder as inside its events, so that the threads
// waiting for it start to time it.
bool eventBegins(void**)
{
    if (t_serving) {
        g_holderEventBegan.store(std::chrono::steady_clock::now().time_since_epoch().count());
        if (!t_eventDelivered) {
            t_eventDelivered = true;
            {
                const std::lock_guard<std::mutex> lock(g_state);
                g_holderInEvent = true;
            }
            g_changed.notify_all();
        }
    }
    // The event is delivered as always.
    return false;
}

// Registered before main, while no other thread can be delivering events: Qt's list of these
// hooks is not guarded.
[[maybe_unused]] const bool g_eventsWatched = QInternal::registerCallback(QInternal::EventNotifyCallback, &eventBegins);

// Waits, under lock, until the exchange is free, or, when yieldToEvents, until an event served by
// its holder has held the holder's thread longer than kEventHolds. Returns whether it was free.
bool waitForExchange(std::unique_lock<std::mutex>& lock, const char* who, bool yieldToEvents)
{
    const auto waitStarted = std::chrono::steady_clock::now();
    bool told = false;
    while (g_held) {
        auto until = told ? std::chrono::steady_clock::time_point::max() : waitStarted + kWaitTold;
        if (yieldToEvents && g_holderInEvent) {
            const auto held
                = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(g_holderEventBegan.load()))
                + kEventHolds;
            if (std::chrono::steady_clock::now() >= held)
                return false;
            until = std::min(until, held);
        }
        if (until == std::chrono::steady_clock::time_point::max()) {
            g_changed.wait(lock);
            continue;
        }
        g_changed.wait_until(lock, until);
        if (!told && g_held && std::chrono::steady_clock::now() >= waitStarted + kWaitTold) {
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
        nested_ = true;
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
                g_answersInARow.store(0, std::memory_order_relaxed);
                return;
            }
        } else {
            // An event of the holder's has not returned for a while, and may be waiting for this very
            // thread (a timer that joins it): waiting on might never end.
            nested_ = true;
        }
    }
    answeredWithoutTessaly(talk,
        nested_ ? "asked while an event served by another thread's talk with Tessaly has held that thread a "
                  "quarter of a second without returning, and may be waiting for this thread"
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
        g_holderInEvent = false;
    }
    g_changed.notify_all();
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
    g_holderInEvent = false;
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
