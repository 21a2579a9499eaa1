#include "adobeiface/broker/StubBroker.h"

#include "adobeiface/ground/ExchangeTurn.h"
#include "datastorage/tiles/TileMemoryExhausted.h"
#include "platform/DescriptorReserve.h"
#include "platform/ProcessTable.h"
#include "platform/SystemMemory.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QtGlobal>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace Vemar::AdobeIFace::Stub {

void StubBroker::dispatch(int32_t code, bool& finished)
{
    // Memory that ran out (the system refused, or the tile memory could neither make nor evict a
    // block) ends the conversation as any failure does, but not silently: it is logged here, once,
    // and the process ends with its own exit code, which Tessaly sees.
    try {
        dispatchMessage(code, finished);
    } catch (const std::bad_alloc&) {
        char what[512];
        Platform::memoryRanOutText(kNoMoreMemory, what, sizeof what);
        reportMemoryRanOut(code, what);
        throw;
    } catch (const DataStorage::TileMemoryExhausted& e) {
        char what[512];
        memoryRanOutText(e, what, sizeof what);
        reportMemoryRanOut(code, what);
        throw;
    }
}

void StubBroker::memoryRanOutText(const DataStorage::TileMemoryExhausted& failure, char* out, std::size_t size) noexcept
{
    // The store's words for a block it could neither make nor evict.
    static constexpr const char* kNoBlock = "findPrey() failed";
    if (std::strcmp(failure.what(), kNoBlock) == 0)
        Platform::memoryRanOutText(kNoBlock, out, size);
    else if (size > 0)
        std::snprintf(out, size, "%s", failure.what());
}

void StubBroker::reportMemoryRanOut(int32_t code, const char* what)
{
    if (!memoryRanOut.exchange(true))
        qCritical("StubBroker: memory ran out (%s) while serving message %d; the conversation ends\n", what, int(code));
}

void StubBroker::dispatchMessage(int32_t code, bool& finished)
{
    // Until the handshake has opened the semaphores there is no conversation to hold.
    if (code != kMsgHandshake && (!master || !slave))
        fault();
    switch (code) {
    case kMsgHandshake:
        Process_Handshake(finished);
        break;
    case kMsgLoadPlugin:
        loadSteps(finished);
        break;
    case kMsgAbout:
        aboutSteps();
        finished = true;
        break;
    case kMsgDocument:
        finished = false;
        Process_HostDocumentData();
        break;
    case kMsgRunFilter:
        finished = false;
        Process_RunFilter(finished);
        writeMessage(kMsgEnd, 0, kByteMessageLength);
        master->post();
        break;
    default:
        fault();
    }
}

void StubBroker::processThreadEvents()
{
    // The exchange's thread, which holds the callbacks' conversations, runs no plug-in code: the
    // events of the threads that wait for those are served by those threads.
    if (OnExchangeThread())
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool StubBroker::hostAlive() const
{
    const Platform::ProcessWatch::State state = hostWatch.look();
    // Whichever thread sees it first (the main thread's watch, or a wait of the exchange, the
    // worker's or the exchange thread's) tells it, and only that one: the run's account of its end
    // is the same whoever noticed. One that cannot be watched was said so at the handshake; an id
    // that names no process (0 among them) was never watched, and the exchange's waits take such a
    // Tessaly for gone without a word.
    const int64_t id = hostPid.load(std::memory_order_relaxed);
    if (state == Platform::ProcessWatch::State::Gone && id >= 1 && id <= INT_MAX && !hostEndTold.exchange(true)) {
        // The text Qt's debug stream makes of its three items, formed without a stream: in a build
        // with the undefined-behaviour checker a stream's first use is checked through a pipe,
        // which a table plug-in code filled refuses.
        qCritical("StubBroker: Host process ( %lld ) is not running anymore -- exiting\n", static_cast<long long>(id));
    }
    return state == Platform::ProcessWatch::State::Running;
}

bool IsHostAlive(int64_t processId)
{
    return Platform::processState(processId) == Platform::ProcessWatch::State::Running;
}

} // namespace Vemar::AdobeIFace::Stub
