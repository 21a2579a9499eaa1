// Handles, buffers, size-prefixed blocks and properties as a plug-in reaches them: through the
// filter record's procedure records and the suites.

#include "adobeiface/memory/BufferTable.h"
#include "adobeiface/memory/HandleTable.h"
#include "adobeiface/memory/MemoryProcedures.h"
#include "adobeiface/memory/PropertyProcedures.h"
#include "adobeiface/memory/SizedBlock.h"
#include "adobeiface/suites/SuiteTable.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <QtGlobal>
#include <cstring>
#include <limits>
#include <vector>

using namespace Vemar::AdobeIFace;
using Vemar::Testing::MessageCapture;

namespace {

class PluginMemoryTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetPluginMemory(); }
    void TearDown() override { ResetPluginMemory(); }
    const HandleProcs& handles = *GetHandleProcs();
    const BufferProcs& buffers = *GetBufferProcs();
    const HandleSuite1Record& suite1 = *static_cast<const HandleSuite1Record*>(GetHandleSuite1());
    const HandleSuite2Record& suite2 = *static_cast<const HandleSuite2Record*>(GetHandleSuite2());
    const BufferSuite1Record& bufferSuite = *static_cast<const BufferSuite1Record*>(GetBufferSuite1());
};

TEST_F(PluginMemoryTest, RecordHeadersAndSuiteOrder)
{
    EXPECT_EQ(handles.handleProcsVersion, 1);
    EXPECT_EQ(handles.numHandleProcs, 8);
    EXPECT_EQ(buffers.bufferProcsVersion, 2);
    EXPECT_EQ(buffers.numBufferProcs, 8);
    EXPECT_EQ(suite1.New, handles.newProc);
    EXPECT_EQ(suite1.SetSize, handles.setSizeProc);
    EXPECT_EQ(suite2.DisposeRegularHandle, handles.disposeRegularHandleProc);
    EXPECT_EQ(suite2.RecoverSpace, handles.recoverSpaceProc);
    EXPECT_EQ(GetPropertyProcs()->propertyProcsVersion, 1);
    EXPECT_EQ(GetPropertyProcs()->numPropertyProcs, 2);
    EXPECT_EQ(GetResourceProcs()->resourceProcsVersion, 3);
    EXPECT_EQ(GetResourceProcs()->numResourceProcs, 4);
}

TEST_F(PluginMemoryTest, HandlesReachTheirBytesThroughTheMasterPointer)
{
    Handle empty = handles.newProc(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(*empty, nullptr);
    EXPECT_EQ(handles.getSizeProc(empty), 0);
    ASSERT_EQ(handles.setSizeProc(empty, 10), 0);
    ASSERT_NE(*empty, nullptr);
    EXPECT_EQ(std::vector<char>(*empty, *empty + 10), std::vector<char>(10, 0));

    Handle h = handles.newProc(8);
    std::memcpy(*h, "ABCDEFGH", 8);
    ASSERT_EQ(handles.setSizeProc(h, 4), 0);
    ASSERT_EQ(handles.setSizeProc(h, 8), 0);
    EXPECT_EQ(std::string(*h, 8), std::string("ABCD\0\0\0\0", 8));
    EXPECT_EQ(handles.lockProc(h, 1), *h);
    EXPECT_TRUE(Handles().find(h)->locked);
    handles.unlockProc(h);
    EXPECT_FALSE(Handles().find(h)->locked);

    handles.disposeProc(h);
    EXPECT_EQ(handles.getSizeProc(h), 0);
    EXPECT_EQ(handles.setSizeProc(h, 4), kResultParamErr);
    EXPECT_EQ(handles.lockProc(h, 0), nullptr);
    handles.disposeProc(h); // nothing
    handles.disposeProc(nullptr);
    handles.unlockProc(nullptr);
}

TEST_F(PluginMemoryTest, ImpossibleSizesAreExhaustedMemory)
{
    EXPECT_EQ(handles.newProc(-1), nullptr);
    Handle h = handles.newProc(4);
    EXPECT_EQ(handles.setSizeProc(h, -4), kResultMemFullErr);
    EXPECT_EQ(handles.getSizeProc(h), 4) << "a refused resize keeps the handle";
    BufferID id = 77;
    EXPECT_EQ(buffers.allocateProc(-1, &id), kResultMemFullErr);
    EXPECT_EQ(id, 0);
    // 4 GiB + 16 is not 16 bytes.
    id = 77;
    EXPECT_EQ(buffers.allocateProc64((int64_t{1} << 32) + 16, &id), kResultMemFullErr);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(buffers.allocateProc(4, nullptr), kResultParamErr);
    EXPECT_EQ(Handles().Allocate(int64_t{std::numeric_limits<int32_t>::max()} + 1), nullptr);
}

TEST_F(PluginMemoryTest, SetLockReportsAndLocksOnlyWithAnAddressOutput)
{
    Handle h = suite1.New(4);
    Boolean old = 9;
    suite1.SetLock(h, 1, nullptr, &old);
    EXPECT_EQ(old, 0);
    suite1.SetLock(h, 1, nullptr, &old);
    EXPECT_EQ(old, 0) << "no address output: nothing was locked";
    Ptr address = nullptr;
    suite1.SetLock(h, 1, &address, &old);
    EXPECT_EQ(address, *h);
    suite1.SetLock(h, 0, &address, &old);
    EXPECT_EQ(old, 1);
    EXPECT_EQ(address, nullptr);
    suite1.SetLock(nullptr, 1, &address, &old);
    EXPECT_EQ(old, 0);
    EXPECT_EQ(address, nullptr);
}

TEST_F(PluginMemoryTest, ManyLiveHandlesSurviveTableGrowth)
{
    constexpr int kCount = 9001; // past two blocks of entries
    std::vector<Handle> live;
    for (int i = 0; i < kCount; ++i) {
        Handle h = handles.newProc(4);
        ASSERT_NE(h, nullptr) << i;
        std::memcpy(*h, &i, 4);
        live.push_back(h);
    }
    EXPECT_EQ(Handles().blockCount(), 3u);
    for (int i = 0; i < kCount; ++i) {
        int value = -1;
        std::memcpy(&value, *live[static_cast<std::size_t>(i)], 4);
        ASSERT_EQ(value, i);
    }
    for (std::size_t i = 0; i < live.size(); i += 2)
        handles.disposeProc(live[i]);
    EXPECT_EQ(Handles().liveCount(), std::size_t(kCount / 2));
    ResetHandleTable();
    EXPECT_EQ(Handles().blockCount(), 0u);
    Handle fresh = handles.newProc(1);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Handles().blockCount(), 1u) << "the first handle after a reset starts a new block";
}

