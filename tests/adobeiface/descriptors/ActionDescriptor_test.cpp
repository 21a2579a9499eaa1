// Action descriptors in memory and in their serial form: values of every type, both loaders, the
// golden bytes of a small descriptor, and malformed forms refused with their texts.

#include "adobeiface/descriptors/ActionDescriptor.h"
#include "adobeiface/descriptors/DescriptorCrc.h"
#include "adobeiface/descriptors/DescriptorRegistry.h"
#include "adobeiface/memory/HandleTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

using namespace Vemar::AdobeIFace;

namespace {

using Bytes = std::vector<uint8_t>;

// The text of what a call throws, or "" when it does not throw.
std::string thrownText(const std::function<void()>& call)
{
    // The exact texts are part of what these tests pin down. Exceptions that do not derive from
    // std::exception pass through and fail the test.
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Runs the same bytes through both loaders into separate maps. A refusal by either one throws out
// of here and fails the calling test.
Bytes loadBoth(const Bytes& serial, DescriptorMap& last, DescriptorMap& first)
{
    LoadSerialVerifyLast(last, serial.data(), serial.size());
    LoadSerialVerifyFirst(first, serial.data(), serial.size());
    return serial;
}

// A key record as the serial form lays it out, with its own CRC.
Bytes record(uint32_t key, uint32_t type, const Bytes& value)
{
    // The body is type, length and value. The record CRC is taken over these alone, and the key is
    // put in front afterwards, so a changed key is caught by the trailing CRC and not by the
    // record's own.
    Bytes body(8);
    const auto length = static_cast<uint32_t>(value.size());
    std::memcpy(body.data(), &type, 4);
    std::memcpy(body.data() + 4, &length, 4);
    body.insert(body.end(), value.begin(), value.end());
    const uint16_t crc = DescriptorCrc(body.data(), body.size());
    Bytes out(4);
    std::memcpy(out.data(), &key, 4);
    out.insert(out.end(), body.begin(), body.end());
    // The CRC is stored low byte first: 0xA971 appears in kGolden as 71 A9.
    out.push_back(static_cast<uint8_t>(crc));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    return out;
}

// Count, records and the trailing CRC.
Bytes form(uint32_t count, const std::vector<Bytes>& records)
{
    // The count is written as given and not taken from the records, so a test can build a form
    // whose count is wrong but whose CRC is right.
    Bytes out(4);
    std::memcpy(out.data(), &count, 4);
    for (const Bytes& r : records)
        out.insert(out.end(), r.begin(), r.end());
    // The trailing CRC covers the count and the full records, their own CRCs included.
    const uint16_t crc = DescriptorCrc(out.data(), out.size());
    out.push_back(static_cast<uint8_t>(crc));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    return out;
}

// Two keys: 1 -> long 7, 'Nm  ' -> TEXT "ab"; made independently of the host's code.
const Bytes kGolden = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x67, 0x6E, 0x6F, 0x6C, 0x04, 0x00, 0x00, 0x00,
    0x07, 0x00, 0x00, 0x00, 0x71, 0xA9, 0x20, 0x20, 0x6D, 0x4E, 0x54, 0x58, 0x45, 0x54, 0x02, 0x00, 0x00, 0x00, 0x61,
    0x62, 0xA1, 0x06, 0x9D, 0x1D};

TEST(DescriptorCrcTest, IsCrc16Arc)
{
    const char check[] = "123456789";
    EXPECT_EQ(DescriptorCrc(check, 9), 0xBB3D);
    // No input leaves the CRC at 0. Zero bytes keep it there, which is why an empty descriptor
    // ends in a zero CRC.
    EXPECT_EQ(DescriptorCrc(check, 0), 0);
}

// Each case pairs a value with its own check, which runs against the maps of both loaders, so that
// the two cannot drift apart in how they read a type.
TEST(ActionDescriptorTest, EveryValueTypeSurvivesTheSerialFormAndBothLoaders)
{
    // A complete serial form, used below as the contents of the object value.
    const Bytes nested = TActionDescriptor::makeEmpty().storeToVector();
    const uint8_t raw[] = {0, 1, 2, 0xFF};
    const struct
    {
        const char* name;
        uint32_t key;
        DescriptorValue value;
        std::function<void(const DescriptorValue&)> check;
    } cases[] = {
        {"long", 1, DescriptorValue::integer(-5), [](auto& v) { EXPECT_EQ(v.asInteger(), -5); }},
        {"doub", 2, DescriptorValue::floating(2.5), [](auto& v) { EXPECT_EQ(v.asFloat(), 2.5); }},
        {"UntF", 3, DescriptorValue::unitFloat(0x23507263, -1.25),
            [](auto& v) {
                EXPECT_EQ(v.asUnitFloat().unit, 0x23507263);
                EXPECT_EQ(v.asUnitFloat().value, -1.25);
                // The length is checked too, because it is written into the serial form and a
                // change would alter the stored bytes.
                EXPECT_EQ(v.length(), 16u);
            }},
        {"bool", 4, DescriptorValue::boolean(true), [](auto& v) { EXPECT_TRUE(v.asBoolean()); }},
        {"TEXT", 5, DescriptorValue::text("hello"),
            [](auto& v) {
                // Filled with # so that the string can only end after "hello" if copyText writes
                // the terminator. The text length does not count it.
                char buffer[8] = "#######";
                v.copyText(buffer, sizeof buffer);
                EXPECT_STREQ(buffer, "hello");
                EXPECT_EQ(v.textLength(), 5u);
            }},
        {"enum", 6, DescriptorValue::enumerated(11, -12),
            [](auto& v) {
                EXPECT_EQ(v.asEnumerated().type, 11);
                EXPECT_EQ(v.asEnumerated().value, -12);
            }},
        {"comp", 7, DescriptorValue::integer64(-0x123456789AB),
            [](auto& v) { EXPECT_EQ(v.asInteger64(), -0x123456789AB); }},
        {"Objc", 0x80000000u, DescriptorValue::object(0x4F626A31, nested.data(), nested.size()),
            [&](auto& v) {
                // An object's value starts with its 4-byte class, so the nested bytes are four
                // fewer than the value's length.
                EXPECT_EQ(v.objectClass(), 0x4F626A31);
                EXPECT_EQ(Bytes(v.objectData(), v.objectData() + v.length() - 4), nested);
            }},
        {"tdta", 9, DescriptorValue(DescriptorType::Data, raw, sizeof raw),
            [&](auto& v) { EXPECT_EQ(Bytes(v.data(), v.data() + v.length()), Bytes(raw, raw + 4)); }},
        {"alis", 10, DescriptorValue(DescriptorType::Alias, raw, 3), [](auto& v) { EXPECT_EQ(v.length(), 3u); }},
    };
    TActionDescriptor all = TActionDescriptor::makeEmpty();
    for (const auto& c : cases)
        all[c.key] = c.value;
    const Bytes serial = all.storeToVector();
    // The size computed in advance must match what is really written, since callers allocate by
    // it.
    EXPECT_EQ(serial.size(), all.storedSize());

    DescriptorMap last;
    DescriptorMap first;
    loadBoth(serial, last, first);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const DescriptorMap* map : {&last, &first}) {
            const auto found = map->find(c.key);
            // Fatal on purpose: the lines below dereference the iterator.
            ASSERT_NE(found, map->end());
            EXPECT_EQ(found->second.type(), c.value.type());
            c.check(found->second);
        }
    }
    // Each loader's map stores back into the same bytes.
    Bytes again(serial.size());
    StoreSerial(last, again.data(), again.size(), "too small");
    EXPECT_EQ(again, serial);
}

