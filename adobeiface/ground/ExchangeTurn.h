#pragma once

#include "adobeiface/ground/HostLink.h"

// A callback's conversation with Tessaly: its request, the nested requests Tessaly sends meanwhile,
// the blocks that follow and the answer. The message area holds one message at a time, and
// callbacks come from the worker and from any thread the plug-in starts, so every callback that
// talks to Tessaly does so within an ExchangeTurn held for the whole conversation: turns are taken
// one after another, process-wide, so that no conversation cuts into another. A thread that asks
// for a turn waits for the conversation under way, also while that one waits for Tessaly and
// serves its thread's events (a plug-in's timers, nested loops, its own threads' timers), as long
// as the event it serves returns or delivers the next within a quarter of a second.
//
// A talk is answered without Tessaly (as its procedure says, one log line each) in three cases only:
// - once the plug-in's run is over (HostLink::runOver, set under ExchangeLock): the exchange is the
//   host's alone again;
// - asked on a thread whose own conversation is under way (plug-in code run by the events that
//   conversation serves while it waits): a second conversation would cut into the first, and
//   waiting for the first would never end;
// - asked on another thread, or already waiting, once an event served by the conversation under
//   way has held its thread a quarter of a second without another event beginning there (nested
//   ones included), until that serving ends: the event may wait for that very thread (a plug-in's
//   timer that joins it, or that starts a thread that talks and joins it), which then must not
//   wait for the conversation. An event that returns in time (a timer that counts, one that runs
//   a short nested loop) refuses nobody; one that blocks for another reason is taken for one that
//   waits.
//
// A turn is taken before ApiLock, never under it, and ApiLock is never held across the
// conversation: while a conversation waits, the events it serves may run plug-in code that calls
// locked procedures. Any thread.

namespace Vemar::AdobeIFace {

class ExchangeTurn
{
public:
    // Waits for the conversation under way, unless an event it serves holds its thread past the
    // bound (then or later). talk names the procedure in the log line of a talk answered without
    // Tessaly; it must outlive the turn.
    explicit ExchangeTurn(const char* talk);
    ~ExchangeTurn();
    ExchangeTurn(const ExchangeTurn&) = delete;
    ExchangeTurn& operator=(const ExchangeTurn&) = delete;

    // Whether the callback may talk to Tessaly: false after the plug-in's run, and for a turn
    // refused as nested.
    bool open() const noexcept { return open_; }
    // Whether the turn was refused as a second conversation on this thread, or while an event
    // served by the conversation under way on another thread held it past the bound: the run is
    // not over then.
    bool nested() const noexcept { return nested_; }
    // The link to talk through; only while open. Without one the exchange is gone: throws
    // DummyException, which the callback boundary keeps, as a broken exchange is kept.
    HostLink& link() const;

    // Held by a conversation's wait for Tessaly around the serving of its thread's events: once
    // an event Qt delivers in it has held the thread a quarter of a second with no other event
    // begun, and until the serving ends, turns asked for on other threads are refused as nested. A
    // serving whose events return in time refuses nobody. Does nothing on a thread that holds no
    // open turn. The thread that holds the turn.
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
