// Fuzz target: the descriptor serial form's two loaders. The first input byte picks what the
// harness does with the rest: bit 0 repairs every checksum it can reach before loading (so that
// the record walk behind the checksums is explored too), bit 1 loads a reader from a handle as
// the read procedures do. Every outcome must be a load or one of the loaders' refusals; a form
// that loads must store back into bytes that load to the same keys and values.

#include "adobeiface/descriptors/ActionDescriptor.h"
#include "adobeiface/descriptors/DescriptorCrc.h"
#include "adobeiface/memory/HandleTable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <typeinfo>
#include <vector>

namespace {

using namespace Vemar::AdobeIFace;
using Bytes = std::vector<uint8_t>;

void putCrc(Bytes& bytes, std::size_t at, std::size_t covered)
{
    const uint16_t crc = DescriptorCrc(bytes.data(), covered);
    bytes[at] = static_cast<uint8_t>(crc);
    bytes[at + 1] = static_cast<uint8_t>(crc >> 8);
}

// Repairs each record's CRC as far as the records fit within `end`; gives the offset after the
// last whole record.
std::size_t repairRecords(Bytes& bytes, std::size_t end)
{
    if (end < 4)
        return end;
    uint32_t count = 0;
    std::memcpy(&count, bytes.data(), 4);
    std::size_t offset = 4;
    for (uint32_t i = 0; i < count && end - offset >= 12; ++i) {
        uint32_t length = 0;
        std::memcpy(&length, bytes.data() + offset + 8, 4);
        if (static_cast<uint64_t>(length) + 14 > end - offset)
            break;
        const uint16_t crc = DescriptorCrc(bytes.data() + offset + 4, static_cast<std::size_t>(length) + 8);
        bytes[offset + 12 + length] = static_cast<uint8_t>(crc);
        bytes[offset + 13 + length] = static_cast<uint8_t>(crc >> 8);
        offset += 14 + length;
    }
    return offset;
}

// Reads every value the way the procedures would; wrong types are refused, never read past.
void readAll(const DescriptorMap& values)
{
    for (const auto& [key, value] : values) {
        char text[8];
        uint8_t raw[8];
        value.copyTo(raw, sizeof raw);
        try {
            switch (value.type()) {
            case DescriptorType::Integer:
                (void)value.asInteger();
                break;
            case DescriptorType::Float:
                (void)value.asFloat();
                break;
            case DescriptorType::UnitFloat:
                (void)value.asUnitFloat();
                break;
            case DescriptorType::Boolean:
                (void)value.asBoolean();
                break;
            case DescriptorType::Enumerated:
                (void)value.asEnumerated();
                break;
            case DescriptorType::Integer64:
                (void)value.asInteger64();
                break;
            case DescriptorType::Text:
                value.copyText(text, sizeof text);
                break;
            case DescriptorType::Object: {
                (void)value.objectClass();
                DescriptorMap nested;
                try {
                    LoadSerialVerifyLast(nested, value.objectData(), value.length() - 4);
                } catch (const std::runtime_error&) {
                } catch (const std::logic_error&) { }
                break;
            }
            default:
                (void)value.asInteger();
                break;
            }
        } catch (const std::bad_cast&) { }
    }
}

void checkRoundTrip(const DescriptorMap& values)
{
    Bytes stored(SerialSize(values));
    StoreSerial(values, stored.data(), stored.size(), "too small");
    DescriptorMap again;
    // The verify-first loader refuses forms under 10 bytes, the empty descriptor among them.
    LoadSerialVerifyLast(again, stored.data(), stored.size());
    if (again.size() != values.size())
        std::abort();
    for (const auto& [key, value] : values) {
        const auto found = again.find(key);
        if (found == again.end() || found->second.type() != value.type() || found->second.length() != value.length()
            || std::memcmp(found->second.data(), value.data(), value.length()) != 0)
            std::abort();
    }
}

template <typename Load> void tryLoad(Load&& load)
{
    DescriptorMap values;
    try {
        load(values);
    } catch (const std::runtime_error&) {
        return;
    } catch (const std::logic_error&) {
        return;
    }
    readAll(values);
    checkRoundTrip(values);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const Bytes input(data + 1, data + size);

    Bytes last = input;
    Bytes first = input;
    if (mode & 1) {
        const std::size_t end = repairRecords(last, last.size());
        if (last.size() - end >= 2)
            putCrc(last, end, end);
        if (first.size() >= 2) {
            repairRecords(first, first.size() - 2);
            putCrc(first, first.size() - 2, first.size() - 2);
        }
    }
    tryLoad([&](DescriptorMap& values) { LoadSerialVerifyLast(values, last.data(), last.size()); });
    tryLoad([&](DescriptorMap& values) { LoadSerialVerifyFirst(values, first.data(), first.size()); });

    if (mode & 2) {
        Handle handle = Handles().Allocate(static_cast<int64_t>(first.size()), first.data());
        if (handle != nullptr) {
            try {
                TReadDescriptor reader = TReadDescriptor::open(handle, nullptr);
                while (reader.nextKey())
                    (void)reader.currentValue()->type();
            } catch (const std::runtime_error&) {
            } catch (const std::logic_error&) { }
            Handles().dispose(handle);
        }
    }
    return 0;
}
