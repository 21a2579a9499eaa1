// The basic suite as a plug-in sees it: suite lookup, token comparison, blocks, ids and the lock.

#include "adobeiface/ground/ApiLock.h"
#include "adobeiface/ground/NewPortId.h"
#include "adobeiface/memory/SizedBlock.h"
#include "adobeiface/suites/BasicSuite.h"
#include "adobeiface/suites/UnimplementedSuites.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

using namespace Vemar::AdobeIFace;
using Vemar::Testing::MessageCapture;

namespace {

// Walks a table of name and version pairs, each looked up once. A served row must return 0,
// replace the output with a non-null record and log nothing; a refused one must return the
// unimplemented error, leave the output as it was and log exactly one message.
TEST(SuiteAccessTest, LookupFollowsTheTableNamesAndVersionTests)
{
    // An address that is only compared and never read through. It tells an output left alone from
    // one overwritten with null, which a null start value could not.
    const void* sentinel = reinterpret_cast<const void*>(0x1234);
    const struct
    {
        const char* name;
        int32_t version;
        bool served;
    } cases[] = {
        {"SP Plug-ins Suite", 5, true},
        {"SP Plug-ins Suite", -1, true}, // every at-most test takes negative versions
        {"SP Plug-ins Suite", 6, false},
        {"SP Access Suite", 3, true},
        {"SP Access Suite", 4, false},
        {"sp access suite", 3, false}, // names compare byte for byte
        {"SP Block Debug Suite", 2, true},
        {"SP Block Debug Suite", 3, false},
        {"No Such Suite", 1, false},
        {"", 1, false},
        {"Photoshop ChannelPorts Suite for Plug-ins", 3, true},
        {"Photoshop ChannelPorts Suite for Plug-ins", 4, false},
        {"Photoshop ColorSpace Suite for Plug-ins", 1, true},
        {"Photoshop ColorSpace Suite for Plug-ins", 2, false}, // a known name at a version it lacks
        {"Photoshop UIHooks Suite for Plug-ins", 3, true},
        {"Photoshop UIHooks Suite for Plug-ins", 4, false},
        {"AS ZString Suite", 1, true},
        {"AS ZString Suite", 2, false},
        {"Photoshop Handle Suite for Plug-ins", 1, true},
        {"Photoshop Handle Suite for Plug-ins", 2, true},
        {"Photoshop Handle Suite for Plug-ins", 3, false},
        {"Photoshop Buffer Suite for Plug-ins", 1, true},
        {"Photoshop Buffer Suite for Plug-ins", 2, false},
        {"Photoshop Property Suite for Plug-ins", 1, true},
        {"df135115-c769-11d0-8079-00c04fd7ec47", 5, true},
        {"df135115-c769-11d0-8079-00c04fd7ec47", 6, false},
        {"61e608b0-40fd-11d1-8da3-00c04fd5f7ee", 1, true},
        {"3eb7c480-8797-11d1-8da7-00c04fd5f7ee", 3, true},
        {"bc1e4d70-f953-11d0-8d9f-00c04fd5f7ee", 6, true},
        {"bc1e4d70-f953-11d0-8d9f-00c04fd5f7ee", 7, false},
        {"df135117-c769-11d0-8079-00c04fd7ec47", 99, true}, // any version
        {"df135117-c769-11d0-8079-00c04fd7ec47", -7, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.version));
        // Made anew for each row because the checks below count the messages of a single lookup:
        // none when served, one when refused.
        MessageCapture capture;
        const void* suite = sentinel;
        const SPErr result = AcquireSuite(c.name, c.version, &suite);
        if (c.served) {
            EXPECT_EQ(result, 0);
            EXPECT_NE(suite, sentinel);
            EXPECT_NE(suite, nullptr);
            EXPECT_TRUE(MessageCapture::messages().empty());
        } else {
            EXPECT_EQ(result, kSPUnimplementedError);
            EXPECT_EQ(suite, sentinel) << "the output must stay untouched";
            // Asserted rather than expected, since the next check indexes the first message; a
            // failure here ends the whole test and skips the remaining rows.
            ASSERT_EQ(MessageCapture::messages().size(), 1u);
            // The message quotes the name but not the version: asking for "SP Access Suite" at 4
            // logs the same text as asking for it at any other refused version.
            EXPECT_EQ(MessageCapture::messages()[0],
                QString("AcquireSuite( char* name = \"%1\" ) : Unimplemented").arg(c.name).toStdString());
        }
    }
}