// The larger key is added first, yet key 1 leads in the golden bytes: the order of insertion does
// not reach the serial form.
TEST(ActionDescriptorTest, GoldenBytesOfASmallDescriptor)
{
    TActionDescriptor d = TActionDescriptor::makeEmpty();
    d[0x4E6D2020] = DescriptorValue::text("ab");
    d[1] = DescriptorValue::integer(7);
    EXPECT_EQ(d.storeToVector(), kGolden);
    const TActionDescriptor back = TActionDescriptor::fromBytes(kGolden);
    EXPECT_EQ(back.find(1)->asInteger(), 7);
    EXPECT_EQ(back.typeAt(0x4E6D2020), DescriptorType::Text);
}

TEST(ActionDescriptorTest, EmptyDescriptorIsSixZeroBytesAndKeysSortUnsigned)
{
    // Four bytes of zero count and two of CRC, which is 0 over zero bytes.
    EXPECT_EQ(TActionDescriptor::makeEmpty().storeToVector(), Bytes(6, 0));
    // Read as signed, 0x80000000 would be negative and sort before 1. The unsigned order must hold
    // in the stored bytes, in keyAt and in nextKey alike.
    TActionDescriptor d = TActionDescriptor::makeEmpty();
    d[0x80000000u] = DescriptorValue::integer(1);
    d[0x00000001u] = DescriptorValue::integer(2);
    const Bytes serial = d.storeToVector();
    uint32_t firstKey = 0;
    // The first record's key follows the 4-byte count.
    std::memcpy(&firstKey, serial.data() + 4, 4);
    EXPECT_EQ(firstKey, 1u);
    EXPECT_EQ(d.keyAt(0), 1u);
    EXPECT_EQ(d.keyAt(1), 0x80000000u);
    EXPECT_EQ(thrownText([&] { d.keyAt(2); }), "There is no such key in action descriptor");
    EXPECT_EQ(d.nextKey(1), 0x80000000u);
    // Zero marks the end of the walk, so it cannot be told apart from a key of 0.
    EXPECT_EQ(d.nextKey(0x80000000u), 0u);
}

