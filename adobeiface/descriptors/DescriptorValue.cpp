#include "adobeiface/descriptors/DescriptorValue.h"

#include "adobeiface/descriptors/DescriptorCrc.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <typeinfo>

namespace Vemar::AdobeIFace {
namespace {

template <typename T> T readLE(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof value); // the serial form is little-endian, like this host
    return value;
}

template <typename T> void writeLE(uint8_t* p, T value)
{
    std::memcpy(p, &value, sizeof value);
}

} // namespace

DescriptorValue::DescriptorValue(uint32_t type, const void* bytes, std::size_t length)
    : type_(type)
    , length_(static_cast<uint32_t>(length))
{
    if (length > UINT32_MAX)
        throw std::bad_alloc();
    const auto* begin = static_cast<const uint8_t*>(bytes);
    bytes_ = length > 0 ? std::make_shared<const std::vector<uint8_t>>(begin, begin + length)
                        : std::make_shared<const std::vector<uint8_t>>();
}

DescriptorValue DescriptorValue::integer(int32_t v)
{
    return {DescriptorType::Integer, &v, sizeof v};
}

DescriptorValue DescriptorValue::floating(double v)
{
    return {DescriptorType::Float, &v, sizeof v};
}

DescriptorValue DescriptorValue::unitFloat(int32_t unit, double v)
{
    uint8_t bytes[16] = {};
    writeLE(bytes, unit);
    writeLE(bytes + 8, v);
    return {DescriptorType::UnitFloat, bytes, sizeof bytes};
}

DescriptorValue DescriptorValue::boolean(bool v)
{
    const uint8_t byte = v ? 1 : 0;
    return {DescriptorType::Boolean, &byte, 1};
}

DescriptorValue DescriptorValue::text(const char* zeroTerminated)
{
    return {DescriptorType::Text, zeroTerminated, std::strlen(zeroTerminated)};
}

DescriptorValue DescriptorValue::text(const void* bytes, std::size_t length)
{
    return {DescriptorType::Text, bytes, length};
}

DescriptorValue DescriptorValue::enumerated(int32_t type, int32_t v)
{
    uint8_t bytes[8];
    writeLE(bytes, type);
    writeLE(bytes + 4, v);
    return {DescriptorType::Enumerated, bytes, sizeof bytes};
}

DescriptorValue DescriptorValue::integer64(int64_t v)
{
    return {DescriptorType::Integer64, &v, sizeof v};
}

DescriptorValue DescriptorValue::object(int32_t objectClass, const void* serial, std::size_t length)
{
    std::vector<uint8_t> bytes(4 + length);
    writeLE(bytes.data(), objectClass);
    if (length > 0)
        std::memcpy(bytes.data() + 4, serial, length);
    return {DescriptorType::Object, bytes.data(), bytes.size()};
}

const uint8_t* DescriptorValue::typed(uint32_t type, std::size_t needed) const
{
    if (!valid() || type_ != type || length_ < needed)
        throw std::bad_cast();
    return bytes_->data();
}

int32_t DescriptorValue::asInteger() const
{
    return readLE<int32_t>(typed(DescriptorType::Integer, 4));
}

double DescriptorValue::asFloat() const
{
    return readLE<double>(typed(DescriptorType::Float, 8));
}

UnitFloatValue DescriptorValue::asUnitFloat() const
{
    const uint8_t* p = typed(DescriptorType::UnitFloat, 12);
    return {readLE<int32_t>(p), readLE<double>(p + length_ - 8)};
}

bool DescriptorValue::asBoolean() const
{
    return typed(DescriptorType::Boolean, 1)[0] == 1;
}

EnumeratedValue DescriptorValue::asEnumerated() const
{
    const uint8_t* p = typed(DescriptorType::Enumerated, 8);
    return {readLE<int32_t>(p), readLE<int32_t>(p + 4)};
}

int64_t DescriptorValue::asInteger64() const
{
    return readLE<int64_t>(typed(DescriptorType::Integer64, 8));
}

uint32_t DescriptorValue::textLength() const
{
    typed(DescriptorType::Text, 0);
    return length_;
}

int32_t DescriptorValue::objectClass() const
{
    return readLE<int32_t>(typed(DescriptorType::Object, 4));
}

const uint8_t* DescriptorValue::objectData() const
{
    return typed(DescriptorType::Object, 4) + 4;
}

std::size_t DescriptorValue::copyTo(void* buffer, std::size_t room) const
{
    if (buffer == nullptr)
        throw std::runtime_error("Invalid buffer");
    const std::size_t n = std::min<std::size_t>(length_, room);
    if (n > 0)
        std::memcpy(buffer, bytes_->data(), n);
    return n;
}

void DescriptorValue::copyText(char* buffer, std::size_t room) const
{
    typed(DescriptorType::Text, 0);
    if (buffer == nullptr)
        throw std::runtime_error("Invalid buffer");
    const std::size_t n = std::min<std::size_t>(length_, room);
    std::memcpy(buffer, bytes_->data(), n);
    if (n < room)
        buffer[n] = '\0';
}

std::size_t DescriptorValue::store(uint8_t* out, std::size_t room) const
{
    if (!valid())
        throw std::logic_error("Can't store invalid descriptor");
    const std::size_t size = static_cast<std::size_t>(length_) + 10;
    if (room < size)
        throw std::runtime_error("Buffer is too small for descriptor");
    writeLE(out, type_);
    writeLE(out + 4, length_);
    std::memcpy(out + 8, bytes_->data(), length_);
    writeLE(out + 8 + length_, DescriptorCrc(out, static_cast<std::size_t>(length_) + 8));
    return size;
}

DescriptorValue DescriptorValue::load(const uint8_t* p, std::size_t room)
{
    if (p == nullptr || room < 8)
        throw std::runtime_error("Invalid buffer");
    const auto type = readLE<uint32_t>(p);
    const auto length = readLE<uint32_t>(p + 4);
    // The bytes and the CRC behind them must lie within what is left before anything is copied.
    if (static_cast<uint64_t>(length) + 10 > room)
        throw std::runtime_error("Bad buffer");
    if (readLE<uint16_t>(p + 8 + length) != DescriptorCrc(p, static_cast<std::size_t>(length) + 8))
        throw std::runtime_error("Incorrect checksum for descriptor");
    return {type, p + 8, length};
}

} // namespace Vemar::AdobeIFace
