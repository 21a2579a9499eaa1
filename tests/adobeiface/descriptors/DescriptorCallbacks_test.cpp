// The descriptor procedures a plug-in calls: the write and read procedure records and the
// ActionDescriptor suite, with their result codes.

#include "adobeiface/descriptors/DescriptorCallbacks.h"
#include "adobeiface/descriptors/DescriptorRegistry.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/memory/HandleTable.h"
#include "adobeiface/memory/MemoryProcedures.h"
#include "adobeiface/zstrings/ZStringSuite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Vemar::AdobeIFace;

namespace {

// The keys ascend from kA to kC, which the tests on key order rely on. Each consists of one
// repeated byte, so its first byte in memory is the same letter whatever the byte order.
constexpr DescriptorKeyID kA = 0x41414141;
constexpr DescriptorKeyID kB = 0x42424242;
constexpr DescriptorKeyID kC = 0x43434343;

// Reaches the procedures through the records a plug-in would receive, so a procedure placed in the
// wrong field shows up as well as a wrong result. The helpers build handles, closed writers and
// descriptors for the tests.
class DescriptorCallbacksTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Tests leave their handles undisposed and depend on this reset, so that no test starts
        // with the memory of the one before.
        ResetPluginMemory();
        // A result code alone would not reveal a fault left pending at the callback boundary, so a
        // test passes only if none is waiting at its end.
        EXPECT_FALSE(CallbackFaultPending());
    }
    const WriteDescriptorProcs& write = *GetWriteDescriptorProcs();
    const ReadDescriptorProcs& read = *GetReadDescriptorProcs();
    const ActionDescriptorSuiteRecord& suite
        = *static_cast<const ActionDescriptorSuiteRecord*>(GetActionDescriptorSuite());

    Handle textHandle(const std::string& text)
    {
        // The size is passed explicitly and no terminator is stored: "hello" gives a handle of 5
        // bytes.
        return Handles().Allocate(static_cast<int64_t>(text.size()), text.data());
    }
    std::string bytesOf(Handle h)
    {
        // The recorded size sets the length, so zero bytes inside the data are kept. A null handle
        // becomes a readable marker, which makes a failed comparison print instead of
        // dereferencing null.
        return h == nullptr ? "<null>" : std::string(*h, static_cast<std::size_t>(Handles().recordedSize(h)));
    }
    // A closed writer's handle holding the given puts.
    template <typename Puts> Handle written(Puts&& puts)
    {
        const PIWriteDescriptor w = write.openWriteDescriptorProc();
        EXPECT_NE(w, 0);
        // The puts must run before the close, since a successful close ends the writer and its id
        // is refused from then on.
        puts(w);
        Handle out = nullptr;
        EXPECT_EQ(write.closeWriteDescriptorProc(w, &out), 0);
        return out;
    }
    PIActionDescriptor made()
    {
        PIActionDescriptor d = 0;
        EXPECT_EQ(suite.Make(&d), 0);
        return d;
    }
};

TEST_F(DescriptorCallbacksTest, RecordHeaders)
{
    EXPECT_EQ(write.writeDescriptorProcsVersion, 0);
    EXPECT_EQ(write.numWriteDescriptorProcs, 16);
    EXPECT_EQ(read.readDescriptorProcsVersion, 0);
    EXPECT_EQ(read.numReadDescriptorProcs, 18);
}