TEST(ActionDescriptorTest, RefusalsOfTheInMemoryObjects)
{
    // A default-constructed descriptor has no body and refuses use, whereas makeEmpty gives a
    // valid one with no keys.
    TActionDescriptor none;
    EXPECT_EQ(thrownText([&] { none.count(); }), "Invalid TActionDescriptor");
    EXPECT_EQ(thrownText([&] { none.storedSize(); }), "Invalid TActionDescriptor");

    TActionDescriptor d = TActionDescriptor::makeEmpty();
    // Assigning an empty text is accepted; the refusal comes only when the descriptor is sized for
    // storing, because a value of length 0 has no valid serial form.
    d[5] = DescriptorValue::text("");
    EXPECT_EQ(thrownText([&] { d.storedSize(); }), "Can't store invalid descriptor");
    EXPECT_EQ(thrownText([&] { d.typeAt(6); }), "No such key");

    TActionDescriptor small = TActionDescriptor::makeEmpty();
    small[1] = DescriptorValue::integer(1);
    // One integer needs 24 bytes: 4 for the count, 18 for the record (key, type, length and value
    // at 4 each, CRC 2) and 2 for the trailing CRC. 19 is therefore too small for both stores
    // below.
    uint8_t room[19];
    EXPECT_EQ(thrownText([&] { small.store(room, sizeof room); }), "Not enough space to store TActionDescriptor");
    TWriteDescriptor w = TWriteDescriptor::makeEmpty();
    w[1] = DescriptorValue::integer(1);
    // The text is compared letter by letter, so its spelling here must match what the writer
    // throws.
    EXPECT_EQ(thrownText([&] { w.store(room, sizeof room); }), "Not enought space to store TWriteDescriptor");
    EXPECT_EQ(thrownText([&] { TWriteDescriptor()[1]; }), "Bad TWriteDescriptor");
    EXPECT_EQ(thrownText([] { TWriteDescriptor::fromHandle(nullptr); }), "Invalid handle");
    EXPECT_EQ(thrownText([] { TWriteDescriptor::fromBytes(nullptr, 6); }), "Invalid buffer");
    EXPECT_EQ(thrownText([] { TReadDescriptor::open(nullptr, nullptr); }), "Invalid handle");
}

TEST(ActionDescriptorTest, TypedReadsRefuseOtherTypesAndShortValues)
{
    const uint8_t two = 2;
    // A stored byte of 2 reads as false, so being non-zero is not enough to count as true.
    EXPECT_FALSE(DescriptorValue(DescriptorType::Boolean, &two, 1).asBoolean());
    EXPECT_THROW(DescriptorValue::floating(1).asInteger(), std::bad_cast);
    // A default-constructed value is refused like one of the wrong type.
    EXPECT_THROW(DescriptorValue().asInteger(), std::bad_cast);
    // A foreign form can carry a 'long' of 2 bytes or a 'UntF' of 4: never read past them.
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // Here the type matches but the bytes are too few: 2 for an integer, 4 for a unit float and 3
    // for an object, whose class alone takes 4.
    EXPECT_THROW(DescriptorValue(DescriptorType::Integer, bytes, 2).asInteger(), std::bad_cast);
    EXPECT_THROW(DescriptorValue(DescriptorType::UnitFloat, bytes, 4).asUnitFloat(), std::bad_cast);
    EXPECT_THROW(DescriptorValue(DescriptorType::Object, bytes, 3).objectClass(), std::bad_cast);
    EXPECT_EQ(thrownText([] { DescriptorValue::integer(1).copyTo(nullptr, 4); }), "Invalid buffer");
}