TEST_F(PluginMemoryTest, BuffersCountTheirLocks)
{
    BufferID id = 0;
    ASSERT_EQ(buffers.allocateProc(16, &id), 0);
    EXPECT_NE(id, 0);
    Ptr bytes = buffers.lockProc(id, 0);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::vector<char>(bytes, bytes + 16), std::vector<char>(16, 0));
    EXPECT_EQ(buffers.lockProc(id, 1), bytes);
    EXPECT_EQ(Buffers().find(id)->lockCount, 2);
    buffers.unlockProc(id);
    buffers.unlockProc(id);
    buffers.unlockProc(id);
    EXPECT_EQ(Buffers().find(id)->lockCount, 0);
    buffers.lockProc(id, 0);
    buffers.freeProc(id); // frees a locked buffer
    EXPECT_EQ(Buffers().find(id), nullptr);
    EXPECT_EQ(buffers.lockProc(id, 0), nullptr);
    buffers.freeProc(id);
    EXPECT_EQ(buffers.spaceProc(), 1073741824);
    EXPECT_EQ(buffers.spaceProc64(), 1073741824);

    BufferID kept = 0;
    ASSERT_EQ(buffers.allocateProc64(8, &kept), 0);
    ResetBufferTable();
    EXPECT_EQ(Buffers().find(kept), nullptr);
}

TEST_F(PluginMemoryTest, BufferSuiteBlocks)
{
    uint32_t requested = 100;
    Ptr block = bufferSuite.New(&requested, 10);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(requested, 100u);
    EXPECT_EQ(bufferSuite.GetSize(block), 100u);
    EXPECT_EQ(bufferSuite.GetSpace(), 0x40000000u);
    bufferSuite.Dispose(&block);
    EXPECT_NE(block, nullptr) << "the caller's variable is not changed";
    EXPECT_EQ(bufferSuite.New(nullptr, 10), nullptr);
    // A block of 0 bytes is freed too (the leak checker watches this).
    uint32_t none = 0;
    Ptr empty = bufferSuite.New(&none, 0);
    ASSERT_NE(empty, nullptr);
    bufferSuite.Dispose(&empty);
    bufferSuite.Dispose(nullptr);
}

// --- Properties ---

class PropertyTest : public PluginMemoryTest
{
protected:
    const PropertyProcs& props = *GetPropertyProcs();
};

