#pragma once

#include "adobeiface/descriptors/DescriptorValue.h"
#include "adobeiface/interface/MemoryProcs.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

// Action descriptors: typed values under 32-bit keys, kept in ascending unsigned key order, and
// their one serial form (little-endian):
//   uint32 count, then per key {uint32 key, uint32 type, uint32 length > 0, bytes, uint16 CRC of
//   type through bytes}, then the uint16 CRC of everything before it (CRC-16/ARC).
//
// Three holders share a body: TActionDescriptor (the descriptor suite's objects), TWriteDescriptor
// (the write procedures', copied on write when shared) and TReadDescriptor (the read procedures',
// with the plug-in's key array and a walk position). Nothing here is locked; the callers hold
// ApiLock.
//
// Two loaders read the serial form; both merge into the map they are given and check every key
// word, value header, value and CRC against the bytes that remain ("Bad buffer"):
//   verify-last  (LoadSerialVerifyLast):  keys first, the trailing CRC last;
//   verify-first (LoadSerialVerifyFirst): the trailing CRC over the whole form first.

namespace Vemar::AdobeIFace {

using DescriptorMap = std::map<uint32_t, DescriptorValue>;

struct DescriptorData
{
    DescriptorMap values;
    // Only for a reader: the plug-in's zero-terminated key array, or none.
    const uint32_t* keyArray = nullptr;
};

// The size of a map's serial form; "Can't store invalid descriptor" for a value of length 0.
std::size_t SerialSize(const DescriptorMap& values);
// Writes the serial form into room bytes; gives its size. tooSmall is the text of the refusal
// when the form does not fit.
std::size_t StoreSerial(const DescriptorMap& values, uint8_t* out, std::size_t room, const char* tooSmall);
void LoadSerialVerifyLast(DescriptorMap& values, const uint8_t* data, std::size_t size);
void LoadSerialVerifyFirst(DescriptorMap& values, const uint8_t* data, std::size_t size);

class TActionDescriptor
{
public:
    // Without a body: every key operation throws "Invalid TActionDescriptor".
    TActionDescriptor() = default;
    static TActionDescriptor makeEmpty();
    // Verify-last loader.
    static TActionDescriptor fromBytes(const uint8_t* data, std::size_t size);
    static TActionDescriptor fromBytes(const std::vector<uint8_t>& bytes);
    // The handle's recorded size and bytes, locked while they are read; a handle not in the table
    // is "Bad buffer".
    static TActionDescriptor fromHandle(Handle handle);

    bool hasBody() const { return body_ != nullptr; }
    bool sharesBodyWith(const TActionDescriptor& other) const { return body_ == other.body_; }

    DescriptorValue& operator[](uint32_t key);
    const DescriptorValue* find(uint32_t key) const;
    bool contains(uint32_t key) const;
    // "No such key" when absent.
    uint32_t typeAt(uint32_t key) const;
    void erase(uint32_t key);
    // Empties the shared map, so every holder sees the empty map.
    void clear();
    std::size_t count() const;
    // "There is no such key in action descriptor" for index >= count.
    uint32_t keyAt(std::size_t index) const;
    // The plain walk in key order: the first key above `key`, 0 after the last.
    uint32_t nextKey(uint32_t key) const;
    bool hasKeyAfter(uint32_t key) const;

    std::size_t storedSize() const;
    std::size_t store(uint8_t* out, std::size_t room) const;
    std::vector<uint8_t> storeToVector() const;
    // A new handle holding the serial form; 0 when no handle can be had.
    Handle storeToHandle() const;
    void load(const uint8_t* data, std::size_t size);

private:
    DescriptorMap& values() const;
    std::shared_ptr<DescriptorData> body_;
};

class TWriteDescriptor
{
public:
    TWriteDescriptor() = default;
    static TWriteDescriptor makeEmpty();
    // Verify-first loader; "Invalid handle" / "Invalid buffer" for a null argument.
    static TWriteDescriptor fromHandle(Handle handle);
    static TWriteDescriptor fromBytes(const uint8_t* data, std::size_t size);

    bool sharesBodyWith(const TWriteDescriptor& other) const { return body_ == other.body_; }
    // Copy on write: a shared body is copied before the insertion.
    DescriptorValue& operator[](uint32_t key);
    const DescriptorValue* find(uint32_t key) const;
    std::size_t count() const { return body_ ? body_->values.size() : 0; }

    std::size_t storedSize() const;
    std::size_t store(uint8_t* out, std::size_t room) const;
    Handle storeToHandle() const;

private:
    const DescriptorMap& values() const;
    std::shared_ptr<DescriptorData> body_;
};

class TReadDescriptor
{
public:
    TReadDescriptor() = default;
    // "Invalid handle" for a null handle; the handle's bytes through the verify-first loader.
    static TReadDescriptor open(Handle handle, const uint32_t* keyArray);
    static TReadDescriptor open(const uint8_t* data, std::size_t size, const uint32_t* keyArray);

    // Moves to the next key: through the key array first, then in key order. True when a key is
    // current afterwards.
    bool nextKey();
    // The current key and value; null when none is current.
    std::optional<uint32_t> currentKey() const;
    const DescriptorValue* currentValue() const;

private:
    std::shared_ptr<DescriptorData> body_;
    // The current entry; end() of the map means none.
    DescriptorMap::const_iterator current_;
    // The current key-array entry; -1 when opened. A key-array key the map does not hold leaves
    // no entry current, so a walk in key order then starts at the first key.
    int32_t index_ = -1;
};

std::ostream& operator<<(std::ostream& out, const TActionDescriptor& descriptor);
std::ostream& operator<<(std::ostream& out, const TWriteDescriptor& descriptor);

} // namespace Vemar::AdobeIFace