TEST(ActionDescriptorTest, TextCopyTerminatesOnlyWhenRoomIsLeft)
{
    const DescriptorValue text = DescriptorValue::text("abcdef");
    char buffer[10];
    std::memset(buffer, '#', sizeof buffer);
    // Room for five of the six letters: all five places go to text, no terminator is written, and
    // the # at index 5 shows that nothing went past the limit.
    text.copyText(buffer, 5);
    EXPECT_EQ(std::string(buffer, 6), "abcde#");
    text.copyText(buffer, 10);
    // Both strings are built with length 7 so that the terminator itself is part of the
    // comparison.
    EXPECT_EQ(std::string(buffer, 7), std::string("abcdef\0", 7));
}

// Contrasts the two kinds of copy: a writer parts from its copies when it is changed, while action
// descriptors that share a body all see a clear.
TEST(ActionDescriptorTest, WriterCopiesOnWriteAndClearEmptiesEveryHolder)
{
    TWriteDescriptor first = TWriteDescriptor::makeEmpty();
    first[1] = DescriptorValue::integer(1);
    TWriteDescriptor second = first;
    EXPECT_TRUE(second.sharesBodyWith(first));
    // Writing through the subscript gives second a body of its own, so first keeps its single key.
    second[2] = DescriptorValue::integer(2);
    EXPECT_FALSE(second.sharesBodyWith(first));
    EXPECT_EQ(first.count(), 1u);
    EXPECT_EQ(second.count(), 2u);

    TActionDescriptor a = TActionDescriptor::makeEmpty();
    a[1] = DescriptorValue::integer(1);
    TActionDescriptor b = a;
    // Clears the shared body instead of giving a a new one, so b loses its key as well.
    a.clear();
    EXPECT_TRUE(b.sharesBodyWith(a));
    EXPECT_EQ(b.count(), 0u);

    std::ostringstream text;
    text << second << ' ' << a;
    EXPECT_EQ(text.str(), "TWriteDescriptor (keys:2): TActionDescriptor (keys:0):");
}

// Given a key array, the reader first walks that array and then starts over in key order, so a key
// can turn up twice.
TEST(ActionDescriptorTest, ReaderWalksTheKeyArrayThenKeyOrder)
{
    constexpr uint32_t K1 = 1, K2 = 2, K5 = 5, K9 = 9;
    TActionDescriptor d = TActionDescriptor::makeEmpty();
    for (uint32_t k : {K1, K2, K5})
        d[k] = DescriptorValue::integer(static_cast<int32_t>(k));
    const Bytes serial = d.storeToVector();
    // The array ends at the 0. Key 9 is not in the descriptor.
    const uint32_t keys[] = {K2, K9, 0};
    TReadDescriptor r = TReadDescriptor::open(serial.data(), serial.size(), keys);
    // There is no current key until nextKey has been called.
    EXPECT_FALSE(r.currentKey());
    std::vector<std::string> walk;
    for (int i = 0; i < 6; ++i)
        walk.push_back(r.nextKey() ? std::to_string(*r.currentKey()) : "false");
    // 2 is found, and the missing 9 gives false without ending the walk. The next call meets the 0
    // and moves on to key order: 1, 2, 5, then false. With a key array, a loop that stops at the
    // first false would miss all of that second part.
    EXPECT_EQ(walk, (std::vector<std::string>{"2", "false", "1", "2", "5", "false"}));

    // Without an array the walk goes straight to key order, and false does mean the end.
    TReadDescriptor plain = TReadDescriptor::open(serial.data(), serial.size(), nullptr);
    walk.clear();
    while (plain.nextKey())
        walk.push_back(std::to_string(*plain.currentKey()));
    EXPECT_EQ(walk, (std::vector<std::string>{"1", "2", "5"}));
}

