#include "adobeiface/suites/UnimplementedSuites.h"

#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/ground/ExchangeTurn.h"
#include "adobeiface/ground/GuardedProc.h"

#include <array>
#include <cstring>
#include <vector>

namespace Vemar::AdobeIFace {
namespace {

using SuiteProc = void (*)();

SPErr Unimplemented()
{
    return kSPUnimplementedError;
}

template <std::size_t N> std::array<SuiteProc, N> UnimplementedRecord()
{
    std::array<SuiteProc, N> record;
    record.fill(reinterpret_cast<SuiteProc>(Guarded<&Unimplemented, kSPUnimplementedError>));
    return record;
}

} // namespace

const void* GetSPAccessSuite()
{
    static const auto record = UnimplementedRecord<12>();
    return record.data();
}

const void* GetBlockDebugSuite()
{
    static const auto record = UnimplementedRecord<5>();
    return record.data();
}

const void* GetSPPluginsSuite()
{
    static const auto record = [] {
        auto r = UnimplementedRecord<28>();
        // A broken exchange during the query answers as an unusable answer does.
        r[8] = reinterpret_cast<SuiteProc>(Guarded<&SPPluginsSuite::GetPluginFileSpecification, kResultFailure>);
        return r;
    }();
    return record.data();
}

namespace SPPluginsSuite {

SPErr GetPluginFileSpecification(void* plugin, SPPlatformFileSpecification* fileSpec)
{
    if (plugin != nullptr)
        return kSPUnimplementedError;
    if (fileSpec == nullptr)
        return kSPBadParameterError;
    // No table work, so no ApiLock: the events the talk's thread serves while it waits may run
    // plug-in code that calls locked procedures. After the plug-in's run Tessaly is not asked any
    // more.
    std::vector<uint8_t> answer;
    const bool reached = TalkToTessaly("GetPluginFileSpecification", [&](HostLink& link) {
        char* payload = link.prepareRequest8(kMsgPluginFile, true);
        std::memset(payload, 0, 8);
        link.roundTripNested();
        // Tessaly answers with the first chunk of the block.
        link.receiveBlock(answer);
    });
    if (!reached || answer.empty() || answer.size() > sizeof fileSpec->path)
        return kResultFailure;
    std::memcpy(fileSpec->path, answer.data(), answer.size());
    return kResultNoError;
}

} // namespace SPPluginsSuite
} // namespace Vemar::AdobeIFace
