#pragma once

#include "adobeiface/ground/HostLink.h"

#include <chrono>

// A callback's conversation with Tessaly: its request, the nested requests Tessaly sends meanwhile,
// the blocks that follow and the answer. The message area holds one message at a time, and
// callbacks come from the worker and from any thread the plug-in starts, so every callback that
// talks to Tessaly does so within an ExchangeTurn held for the whole conversation: turns are taken
// one after another, process-wide, so that no conversation cuts into another. A thread that asks
// for a turn waits for the conversation under way, also while that one waits for Tessaly and
// serves its thread's events (a plug-in's timers, nested loops and dialogs, its own threads'
// timers), as long as the events it serves do not hold that thread past a bound.
//
// The bound is 2 s of the holder thread's own time, counted over the events one serving of the
// conversation's wait delivers, from the first that begins in it until the serving returns. Nested
// events (ticks of a timer in a nested loop, a modal dialog's events) begin inside the outermost
// one and do not start the count again; nor do the next outermost events of the same serving,
// which Qt does not tell from nested ones (it says when an event begins, not when it ends), and
// which are few: a serving delivers what was pending as it began, each timer once. The holder's
// own time is the time on the clock less the time the holder was ready to run while no processor
// ran it (the scheduler's own count, RunQueueClock): what is left is the work its events do and
// their waits for something else, which the machine's load does not lengthen. A slot that computes
// for a second counts a second, and so does a dialog open for a second, on an idle machine and on
// a busy one alike, so the verdict on such an event is the same at any load; the bound leaves
// twice that to a slot or a modal loop before a talk beside it is turned away. Where the holder's
// count cannot be read (a kernel without it, a descriptor table full when the thread first serves
// an event) its events are timed by the clock, which load does lengthen, and the log says so once.
//
// Why a time and not a fact: an event that waits for the very thread that asks (a timer that joins
// it, a slot whose local loop runs until that thread is done) looks from outside like one that
// computes or waits for the user. A join, a condition variable or a loop over a flag shows nothing
// to Qt or to the host, so no fact tells the two apart; an event that holds its thread past the
// bound is taken for one that may wait for the asker, which must not wait for it then: the wait
// might never end. Its talk is refused instead.
//
// A talk is answered without Tessaly (as its procedure says, one log line each) in three cases only:
// - once the plug-in's run is over (HostLink::runOver, set under ExchangeLock): the exchange is the
//   host's alone again; each procedure answers as it does after the run;
// - refused: asked on a thread whose own conversation is under way (plug-in code run by the events
//   that conversation serves while it waits), where a second conversation would cut into the first
//   and waiting for the first would never end;
// - refused: asked on another thread, or already waiting, while the events a serving of the
//   conversation under way delivers have held its thread past the bound, until that serving ends.
// A refused talk answers with its procedure's refusal code, which no answer of Tessaly's gives
// (PluginTypes.h). The cancel test differs in two ways (FilterUIHooks): once Tessaly has said
// "cancel" it answers so whenever it is asked, and one asked inside its own thread's talk answers
// what Tessaly last said.
//
// A turn is taken before ApiLock, never under it, and ApiLock is never held across the
// conversation: while a conversation waits, the events it serves may run plug-in code that calls
// locked procedures. Any thread.

namespace Vemar::AdobeIFace {

class ExchangeTurn
{
public:
    // Waits for the conversation under way, unless the events it serves hold its thread past the
    // bound (then or later). talk names the procedure in the log line of a talk answered without
    // Tessaly; it must outlive the turn.
    explicit ExchangeTurn(const char* talk);
    ~ExchangeTurn();
    ExchangeTurn(const ExchangeTurn&) = delete;
    ExchangeTurn& operator=(const ExchangeTurn&) = delete;

    // Whether the callback may talk to Tessaly: false after the plug-in's run, and for a refused
    // turn.
    bool open() const noexcept { return open_; }
    // Whether the turn was refused while the run goes on: as a second conversation on this thread,
    // or beside events of the conversation under way that held its thread past the bound. The
    // callback answers with its refusal code then.
    bool refused() const noexcept { return refused_; }
    // Whether the turn was refused as a second conversation on this thread.
    bool insideOwnTalk() const noexcept { return insideOwnTalk_; }
    // The link to talk through; only while open. Without one the exchange is gone: throws
    // DummyException, which the callback boundary keeps, as a broken exchange is kept.
    HostLink& link() const;

    // Held by a conversation's wait for Tessaly around one serving of its thread's events: from the
    // first event Qt delivers in it until the serving ends, the time the events hold the thread is
    // counted, and once it passes the bound, turns asked for on other threads are refused. Does
    // nothing on a thread that holds no open turn. The thread that holds the turn.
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
    bool refused_ = false;
    bool insideOwnTalk_ = false;
};

// How long the events the conversation under way serves have held its thread so far, counted as
// the bound above counts them (its own time, from the first event of the serving under way); zero
// while it serves none. What only the host's own code does inside a callback ends by itself; plug-in
// code run by such events may not. Any thread.
std::chrono::milliseconds TalkEventsHeld();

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
