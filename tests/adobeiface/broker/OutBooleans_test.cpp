// Every Boolean a procedure hands out is one byte, and a plug-in may keep it at any address: each
// procedure with an out Boolean, reached through the suite or record a plug-in gets, writes exactly
// its byte at an odd address and leaves the sentinel bytes around it alone (a wider store would
// overwrite them, and the sanitizer build stops on the misaligned store).

#include "adobeiface/broker/StubBroker.h"
#include "adobeiface/descriptors/DescriptorCallbacks.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/interface/ChannelPorts.h"
#include "adobeiface/interface/ColorServices.h"
#include "adobeiface/interface/DescriptorProcs.h"
#include "adobeiface/interface/MemoryProcs.h"
#include "adobeiface/memory/MemoryProcedures.h"
#include "adobeiface/suites/BasicSuite.h"
#include "adobeiface/tessaly/TessalyPeer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr uint8_t kSentinel = 0xA5;
constexpr uint8_t kBefore = 9; // the out bytes before the call

template <typename Record> const Record& Acquired(const char* name, int32_t version)
{
    const void* suite = nullptr;
    EXPECT_EQ(GetSPBasicSuite()->AcquireSuite(name, version, &suite), 0) << name;
    return *static_cast<const Record*>(suite);
}

struct Case
{
    std::string name;
    std::function<int32_t(Boolean*)> call;
    int32_t result;
    std::vector<uint8_t> written; // the out bytes after the call, from the odd address on
};

class OutBooleansTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearCallbackFault();
        ResetPluginMemory();
    }
    void TearDown() override
    {
        ResetPluginMemory();
        ClearCallbackFault();
    }

    // Runs the case on out bytes at an odd address, every other byte of the cell a sentinel.
    static void Check(const Case& c)
    {
        SCOPED_TRACE(c.name);
        alignas(8) uint8_t cell[16];
        std::fill(std::begin(cell), std::end(cell), kSentinel);
        Boolean* out = cell + 3;
        for (size_t k = 0; k < c.written.size(); ++k)
            out[k] = kBefore;
        EXPECT_EQ(c.call(out), c.result);
        for (size_t k = 0; k < c.written.size(); ++k)
            EXPECT_EQ(out[k], c.written[k]) << "byte " << k;
        for (size_t k = 0; k < sizeof(cell); ++k) {
            if (cell + k < out || cell + k >= out + c.written.size()) {
                EXPECT_EQ(cell[k], kSentinel) << "neighbour byte " << k;
            }
        }
        EXPECT_FALSE(CallbackFaultPending());
    }
};

TEST_F(OutBooleansTest, ChannelPortsWriteOneByte)
{
    TessalyPeer peer;
    Stub::BrokerScope scope(peer.name(), 0);
    Stub::StubBroker& broker = scope.broker();
    const auto& ports = Acquired<ChannelPortsSuiteRecord>("Photoshop ChannelPorts Suite for Plug-ins", 3);
    // A port of the plug-in's own reads and writes; a document port only reads.
    const auto own = static_cast<PIChannelPort>(
        broker.ports.newPyramidPort(Vemar::DataStorage::DataRect(0, 0, 8, 8), Vemar::DataStorage::ChannelType_u8));
    const auto document
        = static_cast<PIChannelPort>(broker.ports.portForChannel(Vemar::DataStorage::ChannelId_Red, broker.inputPyramid));
    const PIChannelPort unknown = 0x7FFFFFF0;
    const Case cases[] = {
        {"CanRead own port", [&](Boolean* b) { return ports.CanRead(own, b); }, 0, {1}},
        {"CanWrite own port", [&](Boolean* b) { return ports.CanWrite(own, b); }, 0, {1}},
        {"CanRead document port", [&](Boolean* b) { return ports.CanRead(document, b); }, 0, {1}},
        {"CanWrite document port", [&](Boolean* b) { return ports.CanWrite(document, b); }, kSPBadParameterError,
            {kBefore}},
        {"CanRead unknown port", [&](Boolean* b) { return ports.CanRead(unknown, b); }, kSPBadParameterError,
            {kBefore}},
        {"CanWrite unknown port", [&](Boolean* b) { return ports.CanWrite(unknown, b); }, kSPBadParameterError,
            {kBefore}},
    };
    for (const Case& c : cases)
        Check(c);
    EXPECT_EQ(ports.CanRead(own, nullptr), kSPBadParameterError);
    EXPECT_EQ(ports.CanWrite(own, nullptr), kSPBadParameterError);
}

