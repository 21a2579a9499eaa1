#include "adobeiface/ground/ExchangeTurn.h"

#include "adobeiface/ground/AIException.h"
#include "platform/RunningClock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

namespace Vemar::AdobeIFace {
namespace {

using Clock = std::chrono::steady_clock;

// One conversation asked for, on the asking thread's stack until it is done.
struct Asked
{
    Asked(const char* name, const Conversation& what)
        : talk(name)
        , conversation(&what)
    { }

    const char* talk;
    const Conversation* conversation;
    // The link of a round trip its asking thread began and handed over, which the exchange's thread
    // ends on it.
    HostLink* link = nullptr;
    // Written by the exchange's thread under Exchange::state.
    bool done = false;
    bool reached = false;
    std::exception_ptr fault;
};

// The exchange's state. Made once and never destroyed: the exchange's thread waits on it until the
// process ends, also while the process's static objects are destroyed.
struct Exchange
{
    std::mutex state;
    // Told of every change: a conversation asked or done, the host's lock taken or let go.
    std::condition_variable changed;
    // Asked and not yet begun, in order.
    std::deque<Asked*> asked;
    // Whether a conversation is under way (on the exchange's thread, or a round trip begun by its
    // asking thread), and whether the host holds the exchange (ExchangeLock).
    bool talking = false;
    bool hostHolds = false;
    // Hosts waiting in ExchangeLock for the conversation under way to end.
    int hostsWaiting = 0;
    // The rest of a round trip its asking thread began and handed over: the exchange's thread takes
    // it before any talk asked, and `talking` stays set through the hand-over.
    Asked* handedOver = nullptr;
    // When each serving of events in a wait for a conversation under way began, in the time the
    // process could run.
    std::multiset<Platform::RunningClock::time_point> servings;
};

Exchange& exchange()
{
    static Exchange* const made = new Exchange;
    return *made;
}

thread_local bool t_exchangeThread = false;

// How long a wait for a conversation goes on before it is logged. The conversations waited for end
// with Tessaly's answers or with Tessaly's end, and so does the wait; the line says which were long.
constexpr std::chrono::seconds kWaitTold{10};

// How many talks answered without Tessaly in a row are logged, one line each: a thread the plug-in
// leaves running after its run may ask without end, and the log must not grow with it. The next
// talk that reaches Tessaly says how many more there were, and starts the count again.
constexpr int kAnswersLogged = 200;
std::atomic<int> g_answersInARow{0};

void answeredWithoutTessaly(const char* talk)
{
    const int inARow = g_answersInARow.fetch_add(1, std::memory_order_relaxed);
    if (inARow < kAnswersLogged)
        qCritical("ExchangeTurn: %s answered without Tessaly: the plug-in's run is over\n", talk);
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

// One conversation, on the exchange's thread, through link when open. Nothing here logs: the
// asking thread does, and this thread touches nothing of Qt's.
void hold(Asked& asked, HostLink* link, bool open)
{
    Exchange& x = exchange();
    if (open) {
        try {
            if (link == nullptr)
                throw DummyException();
            (*asked.conversation)(*link);
        } catch (...) {
            asked.fault = std::current_exception();
        }
    }
    {
        const std::lock_guard<std::mutex> lock(x.state);
        // A talk answered without Tessaly held nothing.
        if (open)
            x.talking = false;
        asked.reached = open;
        asked.done = true;
    }
    x.changed.notify_all();
}

[[noreturn]] void exchangeThread()
{
    t_exchangeThread = true;
    Exchange& x = exchange();
    for (;;) {
        Asked* next = nullptr;
        HostLink* link = nullptr;
        bool open = false;
        {
            std::unique_lock<std::mutex> lock(x.state);
            x.changed.wait(
                lock, [&] { return x.handedOver != nullptr || (!x.asked.empty() && !x.hostHolds && !x.talking); });
            if (x.handedOver != nullptr) {
                // Its asking thread holds the exchange for it: the run's close waits for its end.
                next = x.handedOver;
                x.handedOver = nullptr;
                link = next->link;
                open = true;
            } else {
                next = x.asked.front();
                x.asked.pop_front();
                // The run is over, or its close has not begun: it is closed under ExchangeLock,
                // which waits for the conversation begun here.
                link = CurrentHostLink();
                open = link == nullptr || !link->runOver();
                x.talking = open;
            }
        }
        hold(*next, link, open);
    }
}

// One serving of the calling thread's events, counted in TalkEventsHeld while it lasts.
class Serving
{
public:
    Serving()
    {
        const Platform::RunningClock::time_point began = Platform::RunningClock::now();
        const std::lock_guard<std::mutex> lock(exchange().state);
        began_ = exchange().servings.insert(began);
    }
    ~Serving()
    {
        const std::lock_guard<std::mutex> lock(exchange().state);
        exchange().servings.erase(began_);
    }
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;

private:
    std::multiset<Platform::RunningClock::time_point>::iterator began_;
};

// Waits until asked, asked at began, is done, serving the thread's events a slice after began and
// then between the slices.
void waitFor(const Asked& asked, Clock::time_point began)
{
    Exchange& x = exchange();
    bool told = false;
    Clock::time_point serveAt = began + kExchangeSlice;
    std::unique_lock<std::mutex> lock(x.state);
    while (!x.changed.wait_until(lock, serveAt, [&] { return asked.done; })) {
        lock.unlock();
        if (!told && Clock::now() - began >= kWaitTold) {
            qCritical("ExchangeTurn: %s has waited %lld s for its conversation with Tessaly\n", asked.talk,
                static_cast<long long>(kWaitTold.count()));
            told = true;
        }
        {
            const Serving serving;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        serveAt = Clock::now() + kExchangeSlice;
        lock.lock();
    }
}

// What a talk's asking thread does once asked is done: logs, throws what it threw, and says whether
// it reached Tessaly.
bool concluded(const Asked& asked)
{
    if (asked.reached)
        talkReachesTessaly(asked.talk);
    else
        answeredWithoutTessaly(asked.talk);
    if (asked.fault)
        std::rethrow_exception(asked.fault);
    return asked.reached;
}

// The exchange taken by a talk's asking thread for a round trip of its own, when it is free: no
// conversation under way or asked, the host not holding it, the run not over. It is marked
// `talking` as the exchange's thread marks a conversation it begins, and let go when the round trip
// ends on the asking thread, or when the exchange's thread has ended the rest handed to it.
class Claim
{
public:
    Claim()
    {
        Exchange& x = exchange();
        const std::lock_guard<std::mutex> lock(x.state);
        HostLink* const link = CurrentHostLink();
        if (x.asked.empty() && !x.talking && !x.hostHolds && link != nullptr && !link->runOver()) {
            x.talking = true;
            link_ = link;
        }
    }
    ~Claim()
    {
        if (link_ == nullptr)
            return;
        Exchange& x = exchange();
        bool awaited = false;
        {
            const std::lock_guard<std::mutex> lock(x.state);
            x.talking = false;
            // Only a conversation asked meanwhile (for the exchange's thread) and a host waiting
            // for its lock wait for the exchange to be let go. A talk wakes nobody else: the
            // exchange's thread, woken for nothing, took the asking thread's processor and then
            // the lock it asks for next, a sleep and a wake-up on every talk.
            awaited = !x.asked.empty() || x.hostsWaiting > 0;
        }
        if (awaited)
            x.changed.notify_all();
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    // The link, or null where the exchange was not free.
    HostLink* link() const { return link_; }

    // Hands rest, the round trip's rest, to the exchange's thread, which holds the exchange on.
    void handOver(Asked& rest)
    {
        Exchange& x = exchange();
        {
            const std::lock_guard<std::mutex> lock(x.state);
            rest.link = link_;
            x.handedOver = &rest;
        }
        link_ = nullptr;
        x.changed.notify_all();
    }

private:
    HostLink* link_ = nullptr;
};

} // namespace

void StartExchangeThread()
{
    static std::once_flag started;
    // A thread that cannot start throws, and the next call tries again.
    std::call_once(started, [] { std::thread(exchangeThread).detach(); });
}

bool OnExchangeThread() noexcept
{
    return t_exchangeThread;
}

bool TalkToTessaly(const char* talk, const Conversation& conversation)
{
    StartExchangeThread();
    Exchange& x = exchange();
    Asked asked(talk, conversation);
    {
        const std::lock_guard<std::mutex> lock(x.state);
        x.asked.push_back(&asked);
    }
    x.changed.notify_all();
    waitFor(asked, Clock::now());
    return concluded(asked);
}

bool TalkToTessaly(const char* talk, const Conversation& request, const Conversation& answer)
{
    StartExchangeThread();
    const Clock::time_point began = Clock::now();
    Claim claim;
    HostLink* const link = claim.link();
    if (link == nullptr)
        return TalkToTessaly(talk, [&](HostLink& l) {
            request(l);
            l.roundTripNested();
            answer(l);
        });
    bool messageCame = false;
    // Made before the turn is handed over, so that nothing that may throw lies between that and
    // the hand-over.
    const Conversation rest = [&](HostLink& l) {
        l.endRoundTrip(messageCame);
        answer(l);
    };
    Asked asked(talk, rest);
    try {
        request(*link);
        messageCame = link->beginRoundTrip();
        if (messageCame && !link->tessalyAsks()) {
            link->endRoundTrip(true);
            answer(*link);
            talkReachesTessaly(talk);
            return true;
        }
    } catch (...) {
        talkReachesTessaly(talk);
        throw;
    }
    // Tessaly asks first, or has not answered within the slice: its requests and the wait go on
    // on the exchange's thread, and this thread serves its events meanwhile.
    claim.handOver(asked);
    waitFor(asked, began);
    return concluded(asked);
}

std::chrono::milliseconds TalkEventsHeld()
{
    Exchange& x = exchange();
    const std::lock_guard<std::mutex> lock(x.state);
    if (x.servings.empty())
        return std::chrono::milliseconds(0);
    // A stop of the process is no time plug-in code held the call.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Platform::RunningClock::now() - *x.servings.begin());
}

ExchangeLock::ExchangeLock()
{
    Exchange& x = exchange();
    std::unique_lock<std::mutex> lock(x.state);
    // The close waits for the conversation under way, which waits for Tessaly's answers only.
    ++x.hostsWaiting;
    if (!x.changed.wait_for(lock, kWaitTold, [&] { return !x.talking; })) {
        lock.unlock();
        qCritical("ExchangeTurn: the host has waited %lld s for the conversation with Tessaly under way\n",
            static_cast<long long>(kWaitTold.count()));
        lock.lock();
        x.changed.wait(lock, [&] { return !x.talking; });
    }
    --x.hostsWaiting;
    x.hostHolds = true;
}

ExchangeLock::~ExchangeLock()
{
    {
        const std::lock_guard<std::mutex> lock(exchange().state);
        exchange().hostHolds = false;
    }
    exchange().changed.notify_all();
}

} // namespace Vemar::AdobeIFace
