#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// One typed value of an action descriptor, immutable once made. Copies share the bytes. A value
// is valid only with a length above 0; a default-made value (type 0, no bytes) is what a key holds
// between its insertion and its first assignment.
//
// Typed reads throw std::bad_cast unless the value is valid, of the named type and at least as
// long as the type needs (a shorter value can only come from a foreign serial form).

namespace Vemar::AdobeIFace {

namespace DescriptorType {
constexpr uint32_t Integer = 0x6C6F6E67; // 'long'
constexpr uint32_t Float = 0x646F7562; // 'doub'
constexpr uint32_t UnitFloat = 0x556E7446; // 'UntF'
constexpr uint32_t Boolean = 0x626F6F6C; // 'bool'
constexpr uint32_t Text = 0x54455854; // 'TEXT'
constexpr uint32_t Enumerated = 0x656E756D; // 'enum'
constexpr uint32_t Integer64 = 0x636F6D70; // 'comp'
constexpr uint32_t Object = 0x4F626A63; // 'Objc'
constexpr uint32_t Data = 0x74647461; // 'tdta'
constexpr uint32_t Alias = 0x616C6973; // 'alis'
} // namespace DescriptorType

struct UnitFloatValue
{
    int32_t unit = 0;
    double value = 0;
};

struct EnumeratedValue
{
    int32_t type = 0;
    int32_t value = 0;
};

class DescriptorValue
{
public:
    DescriptorValue() = default;
    // A value of the given type holding a copy of the bytes.
    DescriptorValue(uint32_t type, const void* bytes, std::size_t length);

    static DescriptorValue integer(int32_t v);
    static DescriptorValue floating(double v);
    static DescriptorValue unitFloat(int32_t unit, double v);
    static DescriptorValue boolean(bool v);
    // The bytes before the terminator.
    static DescriptorValue text(const char* zeroTerminated);
    static DescriptorValue text(const void* bytes, std::size_t length);
    static DescriptorValue enumerated(int32_t type, int32_t v);
    static DescriptorValue integer64(int64_t v);
    // The class word, then a nested serial form.
    static DescriptorValue object(int32_t objectClass, const void* serial, std::size_t length);

    bool valid() const { return bytes_ != nullptr && length_ > 0; }
    uint32_t type() const { return type_; }
    uint32_t length() const { return length_; }
    const uint8_t* data() const { return bytes_ ? bytes_->data() : nullptr; }

    int32_t asInteger() const;
    double asFloat() const;
    UnitFloatValue asUnitFloat() const;
    // True exactly when the stored byte is 1.
    bool asBoolean() const;
    EnumeratedValue asEnumerated() const;
    int64_t asInteger64() const;
    uint32_t textLength() const;
    // The class word; the nested form follows it (objectData, length() - 4 bytes).
    int32_t objectClass() const;
    const uint8_t* objectData() const;

    // Copies min(length, room) bytes; a null buffer throws "Invalid buffer".
    std::size_t copyTo(void* buffer, std::size_t room) const;
    // Copies min(length, room) bytes of a text and a 0 byte when room is left.
    void copyText(char* buffer, std::size_t room) const;

    // Type, length, bytes and their CRC; gives length + 10. Throws "Can't store invalid
    // descriptor" or "Buffer is too small for descriptor".
    std::size_t store(uint8_t* out, std::size_t room) const;
    // The value record at p (type, length, bytes, CRC) within the r bytes available; every field
    // is checked against r before it is read.
    static DescriptorValue load(const uint8_t* p, std::size_t room);

private:
    const uint8_t* typed(uint32_t type, std::size_t needed) const;
    uint32_t type_ = 0;
    uint32_t length_ = 0;
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

} // namespace Vemar::AdobeIFace