TEST_F(OutBooleansTest, DescriptorsColoursAndHandlesWriteOneByte)
{
    const auto& actions = Acquired<ActionDescriptorSuiteRecord>("df135115-c769-11d0-8079-00c04fd7ec47", 2);
    const auto& colours = Acquired<ColorSpaceSuiteRecord>("Photoshop ColorSpace Suite for Plug-ins", 1);
    const auto& handles = Acquired<HandleSuite2Record>("Photoshop Handle Suite for Plug-ins", 2);
    const WriteDescriptorProcs& write = *GetWriteDescriptorProcs();
    const ReadDescriptorProcs& read = *GetReadDescriptorProcs();

    constexpr DescriptorKeyID kFlag = 0x666C6167; // 'flag'
    constexpr DescriptorKeyID kOther = 0x6F746872; // 'othr'
    PIActionDescriptor d = 0;
    PIActionDescriptor e = 0;
    ASSERT_EQ(actions.Make(&d), 0);
    ASSERT_EQ(actions.Make(&e), 0);
    ASSERT_EQ(actions.PutBoolean(d, kFlag, 1), 0);
    const DescriptorKeyID keys[] = {kOther, kFlag, 0};

    // A serial form holding one Boolean, read back key by key.
    const PIWriteDescriptor w = write.openWriteDescriptorProc();
    ASSERT_EQ(write.putBooleanProc(w, kFlag, 1), 0);
    Handle serial = nullptr;
    ASSERT_EQ(write.closeWriteDescriptorProc(w, &serial), 0);
    const PIReadDescriptor r = read.openReadDescriptorProc(serial, nullptr);
    ASSERT_NE(r, 0);
    DescriptorKeyID key = 0;
    ASSERT_TRUE(read.getKeyProc(r, &key, nullptr, nullptr));

    ColorID colour = 0;
    ASSERT_EQ(colours.Make(&colour), 0);
    const Handle handle = handles.New(4);
    ASSERT_NE(handle, nullptr);
    Ptr address = nullptr;

    const Case cases[] = {
        {"HasKey present", [&](Boolean* b) { return actions.HasKey(d, kFlag, b); }, 0, {1}},
        {"HasKey absent", [&](Boolean* b) { return actions.HasKey(d, kOther, b); }, 0, {0}},
        {"IsEqual same id", [&](Boolean* b) { return actions.IsEqual(d, d, b); }, 0, {1}},
        {"IsEqual other id", [&](Boolean* b) { return actions.IsEqual(d, e, b); }, 0, {0}},
        {"GetBoolean", [&](Boolean* b) { return actions.GetBoolean(d, kFlag, b); }, 0, {1}},
        {"HasKeys, one byte a key", [&](Boolean* b) { return actions.HasKeys(d, keys, b); }, 0, {0, 1}},
        {"getBooleanProc", [&](Boolean* b) { return int32_t(read.getBooleanProc(r, b)); }, 0, {1}},
        {"IsBookColor", [&](Boolean* b) { return colours.IsBookColor(colour, b); }, 0, {0}},
        {"SetLock old lock, unlocked",
            [&](Boolean* b) {
                handles.SetLock(handle, 1, &address, b);
                return 0;
            },
            0, {0}},
        {"SetLock old lock, locked",
            [&](Boolean* b) {
                handles.SetLock(handle, 0, &address, b);
                return 0;
            },
            0, {1}},
    };
    for (const Case& c : cases)
        Check(c);

    read.closeReadDescriptorProc(r);
    actions.Free(d);
    actions.Free(e);
    colours.Delete(colour);
    handles.Dispose(handle);
    handles.Dispose(serial);
}

} // namespace