TEST(SuiteAccessTest, NullNameOrOutputIsABadParameter)
{
    const void* suite = nullptr;
    // The name and version here are ones the lookup serves, so the null output alone must cause
    // the refusal.
    EXPECT_EQ(AcquireSuite(nullptr, 1, &suite), kSPBadParameterError);
    EXPECT_EQ(AcquireSuite("SP Access Suite", 1, nullptr), kSPBadParameterError);
}

TEST(SuiteAccessTest, ServedRecordsAreStableAndAnswerUnimplemented)
{
    const void* first = nullptr;
    const void* second = nullptr;
    ASSERT_EQ(AcquireSuite("SP Access Suite", 1, &first), 0);
    ASSERT_EQ(AcquireSuite("SP Access Suite", 2, &second), 0);
    // Versions 1 and 2 are both served from one record, so a caller holding either pointer sees
    // the same table.
    EXPECT_EQ(first, second);
    using Proc = SPErr (*)();
    // The record is walked as a plain array of procedure pointers called with no arguments, so
    // each of these slots has to answer without relying on any.
    const auto* access = static_cast<const Proc*>(first);
    for (int slot = 0; slot < 12; ++slot)
        EXPECT_EQ(access[slot](), kSPUnimplementedError) << "slot " << slot;
    const void* plugins = nullptr;
    ASSERT_EQ(AcquireSuite("SP Plug-ins Suite", 5, &plugins), 0);
    for (int slot = 0; slot < 28; ++slot) {
        // Slot 8 is left out, so 27 of the 28 slots are checked for the plain unimplemented
        // answer.
        if (slot != 8) {
            EXPECT_EQ(static_cast<const Proc*>(plugins)[slot](), kSPUnimplementedError) << "slot " << slot;
        }
    }
}

TEST(SuiteAccessTest, FileQueryRefusesAPluginReferenceAndANullFileRecord)
{
    SPPlatformFileSpecification spec;
    // A known fill, so that a write to the start of the path by the refused call shows.
    std::memset(spec.path, 'x', sizeof spec.path);
    int reference = 0;
    // The address of a local int serves merely as a non-null reference. With a valid record it
    // gets the unimplemented answer, while the null record below is reported as a bad parameter.
    EXPECT_EQ(SPPluginsSuite::GetPluginFileSpecification(&reference, &spec), kSPUnimplementedError);
    EXPECT_EQ(spec.path[0], 'x');
    EXPECT_EQ(SPPluginsSuite::GetPluginFileSpecification(nullptr, nullptr), kSPBadParameterError);
}

TEST(SuiteAccessTest, IsEqualComparesTokens)
{
    SPBasicSuite* basic = GetSPBasicSuite();
    // Null equals only null, and a match answers 1, the reverse of the strcmp convention.
    EXPECT_EQ(basic->IsEqual(nullptr, nullptr), 1);
    EXPECT_EQ(basic->IsEqual("a", nullptr), 0);
    EXPECT_EQ(basic->IsEqual(nullptr, "a"), 0);
    EXPECT_EQ(basic->IsEqual("abc", "abc"), 1);
    EXPECT_EQ(basic->IsEqual("abc", "abd"), 0);
    EXPECT_EQ(basic->IsEqual("abc", "ABC"), 0);
    EXPECT_EQ(basic->Undefined(), 0);
    // Releasing succeeds even for a name that was never acquired.
    EXPECT_EQ(basic->ReleaseSuite("anything", 7), 0);
}

