#include "adobeiface/broker/StubBroker.h"

#include "adobeiface/memory/MemoryProcedures.h"

#include <QDebug>
#include <atomic>
#include <cstring>

namespace Vemar::AdobeIFace::Stub {
namespace {

// A zero-terminated text that must end inside its field.
bool fieldText(const char* field, int32_t fieldSize, std::string& text)
{
    const void* end = std::memchr(field, '\0', static_cast<std::size_t>(fieldSize));
    if (end == nullptr)
        return false;
    text.assign(field, static_cast<const char*>(end));
    return true;
}

} // namespace

void StubBroker::Process_Handshake(bool& finished)
{
    const MessageHeader header = readHeader();
    if (header.length != kHandshakeLength || header.request != 0)
        fault();
    // Met within a run (or an about call), it would replace the semaphores the run talks through:
    // the conversation it would start over is under way.
    if (pluginBusy())
        fault();
    const char* in = payload(kHandshakeLength);
    int32_t version = 0;
    int64_t processId = 0;
    std::memcpy(&version, in, sizeof version);
    std::memcpy(&processId, in + 8, sizeof processId);

    try {
        master = NamedSemaphore::Open(mappingName + "_master");
        slave = NamedSemaphore::Open(mappingName + "_slave");
    } catch (const std::exception& e) {
        qCritical() << "Process_Handshake error: " << e.what();
        // Without both semaphores there is no way to answer.
        master.reset();
        slave.reset();
        fault();
    }

    watchHost(processId);
    hostPid.store(processId, std::memory_order_relaxed);
    hostPidKnown.store(true, std::memory_order_release);

    char* out = writeMessage(kMsgHandshakeReply, 0, kHandshakeReplyLength);
    if (version == kProtocolVersion) {
        const int32_t status = 0;
        std::memcpy(out, &status, sizeof status);
        out[4] = '\0';
        RoundTrip();
        finished = false;
        return;
    }
    const int32_t status = 1;
    std::memcpy(out, &status, sizeof status);
    std::memset(out + 4, 0, 1024);
    std::memcpy(out + 4, kWrongProtocolText, std::strlen(kWrongProtocolText));
    // The reply stays unposted: Tessaly sees it only if it looks.
    finished = true;
    fault();
}

void StubBroker::watchHost(int64_t processId)
{
    using State = Platform::ProcessWatch::State;
    if (hostWatch.watch(processId) != State::Unwatched) {
        // Said once: a later handshake of the same run watches the same way.
        static std::atomic<bool> told{false};
        if (hostWatch.handleRefusal() != 0 && !told.exchange(true))
            qCritical("StubBroker: Host process ( %lld ) is watched by its id and start time (the system gives no "
                      "process handle: %s)\n",
                static_cast<long long>(processId), std::strerror(hostWatch.handleRefusal()));
        return;
    }
    // Nothing could tell Tessaly from a process that has its id later, so the conversation does not
    // begin (at the first handshake no plug-in code has run yet).
    qCritical("StubBroker: Host process ( %lld ) cannot be watched (%s); the conversation ends\n",
        static_cast<long long>(processId), std::strerror(hostWatch.failure()));
    fault();
}

void StubBroker::loadSteps(bool& finished)
{
    const MessageHeader header = readHeader();
    if (header.length != kLoadLength || header.request != 0)
        fault();
    // Loading again while the plug-in runs would pull the module from under it.
    if (pluginBusy())
        fault();
    const char* in = payload(kLoadLength);
    std::string entryName;
    std::string modulePath;
    if (!fieldText(in + kLoadEntryOffset, kLoadEntryField, entryName)
        || !fieldText(in + kLoadPathOffset, kLoadPathField, modulePath))
        fault();
    parametersKnown = in[kLoadKnownOffset] != 0;

    const bool found = loadPlugin(modulePath, entryName);

    char* out = writeMessage(kMsgLoadReply, 0, kLoadReplyLength);
    const int32_t answer = found ? 1 : 0;
    std::memcpy(out, &answer, sizeof answer);
    RoundTrip();
    finished = !found;
}

void StubBroker::Process_LoadPlugin(bool& finished)
{
    loadSteps(finished);
}

bool StubBroker::loadPlugin(const std::string& modulePath, const std::string& entryName)
{
    entryPoint = nullptr;
    if (!module.load(modulePath))
        return false;
    // Without its entry the module stays loaded, as every module does (PluginModule).
    entryPoint = reinterpret_cast<PluginEntryProc>(module.symbol(entryName));
    return entryPoint != nullptr;
}

void StubBroker::releaseModule()
{
    entryPoint = nullptr;
    module.release();
}

void UnloadPlugin()
{
    if (StubBroker* broker = GetBroker())
        broker->releaseModule();
    ResetPluginMemory();
}

} // namespace Vemar::AdobeIFace::Stub
