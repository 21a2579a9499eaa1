// The descriptor registry suite: each call is one conversation with Tessaly (TalkToTessaly), which
// keeps the descriptors; this process keeps nothing. Any thread. ApiLock only around the work on
// the descriptor table (Register's descriptor read before the talk, Get's descriptor registered
// after it), never during the talk, whose waiting thread serves events that may run plug-in code
// that calls locked procedures. Once the plug-in's run is over a call no longer reaches Tessaly
// and fails with -1.

#include "adobeiface/descriptors/DescriptorCallbacks.h"
#include "adobeiface/descriptors/DescriptorRegistry.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/ground/ApiLock.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/ground/ExchangeTurn.h"

#include <cstring>
#include <exception>

namespace Vemar::AdobeIFace {
namespace {

// The key block: the key's bytes up to, not including, its terminator.
void sendKey(HostLink& link, const char* key)
{
    link.sendBlock(key, static_cast<uint32_t>(std::strlen(key)), false);
}

} // namespace

namespace DescriptorRegistrySuite {

SPErr Register(const char* key, PIActionDescriptor descriptor, Boolean isPersistent)
{
    return GuardedCallback<SPErr>(kResultParamErr, [&]() -> SPErr {
        if (key == nullptr)
            return kResultParamErr;
        // The serial form is made before anything is sent: Tessaly, once asked, waits for the
        // descriptor block, so a descriptor that cannot be stored must be refused up front.
        std::vector<uint8_t> serial;
        {
            const ApiLock lock;
            const TActionDescriptor* d = Descriptors().actions.find(DescriptorKey(descriptor));
            if (d == nullptr)
                return kResultParamErr;
            try {
                serial = d->storeToVector();
            } catch (const std::exception&) {
                return kResultParamErr;
            }
        }
        const bool reached = TalkToTessaly("DescriptorRegistry Register", [&](HostLink& link) {
            const int32_t persistence = isPersistent;
            std::memcpy(link.writeMessage(kMsgRegistryStore, 1, 4), &persistence, 4);
            link.roundTripNested();
            sendKey(link, key);
            link.sendBlock(serial, false);
        });
        return reached ? kResultNoError : kResultFailure;
    });
}

SPErr Erase(const char* key)
{
    return GuardedCallback<SPErr>(kResultParamErr, [&]() -> SPErr {
        // No table work, so no ApiLock.
        if (key == nullptr)
            return kResultParamErr;
        const bool reached = TalkToTessaly("DescriptorRegistry Erase", [&](HostLink& link) {
            link.sendRequestByte(kMsgRegistryErase, true);
            sendKey(link, key);
        });
        return reached ? kResultNoError : kResultFailure;
    });
}

SPErr Get(const char* key, PIActionDescriptor* descriptor)
{
    // Only the descriptor the conversation brings is registered under ApiLock.
    return GuardedCallback<SPErr>(kResultParamErr, [&]() -> SPErr {
        if (key == nullptr || descriptor == nullptr)
            return kResultParamErr;
        *descriptor = 0;
        int32_t found = 0;
        std::vector<uint8_t> serial;
        const bool reached = TalkToTessaly("DescriptorRegistry Get", [&](HostLink& link) {
            link.sendRequestByte(kMsgRegistryFetch, true);
            sendKey(link, key);
            link.expectMessage(kMsgRegistryFound, 4);
            std::memcpy(&found, link.payload(4), 4);
            if (found == 0)
                return;
            link.sendRequestByte(kMsgNextBlock, false);
            link.receiveBlock(serial);
        });
        if (!reached || found == 0)
            return kResultFailure;
        try {
            const TActionDescriptor d = TActionDescriptor::fromBytes(serial);
            ApiLock lock;
            *descriptor = static_cast<PIActionDescriptor>(Descriptors().actions.add(d));
        } catch (const std::exception&) {
            *descriptor = 0;
            return kResultParamErr;
        }
        return kResultNoError;
    });
}

} // namespace DescriptorRegistrySuite

const void* GetDescriptorRegistrySuite()
{
    static const DescriptorRegistrySuiteRecord suite
        = {DescriptorRegistrySuite::Register, DescriptorRegistrySuite::Erase, DescriptorRegistrySuite::Get};
    return &suite;
}

} // namespace Vemar::AdobeIFace
