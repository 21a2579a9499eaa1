// The procedures that may look like they need no lock (they make one object, mark one handle, set
// one colour, read one string) beside the locked ones that change the same table, each on threads
// of its own, as a plug-in's threads call them: the tables are maps that an insertion or an erasure
// on another thread rebuilds under a reader. Run again under ThreadSanitizer by the test script,
// where such a reader is reported at once.

#include "adobeiface/colorservices/ColorSpaceSuite.h"
#include "adobeiface/descriptors/DescriptorCallbacks.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/memory/MemoryProcedures.h"
#include "adobeiface/zstrings/ZStringSuite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Vemar::AdobeIFace;

namespace {

constexpr int kRounds = 2000;
// Objects of the churning thread alive at once.
constexpr int kAlive = 5;
constexpr DescriptorKeyID kKey = 0x6B657920; // 'key '

const ActionDescriptorSuiteRecord& descriptors()
{
    return *static_cast<const ActionDescriptorSuiteRecord*>(GetActionDescriptorSuite());
}

const ColorSpaceSuiteRecord& colours()
{
    return *static_cast<const ColorSpaceSuiteRecord*>(GetColorSpaceSuite());
}

const HandleSuite1Record& handleSuite()
{
    return *static_cast<const HandleSuite1Record*>(GetHandleSuite1());
}

const ZStringSuiteRecord& zstrings()
{
    return *static_cast<const ZStringSuiteRecord*>(GetZStringSuite());
}

// One case: what one thread calls round after round (use) while another changes the same table
// through the locked procedures (churn); each counts the answers that are not the ones asked for.
// The objects both work on are made before the threads start (prepare) and freed after (finish).
struct Case
{
    const char* name;
    void (*prepare)();
    void (*use)(std::atomic<int>& wrong);
    void (*churn)(std::atomic<int>& wrong);
    void (*finish)();
};

// The objects a case works on.
struct Objects
{
    PIActionDescriptor descriptor = 0;
    Handle handle = nullptr;
    ColorID colour = 0;
    ASZString text = 0;
};
Objects objects;

void noPreparation() { }

// Other descriptors made, filled and freed, a few alive at a time.
void churnDescriptors(std::atomic<int>& wrong)
{
    PIActionDescriptor made[kAlive] = {};
    for (PIActionDescriptor& d : made) {
        if (descriptors().Make(&d) != 0 || descriptors().PutInteger(d, kKey, 7) != 0)
            ++wrong;
    }
    for (PIActionDescriptor d : made)
        descriptors().Free(d);
}

void makeEmptyDescriptors(std::atomic<int>& wrong)
{
    PIActionDescriptor d = 0;
    uint32_t count = 1;
    if (ActionControlSuite::NewEmptyDescriptor(&d) != 0 || descriptors().GetCount(d, &count) != 0 || count != 0)
        ++wrong;
    descriptors().Free(d);
}

void prepareHandle()
{
    objects.handle = GetHandleProcs()->newProc(16);
}

// The handle locked through the handle suite, its bytes written, and unlocked again.
void lockHandle(std::atomic<int>& wrong)
{
    Ptr address = nullptr;
    Boolean old = 1;
    handleSuite().SetLock(objects.handle, 1, &address, &old);
    if (address == nullptr)
        ++wrong;
    else
        address[0] = 1;
    handleSuite().SetLock(objects.handle, 0, nullptr, &old);
}

// Other handles made, resized and disposed, a few alive at a time so that the table's tree turns
// over, and the handle's own size read.
void churnHandles(std::atomic<int>& wrong)
{
    const HandleProcs& procs = *GetHandleProcs();
    Handle made[kAlive] = {};
    for (Handle& h : made) {
        h = procs.newProc(8);
        if (h == nullptr || procs.setSizeProc(h, 32) != 0)
            ++wrong;
    }
    if (procs.getSizeProc(objects.handle) != 16)
        ++wrong;
    for (Handle h : made)
        procs.disposeProc(h);
}

void finishHandle()
{
    GetHandleProcs()->disposeProc(objects.handle);
    objects.handle = nullptr;
}

void prepareColour()
{
    colours().Make(&objects.colour);
}

// The colour's components set from XYZ and read back.
void stuffXYZ(std::atomic<int>& wrong)
{
    const CS_XYZColor xyz{10, 20, 30};
    CS_XYZColor back{};
    if (colours().StuffXYZ(objects.colour, xyz) != 0 || colours().ExtractXYZ(objects.colour, &back) != 0 || back.x != 10
        || back.y != 20 || back.z != 30)
        ++wrong;
}

// Other colours made and deleted, a few alive at a time, and the colour's own components read.
void churnColours(std::atomic<int>& wrong)
{
    ColorID made[kAlive] = {};
    for (ColorID& id : made) {
        if (colours().Make(&id) != 0)
            ++wrong;
    }
    uint8_t c[4] = {};
    if (colours().ExtractComponents(objects.colour, kColorSpaceRGB, &c[0], &c[1], &c[2], &c[3]) != 0)
        ++wrong;
    for (ColorID id : made)
        colours().Delete(id);
}

void finishColour()
{
    colours().Delete(objects.colour);
    objects.colour = 0;
}

void prepareText()
{
    descriptors().Make(&objects.descriptor);
    descriptors().PutInteger(objects.descriptor, kKey, 0);
    zstrings().MakeFromCString("text", 4, &objects.text);
}

// The string put into the descriptor, which reads it from the string table.
void putZString(std::atomic<int>& wrong)
{
    uint32_t length = 0;
    if (descriptors().PutZString(objects.descriptor, kKey, objects.text) != 0
        || descriptors().GetStringLength(objects.descriptor, kKey, &length) != 0 || length != 4)
        ++wrong;
}

// Other strings made and released, a few alive at a time, and the string's own count raised and
// lowered again.
void churnZStrings(std::atomic<int>& wrong)
{
    ASZString made[kAlive] = {};
    for (ASZString& s : made) {
        if (zstrings().MakeFromCString("other", 5, &s) != 0)
            ++wrong;
    }
    if (zstrings().AddRef(objects.text) != 0 || zstrings().Release(objects.text) != 0)
        ++wrong;
    for (ASZString s : made)
        zstrings().Release(s);
}

void finishText()
{
    zstrings().Release(objects.text);
    descriptors().Free(objects.descriptor);
    objects = Objects();
}

const Case kCases[] = {
    {"NewEmptyDescriptor", noPreparation, makeEmptyDescriptors, churnDescriptors, noPreparation},
    {"SetLock", prepareHandle, lockHandle, churnHandles, finishHandle},
    {"StuffXYZ", prepareColour, stuffXYZ, churnColours, finishColour},
    {"PutZString", prepareText, putZString, churnZStrings, finishText},
};

class SharedTablesTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(SharedTablesTest, AProcedureBesideTheLockedOnesThatChangeItsTable)
{
    const Case& c = GetParam();
    c.prepare();
    std::atomic<int> wrong{0};
    std::atomic<bool> started{false};
    std::thread churn([&] {
        started = true;
        for (int i = 0; i < kRounds; ++i)
            c.churn(wrong);
    });
    while (!started.load())
        std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i)
        c.use(wrong);
    churn.join();
    c.finish();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_FALSE(CallbackFaultPending());
}

INSTANTIATE_TEST_SUITE_P(Procedures, SharedTablesTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