// The loaders do not clear the map: keys in the serial form replace those already there, and
// others stay. A caller who wants only the loaded keys must pass an empty map.
TEST(ActionDescriptorTest, LoadersMergeIntoTheMapTheyAreGiven)
{
    DescriptorMap map;
    map[1] = DescriptorValue::integer(100);
    map[3] = DescriptorValue::integer(300);
    LoadSerialVerifyLast(map, kGolden.data(), kGolden.size());
    EXPECT_EQ(map.at(1).asInteger(), 7); // overwritten
    EXPECT_EQ(map.at(3).asInteger(), 300); // kept
    // Keys 1 and 3 from before, plus the text key from the golden bytes; key 1 is counted once.
    EXPECT_EQ(map.size(), 3u);
}

TEST(ActionDescriptorTest, HandlesCarryTheSerialForm)
{
    TActionDescriptor d = TActionDescriptor::makeEmpty();
    d[1] = DescriptorValue::integer(7);
    d[0x4E6D2020] = DescriptorValue::text("ab");
    Handle handle = d.storeToHandle();
    ASSERT_NE(handle, nullptr);
    // The handle's recorded size must be the exact length of the form, because loading by handle
    // takes no separate length.
    EXPECT_EQ(Bytes(*handle, *handle + Handles().recordedSize(handle)), kGolden);
    // Storing leaves the block unlocked.
    EXPECT_FALSE(Handles().find(handle)->locked);
    EXPECT_EQ(TActionDescriptor::fromHandle(handle).count(), 2u);
    EXPECT_EQ(TWriteDescriptor::fromHandle(handle).count(), 2u);
    // The test disposes of the handle itself. Loading from it afterwards gives "Bad buffer",
    // whereas a null handle gives "Invalid handle".
    Handles().dispose(handle);
    EXPECT_EQ(thrownText([&] { TActionDescriptor::fromHandle(handle); }), "Bad buffer");
}

// Ids differ between the action and writer tables, so an id used with the wrong table finds
// nothing instead of another object.
TEST(ActionDescriptorTest, RegistryIdsAreFreshAndNeverZero)
{
    DescriptorRegistry& registry = Descriptors();
    const int64_t a = registry.actions.add(TActionDescriptor::makeEmpty());
    const int64_t w = registry.writers.add(TWriteDescriptor::makeEmpty());
    EXPECT_NE(a, 0);
    EXPECT_NE(a, w);
    EXPECT_NE(registry.actions.find(a), nullptr);
    EXPECT_EQ(registry.actions.find(w), nullptr);
    registry.actions.erase(a);
    registry.actions.erase(a); // ignored
    EXPECT_EQ(registry.actions.find(a), nullptr);
    // Both ids are erased by the end, so the test leaves nothing of its own in the registry.
    registry.writers.erase(w);
}

// --- Malformed serial forms ---

struct Refusal
{
    std::string last; // the verify-last loader's text
    std::string first; // the verify-first loader's text
};

// Gives each loader its own empty map, so that what one leaves behind cannot affect the other. An
// empty text means the form was accepted.
Refusal refusals(const Bytes& serial)
{
    Refusal r;
    DescriptorMap map;
    r.last = thrownText([&] { LoadSerialVerifyLast(map, serial.data(), serial.size()); });
    DescriptorMap other;
    r.first = thrownText([&] { LoadSerialVerifyFirst(other, serial.data(), serial.size()); });
    return r;
}