TEST_F(PropertyTest, SimpleKeysAndTheirResults)
{
    const struct
    {
        const char* key;
        bool withOutput;
        intptr_t value;
        OSErr result;
    } cases[] = {
        {"vers", true, 720896, -1},
        {"plip", true, 0, -1},
        {"rulr", true, 0, 0},
        {"rulr", false, 0, -1},
        {"wtch", true, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.withOutput ? " with output" : " without output"));
        const uint32_t key = (uint32_t(uint8_t(c.key[0])) << 24) | (uint32_t(uint8_t(c.key[1])) << 16)
            | (uint32_t(uint8_t(c.key[2])) << 8) | uint8_t(c.key[3]);
        intptr_t value = 99;
        Handle handle = reinterpret_cast<Handle>(1);
        EXPECT_EQ(props.getPropertyProc(0, key, 0, c.withOutput ? &value : nullptr, &handle), c.result);
        if (c.withOutput) {
            EXPECT_EQ(value, c.value);
        }
        EXPECT_EQ(handle, nullptr);
    }
}

TEST_F(PropertyTest, WatchValueIsTheOnlySettableProperty)
{
    constexpr uint32_t kWatch = 0x77746368;
    intptr_t value = -1;
    EXPECT_EQ(props.setPropertyProc(0, kWatch, 0, 5, nullptr), 0);
    EXPECT_EQ(props.getPropertyProc(0, kWatch, 0, &value, nullptr), -1);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(props.setPropertyProc(0, 0x76657273, 0, 7, nullptr), -1);
    EXPECT_EQ(props.setPropertyProc(0, kWatch, 0, 0, nullptr), 0);
}

TEST_F(PropertyTest, TitlesComeAsNewHandles)
{
    SetDocumentTitle(QStringLiteral("abc"));
    Handle title = nullptr;
    ASSERT_EQ(props.getPropertyProc(0, 0x7469746C, 0, nullptr, &title), 0);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(std::string(*title, static_cast<std::size_t>(Handles().recordedSize(title))), "abc");
    Handle unicode = nullptr;
    ASSERT_EQ(props.getPropertyProc(0, 0x756E6E6D, 0, nullptr, &unicode), 0);
    ASSERT_EQ(Handles().recordedSize(unicode), 8);
    EXPECT_EQ(std::string(*unicode, 8), std::string("a\0b\0c\0\0\0", 8));
    EXPECT_EQ(props.getPropertyProc(0, 0x7469746C, 0, nullptr, nullptr), -1);
    EXPECT_EQ(props.getPropertyProc(0, 0x756E6E6D, 0, nullptr, nullptr), -1);
    SetDocumentTitle(QString());
}

TEST_F(PropertyTest, TitleWithoutAHandleIsExhaustedMemory)
{
    SetDocumentTitle(QStringLiteral("a long title"));
    Handles().setSizeLimit(4);
    Handle title = reinterpret_cast<Handle>(1);
    const OSErr local = props.getPropertyProc(0, 0x7469746C, 0, nullptr, &title);
    Handle unicode = reinterpret_cast<Handle>(1);
    const OSErr wide = props.getPropertyProc(0, 0x756E6E6D, 0, nullptr, &unicode);
    Handle plain = handles.newProc(5);
    Handle small = handles.newProc(4);
    const OSErr grown = handles.setSizeProc(small, 5);
    Handles().setSizeLimit(INT32_MAX);
    SetDocumentTitle(QString());
    EXPECT_EQ(local, kResultMemFullErr);
    EXPECT_EQ(title, nullptr);
    EXPECT_EQ(wide, kResultMemFullErr);
    EXPECT_EQ(unicode, nullptr);
    EXPECT_EQ(plain, nullptr);
    EXPECT_EQ(grown, kResultMemFullErr);
    EXPECT_EQ(handles.getSizeProc(small), 4);
}

TEST_F(PropertyTest, UnsupportedKeysAreLoggedMostSignificantByteFirst)
{
    intptr_t value = 3;
    Handle handle = reinterpret_cast<Handle>(1);
    OSErr result = 0;
    {
        const MessageCapture capture;
        result = props.getPropertyProc(0, 0x41424344, 0, &value, &handle);
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(handle, nullptr);
    ASSERT_EQ(MessageCapture::messages().size(), 1u);
    EXPECT_EQ(MessageCapture::messages()[0], "GetPropertyProc( PIType key = 'ABCD' ) : Unimplemented");
}

TEST_F(PropertyTest, ResourcesAreInert)
{
    const ResourceProcs& resources = *GetResourceProcs();
    EXPECT_EQ(resources.countProc(0x54455354), 0);
    EXPECT_EQ(resources.getProc(0x54455354, 1), nullptr);
    resources.deleteProc(0x54455354, 1);
    EXPECT_EQ(resources.addProc(0x54455354, nullptr), -1);
}

} // namespace
