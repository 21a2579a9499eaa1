#pragma once

#include "adobeiface/ground/HostLink.h"

// A callback's conversation with Tessaly: its request, the nested requests Tessaly sends meanwhile,
// the blocks that follow and the answer. The message area holds one message at a time, and
// callbacks come from the worker and from any thread the plug-in starts, so every callback that
// talks to Tessaly does so within an ExchangeTurn held for the whole conversation: turns are taken
// one after another, process-wide, so that no conversation cuts into another.
//
// Once the plug-in's run is over (HostLink::runOver, set under ExchangeLock) the exchange is the
// host's alone again: a turn is then not open, and the callback answers as it does without
// Tessaly. Nor is a turn asked for on a thread whose own conversation is under way (plug-in code
// run by the events a conversation serves while it waits): a second conversation would cut into
// the first, and waiting for the first would never end. The same holds for a turn asked for on
// another thread while the conversation under way serves its thread's events: those events may
// wait for that thread (a plug-in's timer that joins it), so the turn is not waited for but refused
// as nested, there and then, and so is a turn already waiting when the serving begins.
//
// A turn is taken before ApiLock, never under it, and ApiLock is never held across the
// conversation: while a conversation waits, the events it serves may run plug-in code that calls
// locked procedures. Any thread.

namespace Vemar::AdobeIFace {

class ExchangeTurn
{
public:
    // Waits for the conversation under way, unless it serves its thread's events (then or later).
    ExchangeTurn();
    ~ExchangeTurn();
    ExchangeTurn(const ExchangeTurn&) = delete;
    ExchangeTurn& operator=(const ExchangeTurn&) = delete;

    // Whether the callback may talk to Tessaly: false after the plug-in's run, and for a turn
    // refused as nested.
    bool open() const noexcept { return open_; }
    // Whether the turn was refused as a second conversation on this thread, or while the
    // conversation under way on another thread served that thread's events: the run is not over
    // then.
    bool nested() const noexcept { return nested_; }
    // The link to talk through; only while open. Without one the exchange is gone: throws
    // DummyException, which the callback boundary keeps, as a broken exchange is kept.
    HostLink& link() const;

    // Held by a conversation's wait for Tessaly around the serving of its thread's events: turns
    // asked for meanwhile on other threads are refused as nested. Does nothing on a thread that
    // holds no open turn. The thread that holds the turn.
    class ServingEvents
    {
    public:
        ServingEvents();
        ~ServingEvents();
        ServingEvents(const ServingEvents&) = delete;
        ServingEvents& operator=(const ServingEvents&) = delete;

    private:
        bool serving_;
    };

private:
    HostLink* link_ = nullptr;
    bool open_ = false;
    bool nested_ = false;
};

// The exchange taken from every callback for a scope, whatever the run's state: the host closes
// the plug-in's run under it, once a conversation under way has ended. Taken before ApiLock.
class ExchangeLock
{
public:
    ExchangeLock();
    ~ExchangeLock();
    ExchangeLock(const ExchangeLock&) = delete;
    ExchangeLock& operator=(const ExchangeLock&) = delete;
};

} // namespace Vemar::AdobeIFace
