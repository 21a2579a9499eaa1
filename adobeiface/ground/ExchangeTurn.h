#pragma once

#include "adobeiface/ground/HostLink.h"

#include <chrono>
#include <functional>

// A callback's conversation with Tessaly: its request, the nested requests Tessaly sends meanwhile,
// the blocks that follow and the answer. The message area holds one message at a time, and
// callbacks that talk come from the worker and from any thread the plug-in starts. A callback hands
// its conversation to the exchange's own thread (TalkToTessaly), which holds the conversations one
// after another, process-wide, each whole, in the order they were asked, and serves the nested
// requests Tessaly sends within one as the worker serves those of its own round trips. The asking
// thread waits for its conversation's end and meanwhile serves its own events (a plug-in's timers,
// nested loops and dialogs on the worker, a QThread's own timers) after a first slice of 50 ms.
// Plug-in code run by them may compute, wait for another thread of the plug-in's, be stopped with
// the process, or ask a talk itself: the conversations asked meanwhile go on all the same, since
// the exchange's thread runs no plug-in code and serves no events. So no talk is refused while the
// run goes on, and none waits for anything but the conversations asked before it and Tessaly's
// answers: what a talk answers, and in which order the talks reach Tessaly, no time decides.
//
// A talk of one round trip (a progress report, a cancel test) may save the hand-over: when the
// exchange is free, its asking thread takes it as the exchange's thread would, writes the request
// and waits for Tessaly's message itself through that first slice, in which it would serve no
// events anyway. An answer ends the talk there; a request of Tessaly's, or a slice that passes,
// hands the rest of the round trip to the exchange's thread, which holds the exchange on through
// it, and the asking thread waits as any does.
//
// Two things here are decided by a time, besides when a long wait is logged. The slice
// (kExchangeSlice) decides which thread ends a round trip and when a waiting thread first serves
// its events: never what the talk answers. And how long one serving of events has lasted
// (TalkEventsHeld, in the time the process could run) is one of the two counts by which the run's
// close ends the process rather than wait for plug-in code that may never return (the broker's
// RunCloseHeldByPluginCode).
//
// A conversation is answered without Tessaly (as its procedure says, one log line each) only once
// the plug-in's run is over (HostLink::runOver, set under ExchangeLock): the exchange is the host's
// alone again.
//
// No callback asks for a conversation under ApiLock, which the run's close takes after
// ExchangeLock, and ApiLock is never held across one: the events its thread serves while it waits
// may run plug-in code that calls locked procedures. Any thread but the exchange's own.

namespace Vemar::AdobeIFace {

// How long a wait for Tessaly's message goes on before the waiting thread serves its events, and
// then between servings: the round trip's first wait (MessageCenter, HostLink::beginRoundTrip) and
// a talk's asking thread. Most answers come within it.
inline constexpr std::chrono::milliseconds kExchangeSlice{50};

// What a callback says to Tessaly and takes from its answers, through the link; it runs on the
// exchange's thread, so it touches only the link and what its callback keeps for it, and never
// plug-in code.
using Conversation = std::function<void(HostLink&)>;

// Has conversation run on the exchange's thread after those asked before it, and waits for its
// end, serving the calling thread's events after a first slice and then every slice.
// Returns whether it reached Tessaly: false, without running it, once the plug-in's run is over.
// What it threw is thrown here; without a link the exchange is gone, and it throws DummyException,
// which the callback boundary keeps as it keeps a broken exchange. talk names the procedure in
// the log.
bool TalkToTessaly(const char* talk, const Conversation& conversation);

// A talk of one round trip: request writes the request into the area, Tessaly's nested requests are
// served until its answer, and answer reads it; all as the conversation made of the three would,
// and answer touches only the link and what its callback keeps for it too. Where the exchange is
// free the round trip begins on the calling thread, and ends there if Tessaly answers within the
// first slice.
bool TalkToTessaly(const char* talk, const Conversation& request, const Conversation& answer);

// Starts the exchange's thread if it has not started (TalkToTessaly does too): the broker starts it
// when it is made, before any plug-in code runs. Throws std::system_error when it cannot.
void StartExchangeThread();

// Whether the calling thread is the exchange's, which serves no events.
bool OnExchangeThread() noexcept;

// How long plug-in code has held a call: the longest that one serving of events by a thread
// waiting for its conversation has lasted so far (a timer that never returns lasts for ever), in
// the time the process could run (Platform::RunningClock: a stop of the process counts one look's
// cap at most); zero while none serves events. The run's close waits for calls under way, and
// what only the host's own code does in one ends by itself; plug-in code run by such events may
// not. Any thread.
std::chrono::milliseconds TalkEventsHeld();

// The exchange taken from every callback for a scope, whatever the run's state: the host closes
// the plug-in's run under it, once the conversation under way has ended. Conversations asked
// meanwhile wait. Taken before ApiLock.
class ExchangeLock
{
public:
    ExchangeLock();
    ~ExchangeLock();
    ExchangeLock(const ExchangeLock&) = delete;
    ExchangeLock& operator=(const ExchangeLock&) = delete;
};

} // namespace Vemar::AdobeIFace
