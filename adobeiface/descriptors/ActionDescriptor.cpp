#include "adobeiface/descriptors/ActionDescriptor.h"

#include "adobeiface/descriptors/DescriptorCrc.h"
#include "adobeiface/memory/HandleTable.h"

#include <cstring>
#include <stdexcept>

namespace Vemar::AdobeIFace {
namespace {

constexpr std::size_t kCountSize = 4;
constexpr std::size_t kCrcSize = 2;
constexpr std::size_t kKeySize = 4;
constexpr std::size_t kRecordOverhead = 14; // key, type, length, CRC

template <typename T> T readLE(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <typename T> void writeLE(uint8_t* p, T value)
{
    std::memcpy(p, &value, sizeof value);
}

[[noreturn]] void badBuffer()
{
    throw std::runtime_error("Bad buffer");
}

// Reads the count and the key records from data[0, end); gives the offset after the last record.
std::size_t mergeRecords(DescriptorMap& values, const uint8_t* data, std::size_t end)
{
    const auto count = readLE<uint32_t>(data);
    std::size_t offset = kCountSize;
    // A count never sizes anything: each record is checked against the bytes left as it is read.
    for (uint32_t i = 0; i < count; ++i) {
        if (end - offset < kKeySize + 8)
            badBuffer();
        const auto key = readLE<uint32_t>(data + offset);
        DescriptorValue value = DescriptorValue::load(data + offset + kKeySize, end - offset - kKeySize);
        if (!value.valid())
            throw std::logic_error("Can't store invalid descriptor");
        offset += kRecordOverhead + value.length();
        values[key] = std::move(value);
    }
    return offset;
}

std::shared_ptr<DescriptorData> newBody()
{
    return std::make_shared<DescriptorData>();
}

// The handle's recorded size and bytes, read while it is marked locked.
template <typename Load> void loadFromHandle(Handle handle, Load&& load)
{
    HandleRecord* record = Handles().find(handle);
    if (record == nullptr)
        badBuffer();
    ScopedHandleLock lock(handle);
    load(reinterpret_cast<const uint8_t*>(lock.bytes()), static_cast<std::size_t>(record->size));
}

template <typename Store> Handle storeIntoHandle(std::size_t size, Store&& store)
{
    Handle handle = Handles().Allocate(static_cast<int64_t>(size));
    if (handle == nullptr)
        return nullptr;
    ScopedHandleLock lock(handle);
    store(reinterpret_cast<uint8_t*>(lock.bytes()), size);
    return handle;
}

} // namespace

std::size_t SerialSize(const DescriptorMap& values)
{
    std::size_t size = kCountSize + kCrcSize;
    for (const auto& [key, value] : values) {
        if (!value.valid())
            throw std::logic_error("Can't store invalid descriptor");
        size += kRecordOverhead + value.length();
    }
    return size;
}

std::size_t StoreSerial(const DescriptorMap& values, uint8_t* out, std::size_t room, const char* tooSmall)
{
    const std::size_t size = SerialSize(values);
    if (size > room)
        throw std::runtime_error(tooSmall);
    writeLE(out, static_cast<uint32_t>(values.size()));
    std::size_t offset = kCountSize;
    for (const auto& [key, value] : values) {
        writeLE(out + offset, key);
        offset += kKeySize;
        offset += value.store(out + offset, size - kCrcSize - offset);
    }
    writeLE(out + offset, DescriptorCrc(out, offset));
    return size;
}

void LoadSerialVerifyLast(DescriptorMap& values, const uint8_t* data, std::size_t size)
{
    if (data == nullptr || size < kCountSize)
        badBuffer();
    const std::size_t end = mergeRecords(values, data, size);
    if (size - end < kCrcSize)
        badBuffer();
    if (readLE<uint16_t>(data + end) != DescriptorCrc(data, end))
        throw std::runtime_error("Checksum verification failed");
}

void LoadSerialVerifyFirst(DescriptorMap& values, const uint8_t* data, std::size_t size)
{
    if (data == nullptr || size < 10)
        badBuffer();
    if (readLE<uint16_t>(data + size - kCrcSize) != DescriptorCrc(data, size - kCrcSize))
        throw std::runtime_error("Descriptor has invalid checksum!!");
    // The records stop short of the trailing CRC.
    mergeRecords(values, data, size - kCrcSize);
}

// --- TActionDescriptor ---

TActionDescriptor TActionDescriptor::makeEmpty()
{
    TActionDescriptor d;
    d.body_ = newBody();
    return d;
}

TActionDescriptor TActionDescriptor::fromBytes(const uint8_t* data, std::size_t size)
{
    TActionDescriptor d = makeEmpty();
    d.load(data, size);
    return d;
}

TActionDescriptor TActionDescriptor::fromBytes(const std::vector<uint8_t>& bytes)
{
    return fromBytes(bytes.data(), bytes.size());
}

TActionDescriptor TActionDescriptor::fromHandle(Handle handle)
{
    TActionDescriptor d = makeEmpty();
    loadFromHandle(handle, [&](const uint8_t* data, std::size_t size) { d.load(data, size); });
    return d;
}

DescriptorMap& TActionDescriptor::values() const
{
    if (!body_)
        throw std::runtime_error("Invalid TActionDescriptor");
    return body_->values;
}

DescriptorValue& TActionDescriptor::operator[](uint32_t key)
{
    return values()[key];
}

const DescriptorValue* TActionDescriptor::find(uint32_t key) const
{
    const DescriptorMap& map = values();
    const auto found = map.find(key);
    return found != map.end() ? &found->second : nullptr;
}

bool TActionDescriptor::contains(uint32_t key) const
{
    return find(key) != nullptr;
}

uint32_t TActionDescriptor::typeAt(uint32_t key) const
{
    const DescriptorValue* value = find(key);
    if (value == nullptr)
        throw std::runtime_error("No such key");
    return value->type();
}

void TActionDescriptor::erase(uint32_t key)
{
    values().erase(key);
}

void TActionDescriptor::clear()
{
    values().clear();
}

std::size_t TActionDescriptor::count() const
{
    return values().size();
}

uint32_t TActionDescriptor::keyAt(std::size_t index) const
{
    const DescriptorMap& map = values();
    const std::size_t n = map.size();
    if (index >= n)
        throw std::logic_error("There is no such key in action descriptor");
    // Walk from the nearer end.
    if (index < n / 2)
        return std::next(map.begin(), static_cast<std::ptrdiff_t>(index))->first;
    return std::prev(map.end(), static_cast<std::ptrdiff_t>(n - index))->first;
}

uint32_t TActionDescriptor::nextKey(uint32_t key) const
{
    const DescriptorMap& map = values();
    const auto next = map.upper_bound(key);
    return next != map.end() ? next->first : 0;
}

bool TActionDescriptor::hasKeyAfter(uint32_t key) const
{
    return values().upper_bound(key) != values().end();
}

std::size_t TActionDescriptor::storedSize() const
{
    return SerialSize(values());
}

std::size_t TActionDescriptor::store(uint8_t* out, std::size_t room) const
{
    return StoreSerial(values(), out, room, "Not enough space to store TActionDescriptor");
}

std::vector<uint8_t> TActionDescriptor::storeToVector() const
{
    std::vector<uint8_t> bytes(storedSize());
    store(bytes.data(), bytes.size());
    return bytes;
}

Handle TActionDescriptor::storeToHandle() const
{
    return storeIntoHandle(storedSize(), [&](uint8_t* out, std::size_t room) { store(out, room); });
}

void TActionDescriptor::load(const uint8_t* data, std::size_t size)
{
    LoadSerialVerifyLast(values(), data, size);
}

// --- TWriteDescriptor ---

TWriteDescriptor TWriteDescriptor::makeEmpty()
{
    TWriteDescriptor d;
    d.body_ = newBody();
    return d;
}

TWriteDescriptor TWriteDescriptor::fromHandle(Handle handle)
{
    if (handle == nullptr)
        throw std::runtime_error("Invalid handle");
    TWriteDescriptor d = makeEmpty();
    loadFromHandle(
        handle, [&](const uint8_t* data, std::size_t size) { LoadSerialVerifyFirst(d.body_->values, data, size); });
    return d;
}

TWriteDescriptor TWriteDescriptor::fromBytes(const uint8_t* data, std::size_t size)
{
    if (data == nullptr)
        throw std::runtime_error("Invalid buffer");
    TWriteDescriptor d = makeEmpty();
    LoadSerialVerifyFirst(d.body_->values, data, size);
    return d;
}

const DescriptorMap& TWriteDescriptor::values() const
{
    if (!body_)
        throw std::runtime_error("Bad TWriteDescriptor");
    return body_->values;
}

DescriptorValue& TWriteDescriptor::operator[](uint32_t key)
{
    if (!body_)
        throw std::runtime_error("Bad TWriteDescriptor");
    if (body_.use_count() > 1) {
        auto copy = std::make_shared<DescriptorData>(*body_);
        body_ = std::move(copy);
    }
    return body_->values[key];
}

const DescriptorValue* TWriteDescriptor::find(uint32_t key) const
{
    const DescriptorMap& map = values();
    const auto found = map.find(key);
    return found != map.end() ? &found->second : nullptr;
}

std::size_t TWriteDescriptor::storedSize() const
{
    return SerialSize(values());
}

std::size_t TWriteDescriptor::store(uint8_t* out, std::size_t room) const
{
    return StoreSerial(values(), out, room, "Not enought space to store TWriteDescriptor");
}

Handle TWriteDescriptor::storeToHandle() const
{
    return storeIntoHandle(storedSize(), [&](uint8_t* out, std::size_t room) { store(out, room); });
}

// --- TReadDescriptor ---

TReadDescriptor TReadDescriptor::open(Handle handle, const uint32_t* keyArray)
{
    if (handle == nullptr)
        throw std::runtime_error("Invalid handle");
    TReadDescriptor d;
    d.body_ = newBody();
    d.body_->keyArray = keyArray;
    loadFromHandle(
        handle, [&](const uint8_t* data, std::size_t size) { LoadSerialVerifyFirst(d.body_->values, data, size); });
    d.current_ = d.body_->values.end();
    return d;
}

TReadDescriptor TReadDescriptor::open(const uint8_t* data, std::size_t size, const uint32_t* keyArray)
{
    TReadDescriptor d;
    d.body_ = newBody();
    d.body_->keyArray = keyArray;
    LoadSerialVerifyFirst(d.body_->values, data, size);
    d.current_ = d.body_->values.end();
    return d;
}

bool TReadDescriptor::nextKey()
{
    if (!body_)
        return false;
    const DescriptorMap& map = body_->values;
    const uint32_t* keys = body_->keyArray;
    if (keys != nullptr && keys[index_ + 1] != 0) {
        ++index_;
        current_ = map.find(keys[index_]);
        return current_ != map.end();
    }
    if (current_ == map.end())
        current_ = map.begin();
    else
        ++current_;
    return current_ != map.end();
}

std::optional<uint32_t> TReadDescriptor::currentKey() const
{
    if (!body_ || current_ == body_->values.end())
        return std::nullopt;
    return current_->first;
}

const DescriptorValue* TReadDescriptor::currentValue() const
{
    if (!body_ || current_ == body_->values.end())
        return nullptr;
    return &current_->second;
}

std::ostream& operator<<(std::ostream& out, const TActionDescriptor& descriptor)
{
    return out << "TActionDescriptor (keys:" << descriptor.count() << "):";
}

std::ostream& operator<<(std::ostream& out, const TWriteDescriptor& descriptor)
{
    return out << "TWriteDescriptor (keys:" << descriptor.count() << "):";
}

} // namespace Vemar::AdobeIFace
