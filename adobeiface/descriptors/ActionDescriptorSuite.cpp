// The ActionDescriptor suite: 48 procedures over the registry's action descriptors.

#include "adobeiface/descriptors/DescriptorCallGuard.h"
#include "adobeiface/descriptors/DescriptorCallbacks.h"
#include "adobeiface/descriptors/DescriptorRegistry.h"
#include "adobeiface/memory/HandleTable.h"
#include "adobeiface/zstrings/ZStringSuite.h"

#include <QByteArray>
#include <algorithm>
#include <cstring>
#include <new>

namespace Vemar::AdobeIFace {
namespace {

TActionDescriptor* lookup(PIActionDescriptor descriptor)
{
    return Descriptors().actions.find(DescriptorKey(descriptor));
}

template <typename Make> SPErr putValue(PIActionDescriptor descriptor, DescriptorKeyID key, Make&& make)
{
    return DescriptorCall<SPErr>([&]() -> SPErr {
        TActionDescriptor* d = lookup(descriptor);
        if (d == nullptr)
            return kResultParamErr;
        DescriptorValue value = make();
        (*d)[key] = std::move(value);
        return kResultNoError;
    });
}

// Descriptor and key must exist; a value of another type is -50 (std::bad_cast).
template <typename Read> SPErr getValue(PIActionDescriptor descriptor, DescriptorKeyID key, Read&& read)
{
    return DescriptorCall<SPErr>([&]() -> SPErr {
        const TActionDescriptor* d = lookup(descriptor);
        if (d == nullptr)
            return kResultParamErr;
        const DescriptorValue* value = d->find(key);
        if (value == nullptr)
            return kResultParamErr;
        return read(*value);
    });
}

// The descriptor alone.
template <typename Act> SPErr withDescriptor(PIActionDescriptor descriptor, Act&& act)
{
    return DescriptorCall<SPErr>([&]() -> SPErr {
        TActionDescriptor* d = lookup(descriptor);
        if (d == nullptr)
            return kResultParamErr;
        return act(*d);
    });
}

template <typename... Args> SPErr refuse(Args...)
{
    return kResultParamErr;
}

SPErr Make(PIActionDescriptor* descriptor)
{
    if (descriptor == nullptr)
        return kResultParamErr;
    return DescriptorCall<SPErr>([&]() -> SPErr {
        *descriptor = 0;
        try {
            *descriptor = static_cast<PIActionDescriptor>(Descriptors().actions.add(TActionDescriptor::makeEmpty()));
            return kResultNoError;
        } catch (...) {
            return kResultParamErr;
        }
    });
}

SPErr Free(PIActionDescriptor descriptor)
{
    return DescriptorCall<SPErr>([&]() -> SPErr {
        Descriptors().actions.erase(DescriptorKey(descriptor));
        return kResultNoError;
    });
}

SPErr GetType(PIActionDescriptor descriptor, DescriptorKeyID key, DescType* type)
{
    if (type == nullptr)
        return kResultParamErr;
    return getValue(descriptor, key, [&](const DescriptorValue& v) -> SPErr {
        *type = v.type();
        return kResultNoError;
    });
}

SPErr GetKey(PIActionDescriptor descriptor, uint32_t index, DescriptorKeyID* key)
{
    if (key == nullptr)
        return kResultParamErr;
    return withDescriptor(descriptor, [&](TActionDescriptor& d) -> SPErr {
        *key = d.keyAt(index); // an index past the keys throws and is -50
        return kResultNoError;
    });
}

SPErr HasKey(PIActionDescriptor descriptor, DescriptorKeyID key, Boolean* hasKey)
{
    if (hasKey == nullptr)
        return kResultParamErr;
    return withDescriptor(descriptor, [&](TActionDescriptor& d) -> SPErr {
        *hasKey = d.contains(key) ? 1 : 0;
        return kResultNoError;
    });
}

SPErr GetCount(PIActionDescriptor descriptor, uint32_t* count)
{
    if (count == nullptr)
        return kResultParamErr;
    *count = 0;
    return withDescriptor(descriptor, [&](TActionDescriptor& d) -> SPErr {
        *count = static_cast<uint32_t>(d.count());
        return kResultNoError;
    });
}

// Ids are compared, not contents, and not looked up.
SPErr IsEqual(PIActionDescriptor descriptor, PIActionDescriptor other, Boolean* isEqual)
{
    if (isEqual == nullptr)
        return kResultParamErr;
    return DescriptorCall<SPErr>([&]() -> SPErr {
        *isEqual = DescriptorKey(descriptor) == DescriptorKey(other) ? 1 : 0;
        return kResultNoError;
    });
}

SPErr Erase(PIActionDescriptor descriptor, DescriptorKeyID key)
{
    return withDescriptor(descriptor, [&](TActionDescriptor& d) -> SPErr {
        d.erase(key);
        return kResultNoError;
    });
}

SPErr Clear(PIActionDescriptor descriptor)
{
    return withDescriptor(descriptor, [&](TActionDescriptor& d) -> SPErr {
        d.clear();
        return kResultNoError;
    });
}

SPErr PutInteger(PIActionDescriptor d, DescriptorKeyID key, int32_t value)
{
    return putValue(d, key, [&] { return DescriptorValue::integer(value); });
}

SPErr PutFloat(PIActionDescriptor d, DescriptorKeyID key, double value)
{
    return putValue(d, key, [&] { return DescriptorValue::floating(value); });
}

SPErr PutUnitFloat(PIActionDescriptor d, DescriptorKeyID key, uint32_t unit, double value)
{
    return putValue(d, key, [&] { return DescriptorValue::unitFloat(static_cast<int32_t>(unit), value); });
}

SPErr PutString(PIActionDescriptor d, DescriptorKeyID key, const char* text)
{
    if (text == nullptr)
        return kResultParamErr;
    return putValue(d, key, [&] { return DescriptorValue::text(text); });
}

SPErr PutBoolean(PIActionDescriptor d, DescriptorKeyID key, Boolean value)
{
    return putValue(d, key, [&] { return DescriptorValue::boolean(value != 0); });
}

SPErr PutObject(PIActionDescriptor descriptor, DescriptorKeyID key, uint32_t objectClass, PIActionDescriptor value)
{
    return DescriptorCall<SPErr>([&]() -> SPErr {
        TActionDescriptor* d = lookup(descriptor);
        const TActionDescriptor* nested = lookup(value);
        if (d == nullptr || nested == nullptr)
            return kResultParamErr;
        // A nested descriptor that cannot be stored (a value of length 0) throws std::logic_error: -50.
        const std::vector<uint8_t> serial = nested->storeToVector();
        DescriptorValue object
            = DescriptorValue::object(static_cast<int32_t>(objectClass), serial.data(), serial.size());
        (*d)[key] = std::move(object);
        return kResultNoError;
    });
}

SPErr PutEnumerated(PIActionDescriptor d, DescriptorKeyID key, uint32_t type, uint32_t value)
{
    return putValue(
        d, key, [&] { return DescriptorValue::enumerated(static_cast<int32_t>(type), static_cast<int32_t>(value)); });
}

SPErr GetInteger(PIActionDescriptor d, DescriptorKeyID key, int32_t* value)
{
    if (value == nullptr)
        return kResultParamErr;
    return getValue(d, key, [&](const DescriptorValue& v) -> SPErr {
        *value = v.asInteger();
        return kResultNoError;
    });
}

SPErr GetFloat(PIActionDescriptor d, DescriptorKeyID key, double* value)
{
    if (value == nullptr)
        return kResultParamErr;
    return getValue(d, key, [&](const DescriptorValue& v) -> SPErr {
        *value = v.asFloat();
        return kResultNoError;
    });
}

SPErr GetUnitFloat(PIActionDescriptor d, DescriptorKeyID key, uint32_t* unit, double* value)
{
    if (unit == nullptr || value == nullptr)
        return kResultParamErr;
    return getValue(d, key, [&](const DescriptorValue& v) -> SPErr {
        const UnitFloatValue read = v.asUnitFloat();
        *unit = static_cast<uint32_t>(read.unit);
        *value = read.value;
        return kResultNoError;
    });
}

SPErr GetStringLength(PIActionDescriptor d, DescriptorKeyID key, uint32_t* length)
{
    if (length == nullptr)
        return kResultParamErr;
    return getValue(d, key, [&](const DescriptorValue& v) -> SPErr {
        *length = v.textLength();
        return kResultNoError;
    });
}

SPErr GetString(PIActionDescriptor d, DescriptorKeyID key, char* text, uint32_t room)
{
    if (text == nullptr)
        return kResultParamErr;
    return getValue(d, key, [&](const DescriptorValue& v) -> SPErr {
        v.copyText(text, room);
        return kResultNoError;
    });
}

SPErr GetBoolean(PIActionDescriptor d, DescriptorKeyID key, Boolean* value)
{
    if (value == nullptr)
        return kResultParamErr;
    return getValue(d, key, [&](const DescriptorValue& v) -> SPErr {
        *value = v.asBoolean() ? 1 : 0;
        return kResultNoError;
    });
}

SPErr GetObject(PIActionDescriptor d, DescriptorKeyID key, uint32_t* objectClass, PIActionDescriptor* value)
{
    if (value == nullptr)
        return kResultParamErr;
    return getValue(d, key, [&](const DescriptorValue& v) -> SPErr {
        const int32_t cls = v.objectClass();
        // A bad nested form throws: -50, nothing written.
        TActionDescriptor nested = TActionDescriptor::fromBytes(v.objectData(), v.length() - 4);
        const int64_t id = Descriptors().actions.add(nested);
        if (objectClass != nullptr)
            *objectClass = static_cast<uint32_t>(cls);
        *value = static_cast<PIActionDescriptor>(id);
        return kResultNoError;
    });
}

SPErr GetEnumerated(PIActionDescriptor d, DescriptorKeyID key, uint32_t* type, uint32_t* value)
{
    return getValue(d, key, [&](const DescriptorValue& v) -> SPErr {
        const EnumeratedValue read = v.asEnumerated();
        if (type != nullptr)
            *type = static_cast<uint32_t>(read.type);
        if (value != nullptr)
            *value = static_cast<uint32_t>(read.value);
        return kResultNoError;
    });
}

SPErr HasKeys(PIActionDescriptor descriptor, const DescriptorKeyID* keys, Boolean* hasKeys)
{
    if (keys == nullptr || hasKeys == nullptr)
        return kResultParamErr;
    return withDescriptor(descriptor, [&](TActionDescriptor& d) -> SPErr {
        for (std::size_t i = 0; keys[i] != 0; ++i)
            hasKeys[i] = d.contains(keys[i]) ? 1 : 0;
        return kResultNoError;
    });
}

SPErr PutIntegers(PIActionDescriptor d, DescriptorKeyID key, uint32_t count, const int32_t* values)
{
    if (values == nullptr && count > 0)
        return kResultParamErr;
    return putValue(d, key, [&] {
        // 4 x count in 64 bits: a count whose bytes pass the int32 range is memory no value can have.
        const uint64_t bytes = static_cast<uint64_t>(count) * 4;
        if (bytes > static_cast<uint64_t>(INT32_MAX))
            throw std::bad_alloc();
        return DescriptorValue(DescriptorType::Data, values, static_cast<std::size_t>(bytes));
    });
}

SPErr GetIntegers(PIActionDescriptor d, DescriptorKeyID key, uint32_t count, int32_t* values)
{
    if (values == nullptr)
        return kResultParamErr;
    return getValue(d, key, [&](const DescriptorValue& v) -> SPErr {
        v.copyTo(values, static_cast<std::size_t>(count) * 4);
        return kResultNoError;
    });
}

SPErr AsHandle(PIActionDescriptor descriptor, Handle* handle)
{
    if (handle == nullptr)
        return kResultParamErr;
    return withDescriptor(descriptor, [&](TActionDescriptor& d) -> SPErr {
        *handle = nullptr;
        *handle = d.storeToHandle();
        return *handle != nullptr ? kResultNoError : kResultMemFullErr;
    });
}

SPErr HandleToDescriptor(Handle handle, PIActionDescriptor* descriptor)
{
    if (handle == nullptr || descriptor == nullptr)
        return kResultParamErr;
    return DescriptorCall<SPErr>([&]() -> SPErr {
        const TActionDescriptor d = TActionDescriptor::fromHandle(handle);
        *descriptor = static_cast<PIActionDescriptor>(Descriptors().actions.add(d));
        return kResultNoError;
    });
}

SPErr PutZString(PIActionDescriptor descriptor, DescriptorKeyID key, ASZString zstring)
{
    // The string is copied out of its table first, under a hold of ApiLock that ends before the
    // descriptor's begins.
    ZStringEntry entry;
    const bool found = RunCallback<bool>(false, [&] { return FindZString(zstring, &entry); });
    if (!found)
        return kResultParamErr;
    return withDescriptor(descriptor, [&](TActionDescriptor& d) -> SPErr {
        // Only a key that is already there takes the text.
        if (!d.contains(key))
            return kResultParamErr;
        const QByteArray utf8 = entry.text.toUtf8();
        DescriptorValue text = DescriptorValue::text(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        d[key] = std::move(text);
        return kResultNoError;
    });
}

SPErr PutData(PIActionDescriptor d, DescriptorKeyID key, int32_t length, const void* value)
{
    if (length < 0)
        return kResultMemFullErr; // a negative length is a request no allocator can meet
    if (value == nullptr && length > 0)
        return kResultParamErr;
    return putValue(
        d, key, [&] { return DescriptorValue(DescriptorType::Data, value, static_cast<std::size_t>(length)); });
}

SPErr GetDataLength(PIActionDescriptor d, DescriptorKeyID key, int32_t* length)
{
    return getValue(d, key, [&](const DescriptorValue& v) -> SPErr {
        if (length != nullptr)
            *length = static_cast<int32_t>(v.length());
        return kResultNoError;
    });
}

SPErr GetData(PIActionDescriptor d, DescriptorKeyID key, void* value)
{
    if (value == nullptr)
        return kResultParamErr;
    return getValue(d, key, [&](const DescriptorValue& v) -> SPErr {
        v.copyTo(value, v.length());
        return kResultNoError;
    });
}

SPErr PutInteger64(PIActionDescriptor d, DescriptorKeyID key, int64_t value)
{
    return putValue(d, key, [&] { return DescriptorValue::integer64(value); });
}

SPErr GetInteger64(PIActionDescriptor d, DescriptorKeyID key, int64_t* value)
{
    return getValue(d, key, [&](const DescriptorValue& v) -> SPErr {
        const int64_t read = v.asInteger64();
        if (value != nullptr)
            *value = read;
        return kResultNoError;
    });
}

} // namespace

const void* GetActionDescriptorSuite()
{
    using D = PIActionDescriptor;
    using K = DescriptorKeyID;
    static const ActionDescriptorSuiteRecord suite = {
        Make,
        Free,
        GetType,
        GetKey,
        HasKey,
        GetCount,
        IsEqual,
        Erase,
        Clear,
        PutInteger,
        PutFloat,
        PutUnitFloat,
        PutString,
        PutBoolean,
        refuse<D, K, intptr_t>, // PutList
        PutObject,
        refuse<D, K, uint32_t, D>, // PutGlobalObject
        PutEnumerated,
        refuse<D, K, intptr_t>, // PutReference
        refuse<D, K, uint32_t>, // PutClass
        refuse<D, K, uint32_t>, // PutGlobalClass
        refuse<D, K, Handle>, // PutAlias
        GetInteger,
        GetFloat,
        GetUnitFloat,
        GetStringLength,
        GetString,
        GetBoolean,
        refuse<D, K, intptr_t*>, // GetList
        GetObject,
        refuse<D, K, uint32_t*, D*>, // GetGlobalObject
        GetEnumerated,
        refuse<D, K, intptr_t*>, // GetReference
        refuse<D, K, uint32_t*>, // GetClass
        refuse<D, K, uint32_t*>, // GetGlobalClass
        refuse<D, K, Handle*>, // GetAlias
        HasKeys,
        PutIntegers,
        GetIntegers,
        AsHandle,
        HandleToDescriptor,
        PutZString,
        refuse<D, K, ASZString*>, // GetZString
        PutData,
        GetDataLength,
        GetData,
        PutInteger64,
        GetInteger64,
    };
    return &suite;
}

} // namespace Vemar::AdobeIFace
