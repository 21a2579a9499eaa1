#include "adobeiface/broker/StubBroker.h"

#include "adobeiface/interface/AboutRecord.h"
#include "adobeiface/memory/MemoryProcedures.h"
#include "adobeiface/suites/BasicSuite.h"
#include "datastorage/kernels/FloatingPointState.h"
#include "platform/DynamicModule.h"
#include "platform/ProcessTable.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <climits>
#include <cstring>

namespace Vemar::AdobeIFace::Stub {
namespace {

std::atomic<StubBroker*> g_broker{nullptr};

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

class StubBroker::PluginCall
{
public:
    explicit PluginCall(StubBroker& broker)
        : broker_(broker)
    {
        broker_.pluginBusy_ = true;
    }
    ~PluginCall() { broker_.pluginBusy_ = false; }
    PluginCall(const PluginCall&) = delete;
    PluginCall& operator=(const PluginCall&) = delete;

private:
    StubBroker& broker_;
};

StubBroker::StubBroker(const std::string& name, uintptr_t window)
    : clock(std::make_unique<QElapsedTimer>())
    , parentWindow(window)
{
    clock->start();
    mapping = SharedMemory::Open(name);
    mappingName = name;
    view = mapping->view();
    capacity = static_cast<int32_t>(std::min<std::size_t>(mapping->size(), INT32_MAX));
}

StubBroker::~StubBroker()
{
    clock.reset();
    mapping.reset();
    slave.reset();
    master.reset();
    // The pyramids go last, mask first, as members declared before everything else.
}

int32_t StubBroker::elapsedMs() const
{
    return clock ? static_cast<int32_t>(clock->elapsed()) : 0;
}

void StubBroker::processThreadEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool StubBroker::hostAlive() const
{
    return IsHostAlive(hostProcessId());
}

void StubBroker::dispatch(int32_t code, bool& finished)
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

void StubBroker::Process_Handshake(bool& finished)
{
    const MessageHeader header = readHeader();
    if (header.length != kHandshakeLength || header.request != 0)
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

void StubBroker::loadSteps(bool& finished)
{
    const MessageHeader header = readHeader();
    if (header.length != kLoadLength || header.request != 0)
        fault();
    // Loading again while the plug-in runs would pull the module from under it.
    if (pluginBusy_)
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
    module = Platform::loadModule(modulePath);
    entryPoint = nullptr;
    if (module == nullptr)
        return false;
    entryPoint = reinterpret_cast<PluginEntryProc>(Platform::findModuleSymbol(module, entryName));
    return entryPoint != nullptr;
}

void StubBroker::unloadModule()
{
    entryPoint = nullptr;
    if (module != nullptr) {
        Platform::unloadModule(module);
        module = nullptr;
    }
}

void StubBroker::callPlugin(int16_t selector, void* parameterBlock, int16_t* result)
{
    PluginCall call(*this);
    // The plug-in may leave the floating-point state changed; the kernels need the default.
    DataStorage::DefaultFloatingPointGuard floatingPoint;
    intptr_t data = 0;
    entryPoint(selector, parameterBlock, &data, result);
}

bool StubBroker::Process_AboutBox()
{
    const MessageHeader header = readHeader();
    if (header.length != kAboutLength || header.request != 0)
        fault();
    // Without a loaded plug-in there is nothing to call; a nested about would re-enter it.
    if (entryPoint == nullptr || pluginBusy_)
        fault();
    int32_t window = 0;
    std::memcpy(&window, payload(kAboutLength), sizeof window);

    PlatformData platform{static_cast<intptr_t>(window)};
    AboutRecord about;
    std::memset(&about, 0, sizeof about);
    about.platformData = &platform;
    about.sSPBasic = GetSPBasicSuite();
    int16_t result = 0;
    callPlugin(kFilterSelectorAbout, &about, &result);
    return result == 0;
}

void StubBroker::aboutSteps()
{
    Process_AboutBox();
    writeMessage(kMsgEnd, 0, kByteMessageLength);
    master->post();
}

void StubBroker::Process_HostDocumentData()
{
    // A document while the plug-in runs would rebuild what it works on.
    if (entryPoint == nullptr || pluginBusy_)
        fault();
    // The document reception is not part of this build yet: the conversation ends here.
    qCritical("Process_HostDocumentData: document reception is not available\n");
    fault();
}

void StubBroker::Process_RunFilter(bool& finished)
{
    if (entryPoint == nullptr || pluginBusy_)
        fault();
    // The filter run is not part of this build yet: the conversation ends here.
    qCritical("Process_RunFilter: the filter run is not available\n");
    finished = true;
    fault();
}

void CreateBroker(const std::string& mappingName, uintptr_t parentWindow)
{
    auto broker = std::make_unique<StubBroker>(mappingName, parentWindow);
    g_broker.store(broker.release());
}

void DestroyBroker()
{
    delete g_broker.exchange(nullptr);
}

StubBroker* GetBroker()
{
    return g_broker.load();
}

bool IsHostAlive(int64_t processId)
{
    if (processId < 1 || processId > INT_MAX)
        return false;
    return Platform::isProcessRunning(processId);
}

void UnloadPlugin()
{
    if (StubBroker* broker = GetBroker())
        broker->unloadModule();
    ResetPluginMemory();
}

namespace {

StubBroker& exchangeBroker()
{
    StubBroker* broker = GetBroker();
    if (broker == nullptr)
        throw StubBroker::DummyException();
    return *broker;
}

} // namespace

void RoundTripNested()
{
    exchangeBroker().RoundTripNested();
}

void SendRequestByte(int32_t code, bool request)
{
    exchangeBroker().SendRequestByte(code, request);
}

void SendBlock(const std::vector<uint8_t>& block, bool nested)
{
    exchangeBroker().SendBlock(block, nested);
}

void SendBlock(const void* data, uint32_t size, bool nested)
{
    exchangeBroker().SendBlock(data, size, nested);
}

void ReceiveBlock(std::vector<uint8_t>& block)
{
    exchangeBroker().ReceiveBlock(block);
}

void ReceiveBlockInto(void* buffer, uint32_t size)
{
    exchangeBroker().ReceiveBlockInto(buffer, size);
}

QColor RequestColor(const QColor& colour)
{
    return exchangeBroker().RequestColor(colour);
}

std::array<int32_t, 4> TruncateToInt4(double a, double b, double c, double d)
{
    return {static_cast<int32_t>(a), static_cast<int32_t>(b), static_cast<int32_t>(c), static_cast<int32_t>(d)};
}

} // namespace Vemar::AdobeIFace::Stub
