/*
 * Checks the result codes of the action reference suite and of the image services record. Make
 * gives out no reference, so lookups in the shared reference table find nothing and the getters
 * and putters answer -50. To reach the success paths, a second test plants one entry in that table
 * and rewrites it through one form after another, reading each back. It must empty the table
 * again, because the failure test expects it empty.
 */
#include "adobeiface/descriptors/ActionReferenceSuite.h"
#include "adobeiface/suites/BasicSuite.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Vemar::AdobeIFace;
namespace S = Vemar::AdobeIFace::ActionReferenceSuite;

namespace {

TEST(ActionReferenceSuiteTest, NothingMakesAReferenceSoEveryLookupFails)
{
    ActionReferenceHandle made = 0;
    EXPECT_EQ(S::Make(&made), -1);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(S::Free(made), -1);
    ActionReferenceHandle container = 0;
    EXPECT_EQ(S::GetContainer(5, &container), -1);
    // Zero, a small positive value and a negative one are all just keys that are absent from the
    // table, so none of them gets special treatment.
    for (const ActionReferenceHandle reference :
        {ActionReferenceHandle(0), ActionReferenceHandle(1), ActionReferenceHandle(-1)}) {
        int32_t i32 = 0;
        uint32_t u32 = 0;
        char name[8];
        EXPECT_EQ(S::GetForm(reference, &i32), -50);
        EXPECT_EQ(S::GetDesiredClass(reference, &i32), -50);
        EXPECT_EQ(S::PutName(reference, 1, "x"), -50);
        EXPECT_EQ(S::PutIndex(reference, 1, 2), -50);
        EXPECT_EQ(S::PutIdentifier(reference, 1, 2), -50);
        EXPECT_EQ(S::PutOffset(reference, 1, 2), -50);
        EXPECT_EQ(S::PutEnumerated(reference, 1, 2, 3), -50);
        EXPECT_EQ(S::PutProperty(reference, 1, 2), -50);
        EXPECT_EQ(S::PutClass(reference, 1), -50);
        EXPECT_EQ(S::GetNameLength(reference, &u32), -50);
        EXPECT_EQ(S::GetName(reference, name, sizeof name), -50);
        EXPECT_EQ(S::GetIndex(reference, &u32), -50);
        EXPECT_EQ(S::GetIdentifier(reference, &u32), -50);
        EXPECT_EQ(S::GetOffset(reference, &i32), -50);
        EXPECT_EQ(S::GetEnumerated(reference, &i32, &i32), -50);
        EXPECT_EQ(S::GetProperty(reference, &i32), -50);
    }
    EXPECT_TRUE(ActionReferenceTable().empty());

    const void* suite = nullptr;
    ASSERT_EQ(AcquireSuite("df135117-c769-11d0-8079-00c04fd7ec47", 1, &suite), 0);
    using Proc = int32_t (*)();
    // Slots 19 and 20 are called by position with no arguments, which works only while they ignore
    // their parameters and return a plain -1.
    EXPECT_EQ(static_cast<const Proc*>(suite)[19](), -1);
    EXPECT_EQ(static_cast<const Proc*>(suite)[20](), -1);
}

// What the procedures do with an entry, shown on one placed in the table by hand (the suite
// itself cannot make one). The key is the reference's low 32 bits widened with the sign.
TEST(ActionReferenceSuiteTest, FormsOfAnEntry)
{
    // 0xFFFFFFFE read as a signed 32-bit number is -2, so the handle below finds the entry stored
    // here under -2.
    ActionReferenceTable()[-2] = ActionReferenceEntry();
    const ActionReferenceHandle reference = static_cast<ActionReferenceHandle>(0xFFFFFFFEu);
    int32_t form = 0;
    int32_t cls = 0;

    ASSERT_EQ(S::PutName(reference, 11, "layer"), 0);
    EXPECT_EQ(S::GetForm(reference, &form), 0);
    EXPECT_EQ(form, 0x6E616D65); // 'name'
    EXPECT_EQ(S::GetDesiredClass(reference, &cls), 0);
    EXPECT_EQ(cls, 11);
    uint32_t length = 0;
    EXPECT_EQ(S::GetNameLength(reference, &length), 0);
    EXPECT_EQ(length, 5u);
    char name[8];
    // The filler makes a byte written past the allowed length visible: with a maximum of 3, index
    // 3 must still hold '#'.
    std::memset(name, '#', sizeof name);
    EXPECT_EQ(S::GetName(reference, name, 3), 0);
    EXPECT_EQ(std::string(name, 4), "lay#") << "at most the maximum, no terminator";
    EXPECT_EQ(S::GetName(reference, name, 0), -50);
    EXPECT_EQ(S::PutName(reference, 11, nullptr), -50);
    uint32_t index = 0;
    // The entry still has the name form from PutName, and a getter answers only for its own form.
    EXPECT_EQ(S::GetIndex(reference, &index), -50) << "wrong form";

    // Each put reuses the same entry and replaces its form, class and data, so no new entry is
    // needed between forms.
    ASSERT_EQ(S::PutEnumerated(reference, 12, 7, 9), 0);
    int32_t type = 0;
    int32_t value = 0;
    EXPECT_EQ(S::GetEnumerated(reference, &type, &value), 0);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(S::GetEnumerated(reference, &type, nullptr), -50);

    ASSERT_EQ(S::PutOffset(reference, 13, -4), 0);
    int32_t offset = 0;
    EXPECT_EQ(S::GetOffset(reference, &offset), 0);
    EXPECT_EQ(offset, -4);
    // Only the class changes, from 13 to 99; the offset form and its -4 stay readable.
    ASSERT_EQ(S::PutClass(reference, 99), 0);
    EXPECT_EQ(S::GetDesiredClass(reference, &cls), 0);
    EXPECT_EQ(cls, 99);
    EXPECT_EQ(S::GetOffset(reference, &offset), 0) << "PutClass keeps form and data";
    EXPECT_EQ(S::GetOffset(reference, nullptr), -50);

    ASSERT_EQ(S::PutIndex(reference, 1, 42), 0);
    EXPECT_EQ(S::GetIndex(reference, &index), 0);
    EXPECT_EQ(index, 42u);
    ASSERT_EQ(S::PutIdentifier(reference, 1, 43), 0);
    EXPECT_EQ(S::GetIdentifier(reference, &index), 0);
    EXPECT_EQ(index, 43u);
    ASSERT_EQ(S::PutProperty(reference, 1, 44), 0);
    int32_t key = 0;
    EXPECT_EQ(S::GetProperty(reference, &key), 0);
    EXPECT_EQ(key, 44);
    // The table outlives this test, so the planted entry has to go.
    ActionReferenceTable().clear();
}

TEST(ImageServicesProcsTest, SixProceduresThatFail)
{
    const ImageServicesProcs* procs = GetImageServicesProcs();
    EXPECT_EQ(procs->imageServicesProcsVersion, 1);
    EXPECT_EQ(procs->numImageServicesProcs, 6);
    // The declared count is checked above on its own; this loop runs over the array itself,
    // calling each entry without arguments.
    for (auto proc : procs->procs)
        EXPECT_EQ(reinterpret_cast<int32_t (*)()>(proc)(), -1);
}

} // namespace