// The loaders differ in when they check the trailing CRC, so one damaged form can give two texts.
// Each case fixes which fault each loader reports first.
TEST(ActionDescriptorTest, MalformedFormsAreRefusedWithTheirTexts)
{
    Bytes badTrailer = kGolden;
    badTrailer.back() ^= 0x01;
    Bytes badRecord = kGolden;
    badRecord[16] ^= 0x01; // the integer's value: its record CRC no longer matches
    // The CRCs are right for this count, so the loaders must stop because the bytes run out, not
    // because of a checksum.
    Bytes huge = form(0xFFFFFFFFu, {record(1, DescriptorType::Integer, {1, 0, 0, 0})});
    Bytes hugeLength = form(1, {record(1, DescriptorType::Integer, {1, 0, 0, 0})});
    // Bytes 12 to 15 follow the count, key and type. The length becomes 0x7F0000FF, and the CRCs
    // are left stale: the verify-last loader meets the length first, the verify-first loader the
    // checksum.
    hugeLength[12] = 0xFF; // the record's length field
    hugeLength[15] = 0x7F;
    // Built with correct CRCs, so the zero length alone causes the refusal.
    const Bytes zeroLength = form(1, {record(1, DescriptorType::Text, {})});
    const Bytes unknownType = form(1, {record(1, 0x3F3F3F3F, {1, 2, 3})});
    const struct
    {
        const char* name;
        Bytes serial;
        Refusal expected;
    } cases[] = {
        {"empty", {}, {"Bad buffer", "Bad buffer"}},
        {"3 bytes", Bytes(3, 0), {"Bad buffer", "Bad buffer"}},
        // Count 0 and a zero CRC, then three bytes the verify-last loader never reaches.
        {"9 zero bytes", Bytes(9, 0), {"", "Bad buffer"}},
        {"wrong trailing CRC", badTrailer, {"Checksum verification failed", "Descriptor has invalid checksum!!"}},
        {"record CRC broken, trailer fixed",
            [&] {
                // Replaces the trailer with one that fits the damaged bytes. Otherwise the
                // verify-first loader would stop at the trailer and not reach the record's CRC.
                Bytes b(badRecord.begin(), badRecord.end() - 2);
                const uint16_t crc = DescriptorCrc(b.data(), b.size());
                b.push_back(static_cast<uint8_t>(crc));
                b.push_back(static_cast<uint8_t>(crc >> 8));
                return b;
            }(),
            {"Incorrect checksum for descriptor", "Incorrect checksum for descriptor"}},
        {"huge count", huge, {"Bad buffer", "Bad buffer"}},
        {"huge value length", hugeLength, {"Bad buffer", "Descriptor has invalid checksum!!"}},
        {"value of length 0", zeroLength, {"Can't store invalid descriptor", "Can't store invalid descriptor"}},
        // Unknown types are carried as they are; only their reads would refuse them.
        {"unknown type", unknownType, {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Refusal got = refusals(c.serial);
        EXPECT_EQ(got.last, c.expected.last);
        EXPECT_EQ(got.first, c.expected.first);
    }
}

// Cuts at every length from 0 to one byte short of the whole form. The three values have different
// sizes, so the cuts fall inside keys, lengths, values and CRCs.
TEST(ActionDescriptorTest, EveryCutOfAValidFormIsRefused)
{
    TActionDescriptor d = TActionDescriptor::makeEmpty();
    d[1] = DescriptorValue::integer(7);
    d[2] = DescriptorValue::text("abc");
    d[3] = DescriptorValue::floating(1.5);
    const Bytes serial = d.storeToVector();
    for (std::size_t cut = 0; cut < serial.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const Bytes part(serial.begin(), serial.begin() + static_cast<std::ptrdiff_t>(cut));
        const Refusal got = refusals(part);
        // Only a refusal is required, since the text depends on where the cut falls and on the
        // loader.
        EXPECT_FALSE(got.last.empty());
        EXPECT_FALSE(got.first.empty());
    }
}

TEST(ActionDescriptorTest, RecordsCutAtTheirBoundariesGiveBadBuffer)
{
    // Count 2 but one record: the second key word runs past the end.
    const Bytes r1 = record(1, DescriptorType::Integer, {7, 0, 0, 0});
    // The trailer is valid for these bytes. After the one record only its 2 bytes remain, too few
    // for the 4-byte key the count promises.
    Bytes oneOfTwo = form(2, {r1});
    const Refusal got = refusals(oneOfTwo);
    EXPECT_EQ(got.last, "Bad buffer");
    EXPECT_EQ(got.first, "Bad buffer");
    // Count 1 and no trailer: the verify-last loader finds no room for the CRC.
    Bytes noTrailer = form(1, {r1});
    // Drops the trailing CRC and leaves the record whole, so the verify-last loader reads the
    // record and then runs out of bytes.
    noTrailer.resize(noTrailer.size() - 2);
    EXPECT_EQ(refusals(noTrailer).last, "Bad buffer");
}

} // namespace