// Stores one value of each supported type under keys 1 to 10, closes the writer to a handle, then
// walks that handle with a reader and checks each value with the getter for its type.
TEST_F(DescriptorCallbacksTest, WrittenValuesReadBackThroughTheReadProcs)
{
    const double f = 2.5;
    const double u = -1.0;
    const uint8_t pascal[] = {3, 'x', 'y', 'z'};
    Handle text = textHandle("hello");
    // An empty descriptor serves as the nested object, so its expected bytes are known: six zeros.
    Handle nested = written([](PIWriteDescriptor) {});
    Handle h = written([&](PIWriteDescriptor w) {
        EXPECT_EQ(write.putIntegerProc(w, 1, -7), 0);
        EXPECT_EQ(write.putFloatProc(w, 2, &f), 0);
        EXPECT_EQ(write.putUnitFloatProc(w, 3, 0x23507863, &u), 0);
        EXPECT_EQ(write.putBooleanProc(w, 4, 2), 0);
        EXPECT_EQ(write.putTextProc(w, 5, text), 0);
        EXPECT_EQ(write.putAliasProc(w, 6, text), 0);
        EXPECT_EQ(write.putEnumeratedProc(w, 7, 0x54797065, 0x56616C75), 0);
        EXPECT_EQ(write.putObjectProc(w, 8, 0x436C7373, nested), 0);
        EXPECT_EQ(write.putCountProc(w, 9, 12), 0);
        EXPECT_EQ(write.putStringProc(w, 10, pascal), 0);
        // These four kinds of value are refused. They share key 11, and the key list compared
        // after the walk shows that nothing was stored under it.
        EXPECT_EQ(write.putClassProc(w, 11, 1), kResultParamErr);
        EXPECT_EQ(write.putSimpleReferenceProc(w, 11, nullptr), kResultParamErr);
        EXPECT_EQ(write.putScopedClassProc(w, 11, 1), kResultParamErr);
        EXPECT_EQ(write.putScopedObjectProc(w, 11, 1, nested), kResultParamErr);
    });
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(Handles().find(text)->locked) << "a handle argument is unlocked after use";

    const PIReadDescriptor r = read.openReadDescriptorProc(h, nullptr);
    ASSERT_NE(r, 0);
    DescriptorKeyID key = 0;
    DescType type = 0;
    // Starting at -1 shows that getKeyProc really writes the flags, since 0 is the expected result
    // for nearly all keys.
    int32_t flags = -1;
    std::vector<DescriptorKeyID> keys;
    int32_t i32 = 0;
    double d = 0;
    uint32_t unit = 0;
    Boolean b = 9;
    Handle out = nullptr;
    uint32_t u32 = 0;
    uint8_t str[256];
    // getKeyProc steps to the next key and makes it the current one. The getters take no key
    // argument and work on that current key, so each must be called before the next step.
    while (read.getKeyProc(r, &key, &type, &flags)) {
        keys.push_back(key);
        // Only the enumerated value under key 7 carries a flag; the other keys report 0.
        EXPECT_EQ(flags, key == 7 ? 0x2000 : 0);
        switch (key) {
        case 1:
            EXPECT_EQ(read.getIntegerProc(r, &i32), 0);
            EXPECT_EQ(i32, -7);
            break;
        case 2:
            EXPECT_EQ(read.getFloatProc(r, &d), 0);
            EXPECT_EQ(d, 2.5);
            break;
        case 3:
            EXPECT_EQ(read.getUnitFloatProc(r, &unit, &d), 0);
            EXPECT_EQ(unit, 0x23507863u);
            EXPECT_EQ(d, -1.0);
            break;
        case 4:
            EXPECT_EQ(read.getBooleanProc(r, &b), 0);
            EXPECT_EQ(b, 1) << "a put of 2 stores 1";
            break;
        case 5:
            EXPECT_EQ(read.getTextProc(r, &out), 0);
            EXPECT_EQ(bytesOf(out), "hello");
            break;
        case 6:
            EXPECT_EQ(type, 0x616C6973u);
            EXPECT_EQ(read.getAliasProc(r, &out), 0);
            EXPECT_EQ(bytesOf(out), "hello");
            break;
        case 7:
            EXPECT_EQ(read.getEnumeratedProc(r, &u32), 0);
            // Only the value comes back; this getter has no output for the enumeration's type that
            // was passed to the put.
            EXPECT_EQ(u32, 0x56616C75u);
            break;
        case 8:
            EXPECT_EQ(read.getObjectProc(r, &u32, &out), 0);
            EXPECT_EQ(u32, 0x436C7373u);
            // The nested object is handed out as a handle holding its own serialized bytes, here
            // those of the empty descriptor.
            EXPECT_EQ(bytesOf(out), std::string(6, '\0'));
            break;
        case 9:
            EXPECT_EQ(read.getCountProc(r, &u32), 0);
            EXPECT_EQ(u32, 12u);
            break;
        case 10:
            EXPECT_EQ(read.getStringProc(r, str), 0);
            // The result is a Pascal string with a zero added: length byte 3, the three letters,
            // then the terminator, 5 bytes in all.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(str), 5), std::string("\x03xyz\0", 5));
            break;
        }
    }
    // Without this check a key missing from the walk would pass unnoticed, because its case in the
    // switch would simply not run.
    EXPECT_EQ(keys, (std::vector<DescriptorKeyID>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(read.closeReadDescriptorProc(r), 0);
    // Closing a reader that is already closed still reports success, but the id no longer yields
    // keys.
    EXPECT_EQ(read.closeReadDescriptorProc(r), 0);
    EXPECT_FALSE(read.getKeyProc(r, &key, nullptr, nullptr));
}

TEST_F(DescriptorCallbacksTest, CloseOfAnEmptyWriterGivesSixZeroBytes)
{
    EXPECT_EQ(bytesOf(written([](PIWriteDescriptor) {})), std::string(6, '\0'));
    // The value 1 is a marker that is only compared, never dereferenced. For an unknown writer the
    // output is left alone, unlike a failed close of an existing writer, which sets it to null.
    Handle untouched = reinterpret_cast<Handle>(1);
    EXPECT_EQ(write.closeWriteDescriptorProc(123456789, &untouched), kResultParamErr);
    EXPECT_EQ(untouched, reinterpret_cast<Handle>(1));
}

TEST_F(DescriptorCallbacksTest, WriterWithAnEmptyStringCannotCloseUntilItIsReplaced)
{
    const uint8_t empty[] = {0};
    const uint8_t full[] = {1, 'a'};
    const PIWriteDescriptor w = write.openWriteDescriptorProc();
    // The put accepts a string of length 0; the failure comes only when the writer is closed and
    // the whole descriptor has to be stored.
    ASSERT_EQ(write.putStringProc(w, kA, empty), 0);
    Handle out = reinterpret_cast<Handle>(1);
    EXPECT_EQ(write.closeWriteDescriptorProc(w, &out), kResultMemFullErr);
    EXPECT_EQ(out, nullptr);
    // Putting under the same key replaces the empty string, which removes the one value that
    // blocked the close.
    ASSERT_EQ(write.putStringProc(w, kA, full), 0) << "the writer stays open";
    EXPECT_EQ(write.closeWriteDescriptorProc(w, &out), 0);
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(write.putIntegerProc(w, kA, 1), kResultParamErr) << "a closed writer is gone";
}

TEST_F(DescriptorCallbacksTest, WriteProcsRefuseBadArguments)
{
    const PIWriteDescriptor w = write.openWriteDescriptorProc();
    Handle empty = Handles().Allocate(0);
    EXPECT_EQ(write.putIntegerProc(0, kA, 1), kResultParamErr);
    EXPECT_EQ(write.putTextProc(w, kA, empty), kResultParamErr) << "a handle without bytes";
    // This is the address of a local variable, which the handle table never gave out.
    EXPECT_EQ(write.putTextProc(w, kA, reinterpret_cast<Handle>(&empty)), kResultParamErr) << "not a handle";
    EXPECT_EQ(write.putObjectProc(w, kA, 1, nullptr), kResultParamErr);
    EXPECT_EQ(write.putFloatProc(w, kA, nullptr), kResultParamErr);
    EXPECT_EQ(write.putStringProc(w, kA, nullptr), kResultParamErr);
    // A missing output is refused without ending the writer, which is why the next close can still
    // succeed.
    EXPECT_EQ(write.closeWriteDescriptorProc(w, nullptr), kResultParamErr);
    Handle out = nullptr;
    EXPECT_EQ(write.closeWriteDescriptorProc(w, &out), 0);
    EXPECT_EQ(bytesOf(out), std::string(6, '\0')) << "refused puts stored nothing";
}

// The read procedures are lenient about types: a mismatch returns 0 and leaves the output as it
// was, so a caller has to compare the type from getKeyProc or preset the output. Aliases are the
// exception tested here, and the suite is strict for the same integer read.
TEST_F(DescriptorCallbacksTest, ReadProcsOnOtherTypesLeaveOutputsAndSucceed)
{
    const double f = 1.5;
    Handle h = written([&](PIWriteDescriptor w) { write.putFloatProc(w, kA, &f); });
    const PIReadDescriptor r = read.openReadDescriptorProc(h, nullptr);
    // The marker 99 tells "succeeded without writing" apart from "succeeded and wrote 0".
    int32_t value = 99;
    // Opening a reader does not select the first key; getKeyProc has to be called once before a
    // getter can work.
    EXPECT_EQ(read.getIntegerProc(r, &value), kResultParamErr) << "no current key yet";
    DescriptorKeyID key = 0;
    ASSERT_TRUE(read.getKeyProc(r, &key, nullptr, nullptr));
    EXPECT_EQ(read.getIntegerProc(r, &value), 0);
    EXPECT_EQ(value, 99);
    Handle alias = reinterpret_cast<Handle>(1);
    EXPECT_EQ(read.getAliasProc(r, &alias), kResultParamErr) << "another type is an error for aliases";
    EXPECT_EQ(read.getTextProc(r, nullptr), kResultParamErr);
    EXPECT_EQ(read.getStringProc(r, nullptr), kResultParamErr);
    EXPECT_EQ(read.getIntegerProc(0, &value), kResultParamErr);
    EXPECT_EQ(read.getClassProc(r, nullptr), kResultParamErr);
    EXPECT_EQ(read.getSimpleReferenceProc(r, nullptr), kResultParamErr);

    // The suite refuses the same read.
    PIActionDescriptor d = 0;
    ASSERT_EQ(suite.HandleToDescriptor(h, &d), 0);
    EXPECT_EQ(suite.GetInteger(d, kA, &value), kResultParamErr);
}

TEST_F(DescriptorCallbacksTest, OpenReadRefusesWithZero)
{
    EXPECT_EQ(read.openReadDescriptorProc(nullptr, nullptr), 0);
    Handle damaged = Handles().Allocate(10);
    (*damaged)[9] = 1; // the trailing CRC no longer matches
    EXPECT_EQ(read.openReadDescriptorProc(damaged, nullptr), 0);
    Handle disposed = Handles().Allocate(6);
    // A disposed handle is still a non-null pointer, so a check for null would not catch it.
    Handles().dispose(disposed);
    EXPECT_EQ(read.openReadDescriptorProc(disposed, nullptr), 0);
}

TEST_F(DescriptorCallbacksTest, ReaderFollowsTheKeyArray)
{
    Handle h = written([&](PIWriteDescriptor w) {
        write.putIntegerProc(w, kA, 1);
        write.putIntegerProc(w, kB, 2);
    });
    // The zero ends the array. The reader first follows the array: kB is found, and kC is absent,
    // which gives false. After the array it walks the descriptor's own keys from the start, kA and
    // kB, and then reports the end.
    const DescriptorKeyID keys[] = {kB, kC, 0};
    const PIReadDescriptor r = read.openReadDescriptorProc(h, keys);
    DescriptorKeyID key = 0;
    std::vector<std::string> walk;
    // A fixed number of steps is needed, since false for the missing kC comes in the middle of the
    // walk and would stop a while loop after the first key.
    for (int i = 0; i < 5; ++i)
        walk.push_back(
            read.getKeyProc(r, &key, nullptr, nullptr) ? std::string(reinterpret_cast<char*>(&key), 1) : "-");
    EXPECT_EQ(walk, (std::vector<std::string>{"B", "-", "A", "B", "-"}));
}

TEST_F(DescriptorCallbacksTest, StringsAndPinnedValues)
{
    const std::string long300(300, 'q');
    Handle longText = textHandle(long300);
    const double big = 42.0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Handle h = written([&](PIWriteDescriptor w) {
        write.putTextProc(w, 1, longText);
        write.putIntegerProc(w, 2, 42);
        write.putFloatProc(w, 3, &big);
        write.putFloatProc(w, 4, &nan);
        write.putUnitFloatProc(w, 5, 7, &big);
    });
    const PIReadDescriptor r = read.openReadDescriptorProc(h, nullptr);
    DescriptorKeyID key = 0;
    ASSERT_TRUE(read.getKeyProc(r, &key, nullptr, nullptr));
    // One byte more than the 256 a full Pascal string takes, so that a terminator written after it
    // would be noticed.
    std::vector<uint8_t> str(257, '#');
    ASSERT_EQ(read.getStringProc(r, str.data()), 0);
    // A text of 300 bytes is cut to the 255 that the length byte can express; they fill str[1] to
    // str[255].
    EXPECT_EQ(str[0], 255);
    EXPECT_EQ(str[255], 'q');
    EXPECT_EQ(str[256], '#') << "no terminator after 255 bytes";

    ASSERT_TRUE(read.getKeyProc(r, &key, nullptr, nullptr));
    int32_t pinned = 0;
    // 42 lies above the range 0 to 10, so the maximum is returned.
    EXPECT_EQ(read.getPinnedIntegerProc(r, 0, 10, &pinned), 0);
    EXPECT_EQ(pinned, 10);

    ASSERT_TRUE(read.getKeyProc(r, &key, nullptr, nullptr));
    // lo is the larger of the two, so passing lo as minimum and hi as maximum gives the inverted
    // range 1 to 0, while hi and ten form the valid range 0 to 10.
    const double lo = 1.0;
    const double hi = 0.0;
    const double ten = 10.0;
    double out = -1;
    // An inverted range is an error for plain floats, whereas the unit float variant below accepts
    // one.
    EXPECT_EQ(read.getPinnedFloatProc(r, &lo, &hi, &out), kResultParamErr);
    EXPECT_EQ(read.getPinnedFloatProc(r, &hi, &ten, &out), 0);
    EXPECT_EQ(out, 10.0);
    ASSERT_TRUE(read.getKeyProc(r, &key, nullptr, nullptr));
    EXPECT_EQ(read.getPinnedFloatProc(r, &lo, &ten, &out), 0);
    EXPECT_EQ(out, 1.0) << "not a number gives the minimum";
    ASSERT_TRUE(read.getKeyProc(r, &key, nullptr, nullptr));
    uint32_t unit = 0;
    // The value is 42 with minimum 10 and maximum 1: the call succeeds and the maximum, 1, wins.
    EXPECT_EQ(read.getPinnedUnitFloatProc(r, &ten, &lo, &unit, &out), 0);
    EXPECT_EQ(unit, 7u);
    EXPECT_EQ(out, 1.0) << "a minimum above the maximum gives the maximum";
}

TEST_F(DescriptorCallbacksTest, SuiteKeysCountsAndIds)
{
    const PIActionDescriptor d = made();
    const PIActionDescriptor e = made();
    EXPECT_NE(d, e);
    ASSERT_EQ(suite.PutInteger(d, kB, 2), 0);
    ASSERT_EQ(suite.PutFloat(d, kA, 1.0), 0);
    uint32_t count = 9;
    EXPECT_EQ(suite.GetCount(d, &count), 0);
    EXPECT_EQ(count, 2u);
    // The plug-in's id is its low 32 bits, whatever the rest of the word holds.
    const PIActionDescriptor widened = static_cast<PIActionDescriptor>(
        (static_cast<uint64_t>(0xABCD) << 32) | static_cast<uint32_t>(d));
    count = 9;
    EXPECT_EQ(suite.GetCount(widened, &count), 0);
    EXPECT_EQ(count, 2u);
    // The 9 shows that a failing GetCount still writes its output: an unknown descriptor gives an
    // error and a count of 0.
    count = 9;
    EXPECT_EQ(suite.GetCount(123456789, &count), kResultParamErr);
    EXPECT_EQ(count, 0u);
    DescriptorKeyID key = 0;
    // kB was put first, yet index 0 is kA, so positions follow the key order and not the order of
    // the puts.
    EXPECT_EQ(suite.GetKey(d, 0, &key), 0);
    EXPECT_EQ(key, kA);
    // With two keys the valid indexes are 0 and 1.
    EXPECT_EQ(suite.GetKey(d, 2, &key), kResultParamErr);
    DescType type = 0;
    EXPECT_EQ(suite.GetType(d, kB, &type), 0);
    EXPECT_EQ(type, 0x6C6F6E67u);
    EXPECT_EQ(suite.GetType(d, kC, &type), kResultParamErr);
    Boolean yes = 9;
    // An absent key is an ordinary answer here, success with 0, while GetType treats the same key
    // as an error.
    EXPECT_EQ(suite.HasKey(d, kC, &yes), 0);
    EXPECT_EQ(yes, 0);
    // The list ends at the zero, and one result is written per key before it, so two slots are
    // enough.
    const DescriptorKeyID keys[] = {kC, kB, 0};
    Boolean has[2] = {9, 9};
    EXPECT_EQ(suite.HasKeys(d, keys, has), 0);
    EXPECT_EQ(has[0], 0);
    EXPECT_EQ(has[1], 1);
    // Gives e the same contents as d, so that the comparison below can differ only by id.
    ASSERT_EQ(suite.PutInteger(e, kB, 2), 0);
    ASSERT_EQ(suite.PutFloat(e, kA, 1.0), 0);
    EXPECT_EQ(suite.IsEqual(d, e, &yes), 0);
    EXPECT_EQ(yes, 0) << "ids are compared, not contents";
    EXPECT_EQ(suite.IsEqual(d, d, &yes), 0);
    EXPECT_EQ(yes, 1);
    EXPECT_EQ(suite.Erase(d, kA), 0);
    // Erasing a key that is already gone succeeds, so callers need not test for it first.
    EXPECT_EQ(suite.Erase(d, kA), 0);
    // Clear removes the values but keeps the descriptor: its id still answers, with a count of 0.
    // After Free, by contrast, the id is refused.
    EXPECT_EQ(suite.Clear(e), 0);
    EXPECT_EQ(suite.GetCount(e, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(suite.Free(d), 0);
    // A second Free of the same id also reports success.
    EXPECT_EQ(suite.Free(d), 0);
    EXPECT_EQ(suite.GetCount(d, &count), kResultParamErr);
    EXPECT_EQ(suite.Make(nullptr), kResultParamErr);
    EXPECT_EQ(suite.PutList(e, kA, 0), kResultParamErr);
    EXPECT_EQ(suite.GetAlias(e, kA, nullptr), kResultParamErr);
    EXPECT_EQ(suite.GetZString(e, kA, nullptr), kResultParamErr);
}

TEST_F(DescriptorCallbacksTest, SuiteStringsDataAndObjects)
{
    const PIActionDescriptor d = made();
    ASSERT_EQ(suite.PutString(d, kA, "abcdef"), 0);
    uint32_t length = 0;
    EXPECT_EQ(suite.GetStringLength(d, kA, &length), 0);
    EXPECT_EQ(length, 6u);
    char buffer[12];
    std::memset(buffer, '#', sizeof buffer);
    // The size of 5 is used up by "abcde", so no terminator is written and buffer[5] keeps its
    // '#'. With a size of 10 there is room for all 6 characters and a zero.
    EXPECT_EQ(suite.GetString(d, kA, buffer, 5), 0);
    EXPECT_EQ(std::string(buffer, 6), "abcde#");
    EXPECT_EQ(suite.GetString(d, kA, buffer, 10), 0);
    EXPECT_EQ(std::string(buffer, 7), std::string("abcdef\0", 7));
    EXPECT_EQ(suite.GetString(d, kA, nullptr, 10), kResultParamErr);

    const int32_t values[] = {1, -2, 3};
    ASSERT_EQ(suite.PutIntegers(d, kB, 3, values), 0);
    int32_t back[4] = {9, 9, 9, 9};
    // Asking for 4 integers when 3 are stored succeeds and copies 3; the last element keeps its 9,
    // and the result code gives no hint of the shortfall.
    EXPECT_EQ(suite.GetIntegers(d, kB, 4, back), 0);
    EXPECT_EQ(std::vector<int32_t>(back, back + 4), (std::vector<int32_t>{1, -2, 3, 9}));
    // 0x40000000 integers of 4 bytes come to 2^32 bytes, which would wrap to 0 in 32 bits. The
    // count is refused instead, with the same code as the negative length below.
    EXPECT_EQ(suite.PutIntegers(d, kB, 0x40000000u, values), kResultMemFullErr);
    EXPECT_EQ(suite.PutData(d, kB, -1, values), kResultMemFullErr);
    int32_t dataLength = 0;
    EXPECT_EQ(suite.GetDataLength(d, kB, &dataLength), 0);
    // 3 integers of 4 bytes each.
    EXPECT_EQ(dataLength, 12) << "refused puts left the value";
    ASSERT_EQ(suite.PutData(d, kC, 3, "xyz"), 0);
    char data[3];
    // GetData takes no buffer size, so the caller must provide at least the length that
    // GetDataLength reports.
    EXPECT_EQ(suite.GetData(d, kC, data), 0);
    EXPECT_EQ(std::string(data, 3), "xyz");

    ASSERT_EQ(suite.PutInteger64(d, 1, -5), 0);
    int64_t i64 = 0;
    EXPECT_EQ(suite.GetInteger64(d, 1, &i64), 0);
    EXPECT_EQ(i64, -5);
    ASSERT_EQ(suite.PutBoolean(d, 2, 7), 0);
    Boolean b = 0;
    EXPECT_EQ(suite.GetBoolean(d, 2, &b), 0);
    EXPECT_EQ(b, 1);
    ASSERT_EQ(suite.PutEnumerated(d, 3, 4, 5), 0);
    uint32_t et = 0;
    uint32_t ev = 0;
    // Either output of an enumerated value may be null, so a caller can ask for just the type or
    // just the value.
    EXPECT_EQ(suite.GetEnumerated(d, 3, &et, nullptr), 0);
    EXPECT_EQ(suite.GetEnumerated(d, 3, nullptr, &ev), 0);
    EXPECT_EQ(et, 4u);
    EXPECT_EQ(ev, 5u);
    ASSERT_EQ(suite.PutUnitFloat(d, 4, 6, 0.5), 0);
    uint32_t unit = 0;
    double f = 0;
    EXPECT_EQ(suite.GetUnitFloat(d, 4, &unit, &f), 0);
    EXPECT_EQ(unit, 6u);
    EXPECT_EQ(f, 0.5);

    const PIActionDescriptor inner = made();
    ASSERT_EQ(suite.PutInteger(inner, kA, 77), 0);
    ASSERT_EQ(suite.PutObject(d, 5, 0x4F626A31, inner), 0);
    uint32_t cls = 0;
    PIActionDescriptor got = 0;
    ASSERT_EQ(suite.GetObject(d, 5, &cls, &got), 0);
    EXPECT_EQ(cls, 0x4F626A31u);
    int32_t value = 0;
    // Reads through the id that GetObject returned, not through inner, which shows that the nested
    // contents came along.
    EXPECT_EQ(suite.GetInteger(got, kA, &value), 0);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(suite.PutObject(d, 5, 1, 123456789), kResultParamErr);
    const PIActionDescriptor broken = made();
    // An empty string can be put but not serialized, which makes this descriptor usable as an
    // ordinary id and unusable wherever its bytes are needed.
    ASSERT_EQ(suite.PutString(broken, kA, ""), 0);
    EXPECT_EQ(suite.PutObject(d, 6, 1, broken), kResultParamErr) << "a nested descriptor that cannot be stored";
    Handle handle = reinterpret_cast<Handle>(1);
    // The suite reports a parameter error for this, where closing a writer with the same content
    // reports exhausted memory. Both set the output handle to null.
    EXPECT_EQ(suite.AsHandle(broken, &handle), kResultParamErr);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(DescriptorCallbacksTest, SuiteHandlesRoundTrip)
{
    const PIActionDescriptor d = made();
    ASSERT_EQ(suite.PutInteger(d, kA, 5), 0);
    Handle h = nullptr;
    ASSERT_EQ(suite.AsHandle(d, &h), 0);
    PIActionDescriptor back = 0;
    ASSERT_EQ(suite.HandleToDescriptor(h, &back), 0);
    int32_t value = 0;
    EXPECT_EQ(suite.GetInteger(back, kA, &value), 0);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(suite.AsHandle(d, nullptr), kResultParamErr);
    EXPECT_EQ(suite.HandleToDescriptor(nullptr, &back), kResultParamErr);
    (*h)[Handles().recordedSize(h) - 1] ^= 1;
    // One flipped bit in the last byte breaks the match with the trailing CRC, so the handle that
    // was accepted above is now refused.
    EXPECT_EQ(suite.HandleToDescriptor(h, &back), kResultParamErr);
}

TEST_F(DescriptorCallbacksTest, PutZStringNeedsAnExistingKey)
{
    const ZStringSuiteRecord& z = *static_cast<const ZStringSuiteRecord*>(GetZStringSuite());
    ASZString text = 0;
    ASSERT_EQ(z.MakeFromCString("\xC3\xA9t\xC3\xA9", 0xFFFFFFFFu, &text), 0);
    const PIActionDescriptor d = made();
    EXPECT_EQ(suite.PutZString(d, kA, text), kResultParamErr);
    Boolean has = 1;
    suite.HasKey(d, kA, &has);
    EXPECT_EQ(has, 0) << "nothing stored";
    // The integer only brings the key into being; the next put then replaces it with the string,
    // as the successful length query shows.
    ASSERT_EQ(suite.PutInteger(d, kA, 1), 0);
    EXPECT_EQ(suite.PutZString(d, kA, text), 0);
    uint32_t length = 0;
    EXPECT_EQ(suite.GetStringLength(d, kA, &length), 0);
    // The text contains letters outside ASCII, so its byte count depends on the encoding it is
    // stored in; the test asks only that something was stored.
    EXPECT_GT(length, 0u);
    EXPECT_EQ(suite.PutZString(d, kA, 0), kResultParamErr);
    z.Release(text);
}

TEST_F(DescriptorCallbacksTest, ActionControlMakesEmptyDescriptors)
{
    using Maker = SPErr (*)(PIActionDescriptor*);
    using Other = SPErr (*)();
    // Both suites are read as plain arrays of function pointers, so the slot numbers below fix the
    // position of each procedure. Each pointer has to be cast to its real signature before the
    // call.
    const auto* control = static_cast<void (*const*)()>(GetActionControlSuite());
    const auto* basic = static_cast<void (*const*)()>(GetBasicActionControlSuite());
    PIActionDescriptor a = 0;
    PIActionDescriptor b = 0;
    ASSERT_EQ(reinterpret_cast<Maker>(basic[0])(&a), 0);
    ASSERT_EQ(reinterpret_cast<Maker>(control[1])(&b), 0);
    EXPECT_NE(a, b);
    // Looks in the registry itself, which shows that the ids belong to registered descriptors and
    // are not merely distinct numbers.
    EXPECT_NE(Descriptors().actions.find(DescriptorKey(a)), nullptr);
    EXPECT_NE(Descriptors().actions.find(DescriptorKey(b)), nullptr);
    // Slot 1 is left out because it is the one that makes descriptors, checked above.
    for (int slot : {0, 2, 3, 4, 5, 6, 7})
        EXPECT_EQ(reinterpret_cast<Other>(control[slot])(), -1) << slot;
    for (int slot : {1, 2, 3})
        EXPECT_EQ(reinterpret_cast<Other>(basic[slot])(), -1) << slot;
    EXPECT_EQ(ActionControlSuite::NewEmptyDescriptor(nullptr), kSPBadParameterError);
}

// Handles that cannot be had: each procedure reports exhausted memory (or its own code) and hands
// out no handle.
TEST_F(DescriptorCallbacksTest, NoHandleForTheResultIsReportedAsSuch)
{
    // Everything that needs a handle of more than 4 bytes is prepared here, before the limit is
    // lowered.
    const PIWriteDescriptor w = write.openWriteDescriptorProc();
    ASSERT_EQ(write.putIntegerProc(w, kA, 1), 0);
    Handle text = textHandle("0123456789");
    Handle h = written([&](PIWriteDescriptor other) {
        write.putTextProc(other, kA, text);
        // The put takes these ten digits as object data although they are not a serialized
        // descriptor; the test needs only a value too large for the limit.
        write.putObjectProc(other, kB, 1, text);
    });
    const PIReadDescriptor r = read.openReadDescriptorProc(h, nullptr);
    const PIActionDescriptor d = made();
    ASSERT_EQ(suite.PutInteger(d, kA, 1), 0);

    // The limit belongs to the shared handle table. A failed ASSERT returns from the test at once,
    // and the destructor then still restores it for later tests.
    struct Limit
    {
        // Even an empty descriptor takes 6 bytes, so with a limit of 4 no descriptor can be turned
        // into a handle.
        Limit() { Handles().setSizeLimit(4); }
        ~Limit() { Handles().setSizeLimit(INT32_MAX); }
    } limit;
    Handle out = reinterpret_cast<Handle>(1);
    EXPECT_EQ(write.closeWriteDescriptorProc(w, &out), kResultMemFullErr);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<Handle>(1);
    EXPECT_EQ(suite.AsHandle(d, &out), kResultMemFullErr);
    EXPECT_EQ(out, nullptr);
    DescriptorKeyID key = 0;
    ASSERT_TRUE(read.getKeyProc(r, &key, nullptr, nullptr));
    out = reinterpret_cast<Handle>(1);
    // Text reports a parameter error when its handle cannot be allocated, while the object read
    // below reports exhausted memory; both set the output to null.
    EXPECT_EQ(read.getTextProc(r, &out), kResultParamErr);
    EXPECT_EQ(out, nullptr);
    ASSERT_TRUE(read.getKeyProc(r, &key, nullptr, nullptr));
    out = reinterpret_cast<Handle>(1);
    uint32_t cls = 0;
    EXPECT_EQ(read.getObjectProc(r, &cls, &out), kResultMemFullErr);
    EXPECT_EQ(out, nullptr);

    // Lifted by hand before the scope ends, because the same writer must now close successfully.
    // The destructor later sets the same value again.
    Handles().setSizeLimit(INT32_MAX);
    EXPECT_EQ(write.closeWriteDescriptorProc(w, &out), 0) << "the writer stayed open";
    EXPECT_NE(out, nullptr);
}

} // namespace
