// The write and read procedure records that the filter record's descriptor parameters point to.

#include "adobeiface/descriptors/DescriptorCallGuard.h"
#include "adobeiface/descriptors/DescriptorCallbacks.h"
#include "adobeiface/descriptors/DescriptorRegistry.h"
#include "adobeiface/memory/HandleTable.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

namespace Vemar::AdobeIFace {
namespace {

// --- Write procedures ---

// Looks the writer up, makes the value, then stores it (copy on write), so a value that cannot be
// made leaves the key as it was.
template <typename Make> OSErr putValue(PIWriteDescriptor writer, DescriptorKeyID key, Make&& make)
{
    return DescriptorCall<OSErr>([&]() -> OSErr {
        TWriteDescriptor* w = Descriptors().writers.find(DescriptorKey(writer));
        if (w == nullptr)
            return kResultParamErr;
        DescriptorValue value = make();
        (*w)[key] = std::move(value);
        return kResultNoError;
    });
}

// A value from a handle's recorded bytes, read while the handle is marked locked. A handle not in
// the table, or without bytes, is refused.
template <typename Make> OSErr putFromHandle(PIWriteDescriptor writer, DescriptorKeyID key, Handle handle, Make&& make)
{
    return DescriptorCall<OSErr>([&]() -> OSErr {
        TWriteDescriptor* w = Descriptors().writers.find(DescriptorKey(writer));
        if (w == nullptr)
            return kResultParamErr;
        const HandleRecord* record = Handles().find(handle);
        if (record == nullptr || record->size <= 0)
            return kResultParamErr;
        DescriptorValue value;
        {
            ScopedHandleLock lock(handle);
            value = make(lock.bytes(), static_cast<std::size_t>(record->size));
        }
        (*w)[key] = std::move(value);
        return kResultNoError;
    });
}

PIWriteDescriptor openWriteDescriptorProc()
{
    // An id of 0 is the only failure this procedure can report.
    return RunCallback<PIWriteDescriptor>(0, [&]() -> PIWriteDescriptor {
        ApiLock lock;
        try {
            return static_cast<PIWriteDescriptor>(Descriptors().writers.add(TWriteDescriptor::makeEmpty()));
        } catch (...) {
            return 0;
        }
    });
}

OSErr closeWriteDescriptorProc(PIWriteDescriptor writer, Handle* newDescriptor)
{
    return DescriptorCall<OSErr>([&]() -> OSErr {
        TWriteDescriptor* w = Descriptors().writers.find(DescriptorKey(writer));
        if (w == nullptr || newDescriptor == nullptr)
            return kResultParamErr;
        *newDescriptor = nullptr;
        try {
            Handle handle = w->storeToHandle();
            // No handle means no memory: the writer stays open so that the plug-in may retry.
            if (handle == nullptr)
                return kResultMemFullErr;
            *newDescriptor = handle;
            Descriptors().writers.erase(DescriptorKey(writer));
            return kResultNoError;
        } catch (...) {
            *newDescriptor = nullptr;
            return kResultMemFullErr;
        }
    });
}

OSErr putIntegerProc(PIWriteDescriptor w, DescriptorKeyID key, int32_t value)
{
    return putValue(w, key, [&] { return DescriptorValue::integer(value); });
}

OSErr putFloatProc(PIWriteDescriptor w, DescriptorKeyID key, const double* value)
{
    if (value == nullptr)
        return kResultParamErr;
    return putValue(w, key, [&] { return DescriptorValue::floating(*value); });
}

OSErr putUnitFloatProc(PIWriteDescriptor w, DescriptorKeyID key, uint32_t unit, const double* value)
{
    if (value == nullptr)
        return kResultParamErr;
    return putValue(w, key, [&] { return DescriptorValue::unitFloat(static_cast<int32_t>(unit), *value); });
}

OSErr putBooleanProc(PIWriteDescriptor w, DescriptorKeyID key, Boolean value)
{
    return putValue(w, key, [&] { return DescriptorValue::boolean(value != 0); });
}

OSErr putTextProc(PIWriteDescriptor w, DescriptorKeyID key, Handle text)
{
    return putFromHandle(w, key, text,
        [](const char* bytes, std::size_t size) { return DescriptorValue(DescriptorType::Text, bytes, size); });
}

OSErr putAliasProc(PIWriteDescriptor w, DescriptorKeyID key, Handle alias)
{
    return putFromHandle(w, key, alias,
        [](const char* bytes, std::size_t size) { return DescriptorValue(DescriptorType::Alias, bytes, size); });
}

OSErr putEnumeratedProc(PIWriteDescriptor w, DescriptorKeyID key, uint32_t type, uint32_t value)
{
    return putValue(
        w, key, [&] { return DescriptorValue::enumerated(static_cast<int32_t>(type), static_cast<int32_t>(value)); });
}

OSErr putObjectProc(PIWriteDescriptor w, DescriptorKeyID key, uint32_t objectClass, Handle object)
{
    return putFromHandle(w, key, object, [&](const char* bytes, std::size_t size) {
        return DescriptorValue::object(static_cast<int32_t>(objectClass), bytes, size);
    });
}

OSErr putCountProc(PIWriteDescriptor w, DescriptorKeyID key, uint32_t count)
{
    return putValue(w, key, [&] { return DescriptorValue::integer(static_cast<int32_t>(count)); });
}

OSErr putStringProc(PIWriteDescriptor w, DescriptorKeyID key, const uint8_t* pascalString)
{
    if (pascalString == nullptr)
        return kResultParamErr;
    return putValue(w, key, [&] { return DescriptorValue::text(pascalString + 1, pascalString[0]); });
}

template <typename... Args> OSErr refuse(Args...)
{
    return kResultParamErr;
}

// --- Read procedures ---

// Reads the reader's current value. A value of another type is not an error here: the result is
// 0 and the outputs stay as they were.
template <typename Read> OSErr readValue(PIReadDescriptor reader, Read&& read)
{
    return DescriptorCall<OSErr>([&]() -> OSErr {
        const TReadDescriptor* r = Descriptors().readers.find(DescriptorKey(reader));
        if (r == nullptr)
            return kResultParamErr;
        const DescriptorValue* value = r->currentValue();
        if (value == nullptr)
            return kResultParamErr; // no current key: nothing to read
        try {
            return read(*value);
        } catch (const std::bad_cast&) {
            return kResultNoError;
        }
    });
}

PIReadDescriptor openReadDescriptorProc(Handle descriptor, const DescriptorKeyID* keys)
{
    if (descriptor == nullptr)
        return 0;
    return RunCallback<PIReadDescriptor>(0, [&]() -> PIReadDescriptor {
        ApiLock lock;
        try {
            return static_cast<PIReadDescriptor>(Descriptors().readers.add(TReadDescriptor::open(descriptor, keys)));
        } catch (...) {
            return 0;
        }
    });
}

OSErr closeReadDescriptorProc(PIReadDescriptor reader)
{
    return DescriptorCall<OSErr>([&]() -> OSErr {
        Descriptors().readers.erase(DescriptorKey(reader));
        return kResultNoError;
    });
}

Boolean getKeyProc(PIReadDescriptor reader, DescriptorKeyID* key, DescType* type, int32_t* flags)
{
    return RunCallback<Boolean>(0, [&]() -> Boolean {
        ApiLock lock;
        try {
            TReadDescriptor* r = Descriptors().readers.find(DescriptorKey(reader));
            if (r == nullptr || key == nullptr || !r->nextKey())
                return 0;
            const DescriptorValue* value = r->currentValue();
            *key = *r->currentKey();
            if (type != nullptr)
                *type = value->type();
            if (flags != nullptr)
                *flags = value->type() == DescriptorType::Enumerated ? 0x2000 : 0;
            return 1;
        } catch (const std::exception&) {
            return 0;
        }
    });
}

OSErr getIntegerProc(PIReadDescriptor r, int32_t* out)
{
    return readValue(r, [&](const DescriptorValue& v) -> OSErr {
        const int32_t value = v.asInteger();
        if (out != nullptr)
            *out = value;
        return kResultNoError;
    });
}

OSErr getFloatProc(PIReadDescriptor r, double* out)
{
    return readValue(r, [&](const DescriptorValue& v) -> OSErr {
        const double value = v.asFloat();
        if (out != nullptr)
            *out = value;
        return kResultNoError;
    });
}

OSErr getUnitFloatProc(PIReadDescriptor r, uint32_t* unit, double* out)
{
    return readValue(r, [&](const DescriptorValue& v) -> OSErr {
        const UnitFloatValue value = v.asUnitFloat();
        if (unit != nullptr)
            *unit = static_cast<uint32_t>(value.unit);
        if (out != nullptr)
            *out = value.value;
        return kResultNoError;
    });
}

OSErr getBooleanProc(PIReadDescriptor r, Boolean* out)
{
    return readValue(r, [&](const DescriptorValue& v) -> OSErr {
        const bool value = v.asBoolean();
        if (out != nullptr)
            *out = value ? 1 : 0;
        return kResultNoError;
    });
}

// A new handle with the value's bytes (from offset); -50 when none can be had.
OSErr answerHandle(Handle* out, const uint8_t* bytes, std::size_t size, OSErr onFailure)
{
    *out = Handles().Allocate(static_cast<int64_t>(size), bytes);
    return *out != nullptr ? kResultNoError : onFailure;
}

OSErr getTextProc(PIReadDescriptor r, Handle* out)
{
    if (out == nullptr)
        return kResultParamErr;
    return readValue(r, [&](const DescriptorValue& v) -> OSErr {
        const uint32_t length = v.textLength();
        return answerHandle(out, v.data(), length, kResultParamErr);
    });
}

OSErr getAliasProc(PIReadDescriptor r, Handle* out)
{
    if (out == nullptr)
        return kResultParamErr;
    return readValue(r, [&](const DescriptorValue& v) -> OSErr {
        // Unlike the other getters, another type is an error here.
        if (!v.valid() || v.type() != DescriptorType::Alias)
            return kResultParamErr;
        return answerHandle(out, v.data(), v.length(), kResultParamErr);
    });
}

OSErr getEnumeratedProc(PIReadDescriptor r, uint32_t* out)
{
    return readValue(r, [&](const DescriptorValue& v) -> OSErr {
        const EnumeratedValue value = v.asEnumerated();
        if (out != nullptr)
            *out = static_cast<uint32_t>(value.value);
        return kResultNoError;
    });
}

OSErr getObjectProc(PIReadDescriptor r, uint32_t* objectClass, Handle* out)
{
    return readValue(r, [&](const DescriptorValue& v) -> OSErr {
        const int32_t cls = v.objectClass();
        if (out != nullptr && answerHandle(out, v.objectData(), v.length() - 4, kResultMemFullErr) != kResultNoError)
            return kResultMemFullErr;
        if (objectClass != nullptr)
            *objectClass = static_cast<uint32_t>(cls);
        return kResultNoError;
    });
}

OSErr getCountProc(PIReadDescriptor r, uint32_t* out)
{
    if (out == nullptr)
        return kResultParamErr;
    return readValue(r, [&](const DescriptorValue& v) -> OSErr {
        *out = static_cast<uint32_t>(v.asInteger());
        return kResultNoError;
    });
}

OSErr getStringProc(PIReadDescriptor r, uint8_t* out)
{
    if (out == nullptr)
        return kResultParamErr;
    return readValue(r, [&](const DescriptorValue& v) -> OSErr {
        const uint32_t length = v.textLength();
        const uint32_t n = std::min<uint32_t>(length, 255);
        out[0] = static_cast<uint8_t>(n);
        std::memcpy(out + 1, v.data(), n);
        if (length < 255)
            out[1 + n] = 0;
        return kResultNoError;
    });
}

OSErr getPinnedIntegerProc(PIReadDescriptor r, int32_t min, int32_t max, int32_t* out)
{
    return readValue(r, [&](const DescriptorValue& v) -> OSErr {
        const int32_t value = std::min(std::max(v.asInteger(), min), max);
        if (out != nullptr)
            *out = value;
        return kResultNoError;
    });
}

// Ordered comparisons: a value that is not a number gives the minimum, and a minimum above the
// maximum gives the maximum.
double pin(double value, double min, double max)
{
    const double v = value > min ? value : min;
    return max > v ? v : max;
}

OSErr getPinnedFloatProc(PIReadDescriptor r, const double* min, const double* max, double* out)
{
    if (out == nullptr || min == nullptr || max == nullptr || *min > *max)
        return kResultParamErr;
    return readValue(r, [&](const DescriptorValue& v) -> OSErr {
        *out = pin(v.asFloat(), *min, *max);
        return kResultNoError;
    });
}

OSErr getPinnedUnitFloatProc(PIReadDescriptor r, const double* min, const double* max, uint32_t* unit, double* out)
{
    if (min == nullptr || max == nullptr)
        return kResultParamErr;
    return readValue(r, [&](const DescriptorValue& v) -> OSErr {
        const UnitFloatValue value = v.asUnitFloat();
        if (unit != nullptr)
            *unit = static_cast<uint32_t>(value.unit);
        if (out != nullptr)
            *out = pin(value.value, *min, *max);
        return kResultNoError;
    });
}

} // namespace

const WriteDescriptorProcs* GetWriteDescriptorProcs()
{
    static const WriteDescriptorProcs procs = {
        0,
        16,
        openWriteDescriptorProc,
        closeWriteDescriptorProc,
        putIntegerProc,
        putFloatProc,
        putUnitFloatProc,
        putBooleanProc,
        putTextProc,
        putAliasProc,
        putEnumeratedProc,
        refuse<PIWriteDescriptor, DescriptorKeyID, uint32_t>,
        refuse<PIWriteDescriptor, DescriptorKeyID, const void*>,
        putObjectProc,
        putCountProc,
        putStringProc,
        refuse<PIWriteDescriptor, DescriptorKeyID, uint32_t>,
        refuse<PIWriteDescriptor, DescriptorKeyID, uint32_t, Handle>,
    };
    return &procs;
}

const ReadDescriptorProcs* GetReadDescriptorProcs()
{
    static const ReadDescriptorProcs procs = {
        0,
        18,
        openReadDescriptorProc,
        closeReadDescriptorProc,
        getKeyProc,
        getIntegerProc,
        getFloatProc,
        getUnitFloatProc,
        getBooleanProc,
        getTextProc,
        getAliasProc,
        getEnumeratedProc,
        refuse<PIReadDescriptor, uint32_t*>,
        refuse<PIReadDescriptor, void*>,
        getObjectProc,
        getCountProc,
        getStringProc,
        getPinnedIntegerProc,
        getPinnedFloatProc,
        getPinnedUnitFloatProc,
    };
    return &procs;
}

} // namespace Vemar::AdobeIFace
