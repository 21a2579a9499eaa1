#pragma once

#include "adobeiface/ground/HostLink.h"

// A callback's conversation with Tessaly: its request, the nested requests Tessaly sends meanwhile,
// the blocks that follow and the answer. The message area holds one message at a time, and
// callbacks come from the worker and from any thread the plug-in starts, so every callback that
// talks to Tessaly does so within an ExchangeTurn held for the whole conversation: turns are taken
// one after another, process-wide, so that no conversation cuts into another. A thread that asks
// for a turn waits for the conversation under way, also while that one waits for Tessaly and
// serves its thread's events, as long as no event runs.
//
// A talk is answered without Tessaly (as its procedure says, one log line each) in three cases only:
// - once the plug-in's run is over (HostLink::runOver, set under ExchangeLock): the exchange is the
//   host's alone again;
// - asked on a thread whose own conversation is under way (plug-in code run by the events that
//   conversation serves while it waits): a second conversation would cut into the first, and
//   waiting for the first would never end;
// - asked on another thread while an event served by the conversation under way runs (from the
//   first event Qt delivers in a serving until the serving ends), or already waiting when one
//   begins: the event may wait for that very thread (a plug-in's timer that joins it), which
//   then must not wait for the conversation.
//
// A turn is taken before ApiLock, never under it, and ApiLock is never held across the
// conversation: while a conversation waits, the events it serves may run plug-in code that calls
// locked procedures. Any thread.

namespace Vemar::AdobeIFace {

class ExchangeTurn
{
public:
    // Waits for the conversation under way, unless an event it serves runs (then or later). talk
    // names the procedure in the log line of a talk answered without Tessaly; it must outlive the
    // turn.
    explicit ExchangeTurn(const char* talk);
    ~ExchangeTurn();
    ExchangeTurn(const ExchangeTurn&) = delete;
    ExchangeTurn& operator=(const ExchangeTurn&) = delete;

    // Whether the callback may talk to Tessaly: false after the plug-in's run, and for a turn
    // refused as nested.
    bool open() const noexcept { return open_; }
    // Whether the turn was refused as a second conversation on this thread, or while an event
    // served by the conversation under way on another thread ran: the run is not over then.
    bool nested() const noexcept { return nested_; }
    // The link to talk through; only while open. Without one the exchange is gone: throws
    // DummyException, which the callback boundary keeps, as a broken exchange is kept.
    HostLink& link() const;

    // Held by a conversation's wait for Tessaly around the serving of its thread's events: once
    // Qt delivers an event in it, and until it ends, turns asked for on other threads are refused
    // as nested. A serving that delivers nothing refuses nobody. Does nothing on a thread that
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