TEST(SuiteAccessTest, BlocksCarryTheirSize)
{
    SPBasicSuite* basic = GetSPBasicSuite();
    void* block = reinterpret_cast<void*>(1);
    ASSERT_EQ(basic->AllocateBlock(10, &block), 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(SizedBlockSize(block), 10u);
    std::memset(block, 0x5A, 10);

    void* grown = nullptr;
    ASSERT_EQ(basic->ReallocateBlock(block, 4000, &grown), 0);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(SizedBlockSize(grown), 4000u);
    // Index 9 is the last of the 10 bytes filled before growing, so the old contents must have
    // been carried over to their end. Only the grown block is freed, as the old pointer is given
    // up by the successful reallocation.
    EXPECT_EQ(static_cast<unsigned char*>(grown)[9], 0x5A);
    EXPECT_EQ(basic->FreeBlock(grown), 0);

    // A block of 0 bytes is a real allocation and is freed like any other (the leak checker
    // watches this).
    void* empty = nullptr;
    ASSERT_EQ(basic->AllocateBlock(0, &empty), 0);
    EXPECT_EQ(SizedBlockSize(empty), 0u);
    EXPECT_EQ(basic->FreeBlock(empty), 0);
}

TEST(SuiteAccessTest, BlockProceduresRefuseBadArguments)
{
    SPBasicSuite* basic = GetSPBasicSuite();
    // Starts neither null nor usable, so both outcomes can be seen: a bad parameter leaves it at
    // 1, a failed allocation sets it to null.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(basic->AllocateBlock(10, nullptr), kSPBadParameterError);
    EXPECT_EQ(basic->FreeBlock(nullptr), kSPBadParameterError);
    EXPECT_EQ(basic->ReallocateBlock(nullptr, 10, &out), kSPBadParameterError);
    EXPECT_EQ(out, reinterpret_cast<void*>(1)) << "no allocation for a null block";
    void* block = nullptr;
    ASSERT_EQ(basic->AllocateBlock(4, &block), 0);
    EXPECT_EQ(basic->ReallocateBlock(block, 4, nullptr), kSPBadParameterError);
    // A negative size is memory no one can have: the output is written null.
    EXPECT_EQ(basic->AllocateBlock(-1, &out), kSPOutOfMemoryError);
    EXPECT_EQ(out, nullptr);
    void* moved = reinterpret_cast<void*>(1);
    EXPECT_EQ(basic->ReallocateBlock(block, -5, &moved), kSPOutOfMemoryError);
    EXPECT_EQ(moved, nullptr);
    EXPECT_EQ(SizedBlockSize(block), 4u) << "a failed reallocation keeps the old block whole";
    // Neither refused reallocation took the block over, so it is still this test's to free, once.
    EXPECT_EQ(basic->FreeBlock(block), 0);
}

TEST(SuiteAccessTest, PortIdsAreUniqueAndNeverZero)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    // Sized before the threads start and never resized after, so each thread appends to a list of
    // its own without a lock.
    std::vector<std::vector<int64_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < kEach; ++i)
                ids[t].push_back(NewPortId());
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<int64_t> all;
    for (const auto& list : ids) {
        // Checks that ids rise within one thread. Equal neighbours would pass here; the set's size
        // below catches duplicates.
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        all.insert(list.begin(), list.end());
    }
    // 4 threads of 2000 ids must leave 8000 distinct ones; one id handed out twice would leave
    // 7999.
    EXPECT_EQ(all.size(), std::size_t(kThreads * kEach));
    EXPECT_EQ(all.count(0), 0u);
    EXPECT_GE(*all.begin(), 1);
    // Widening keeps the sign: -2 stays -2, where filling the upper half of 64 bits with zeros
    // would give 4294967294.
    EXPECT_EQ(WidenPortId(-2), int64_t(-2));
}

TEST(SuiteAccessTest, ApiLockExcludesOtherThreadsAndIsReleasedByUnwinding)
{
    {
        ApiLock lock;
        // Starts true so that the check fails unless the other thread really tried and was turned
        // away.
        bool acquiredElsewhere = true;
        // The attempt has to come from a second thread, because one by the holder would not show
        // that others are kept out.
        std::thread other([&] {
            acquiredElsewhere = ApiMutex().tryLock();
            if (acquiredElsewhere)
                ApiMutex().unlock();
        });
        // Joined while the guard is still in scope, so the attempt falls within the hold and the
        // flag is written before it is read.
        other.join();
        EXPECT_FALSE(acquiredElsewhere);
    }
    try {
        ApiLock lock;
        throw 1;
    } catch (int) { }
    ASSERT_TRUE(ApiMutex().tryLock()) << "the guard must release the lock during unwinding";
    // The successful try took the lock, so it is given back here; otherwise later users on other
    // threads would wait forever.
    ApiMutex().unlock();
}

} // namespace
