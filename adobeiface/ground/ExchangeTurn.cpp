#include "adobeiface/ground/ExchangeTurn.h"

#include "adobeiface/ground/AIException.h"

#include <QtGlobal>

#include <chrono>
#include <condition_variable>

namespace Vemar::AdobeIFace {
namespace {

// The exchange's state, under g_state; g_changed tells the threads that wait for the exchange of
// every change.
std::mutex g_state;
std::condition_variable g_changed;
// Whether a conversation, or the host under ExchangeLock, holds the exchange.
bool g_held = false;
// Whether the conversation that holds the exchange serves its thread's events meanwhile.
bool g_holderServing = false;
// Whether this thread holds an open turn, and whether it serves its events inside it.
thread_local bool t_conversing = false;
thread_local bool t_serving = false;

// How long a wait for the exchange goes on before it is logged. The conversation waited for ends
// with Tessaly's answer or with Tessaly's end, and so does the wait; the line says which were long.
constexpr std::chrono::seconds kWaitTold{10};

// Waits, under lock, until the exchange is free, or, when yieldToEvents, until its holder serves
// its thread's events.
void waitForExchange(std::unique_lock<std::mutex>& lock, const char* who, bool yieldToEvents)
{
    const auto waiting = [yieldToEvents] { return g_held && !(yieldToEvents && g_holderServing); };
    bool told = false;
    while (waiting()) {
        if (g_changed.wait_for(lock, kWaitTold) == std::cv_status::timeout && !told && waiting()) {
            qWarning("ExchangeTurn: %s has waited %lld s for the conversation with Tessaly under way\n", who,
                static_cast<long long>(kWaitTold.count()));
            told = true;
        }
    }
}

} // namespace

ExchangeTurn::ExchangeTurn()
    : link_(CurrentHostLink())
{
    if (t_conversing) {
        nested_ = true;
        return;
    }
    std::unique_lock<std::mutex> lock(g_state);
    waitForExchange(lock, "a callback", true);
    // The holder serves its thread's events, which may be waiting for this very thread (a timer
    // that joins it): waiting on would never end.
    if (g_held) {
        nested_ = true;
        return;
    }
    // No conversation holds the exchange, so neither does the host's close: the run is over or not.
    if (link_ != nullptr && link_->runOver())
        return;
    g_held = true;
    open_ = true;
    t_conversing = true;
}

ExchangeTurn::~ExchangeTurn()
{
    if (!open_)
        return;
    t_conversing = false;
    {
        const std::lock_guard<std::mutex> lock(g_state);
        g_held = false;
        g_holderServing = false;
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
    if (!serving_)
        return;
    t_serving = true;
    {
        const std::lock_guard<std::mutex> lock(g_state);
        g_holderServing = true;
    }
    g_changed.notify_all();
}

ExchangeTurn::ServingEvents::~ServingEvents()
{
    if (!serving_)
        return;
    t_serving = false;
    const std::lock_guard<std::mutex> lock(g_state);
    g_holderServing = false;
}

ExchangeLock::ExchangeLock()
{
    std::unique_lock<std::mutex> lock(g_state);
    // The close waits for the conversation under way to end, whatever it does meanwhile.
    waitForExchange(lock, "the host", false);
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
