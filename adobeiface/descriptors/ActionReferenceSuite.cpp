#include "adobeiface/descriptors/ActionReferenceSuite.h"

#include "adobeiface/ground/ApiLock.h"
#include "adobeiface/ground/GuardedProc.h"
#include "adobeiface/ground/NewPortId.h"

#include <algorithm>
#include <cstring>

namespace Vemar::AdobeIFace {
namespace {

constexpr int32_t fourCC(const char (&code)[5])
{
    return (static_cast<int32_t>(static_cast<uint8_t>(code[0])) << 24) | (static_cast<uint8_t>(code[1]) << 16)
        | (static_cast<uint8_t>(code[2]) << 8) | static_cast<uint8_t>(code[3]);
}

constexpr int32_t kFormName = fourCC("name");
constexpr int32_t kFormIndex = fourCC("indx");
constexpr int32_t kFormIdentifier = fourCC("Idnt");
constexpr int32_t kFormOffset = fourCC("rele");
constexpr int32_t kFormEnumerated = fourCC("Enmr");
constexpr int32_t kFormProperty = fourCC("prop");

ActionReferenceEntry* find(ActionReferenceHandle reference)
{
    auto& table = ActionReferenceTable();
    const auto it = table.find(WidenPortId(static_cast<int32_t>(reference)));
    return it != table.end() ? &it->second : nullptr;
}

template <typename T> std::vector<uint8_t> bytesOf(std::initializer_list<T> values)
{
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    std::size_t offset = 0;
    for (const T value : values) {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
        offset += sizeof value;
    }
    return bytes;
}

int32_t put(ActionReferenceHandle reference, int32_t desiredClass, int32_t form, std::vector<uint8_t> data)
{
    ApiLock lock;
    ActionReferenceEntry* entry = find(reference);
    if (entry == nullptr)
        return kResultParamErr;
    entry->desiredClass = desiredClass;
    entry->form = form;
    entry->data = std::move(data);
    return kResultNoError;
}

// The first int32 of an entry of the given form.
template <typename T> int32_t getFirst(ActionReferenceHandle reference, int32_t form, T* out)
{
    ApiLock lock;
    ActionReferenceEntry* entry = find(reference);
    if (entry == nullptr || out == nullptr || entry->form != form || entry->data.size() < sizeof(T))
        return kResultParamErr;
    std::memcpy(out, entry->data.data(), sizeof(T));
    return kResultNoError;
}

int32_t Failure()
{
    return kResultFailure;
}

} // namespace

std::map<int64_t, ActionReferenceEntry>& ActionReferenceTable()
{
    static std::map<int64_t, ActionReferenceEntry> table;
    return table;
}

namespace ActionReferenceSuite {

int32_t Make(ActionReferenceHandle*)
{
    return kResultFailure;
}

int32_t Free(ActionReferenceHandle)
{
    return kResultFailure;
}

int32_t GetForm(ActionReferenceHandle reference, int32_t* form)
{
    ApiLock lock;
    ActionReferenceEntry* entry = find(reference);
    if (entry == nullptr || form == nullptr)
        return kResultParamErr;
    *form = entry->form;
    return kResultNoError;
}

int32_t GetDesiredClass(ActionReferenceHandle reference, int32_t* desiredClass)
{
    ApiLock lock;
    ActionReferenceEntry* entry = find(reference);
    if (entry == nullptr || desiredClass == nullptr)
        return kResultParamErr;
    *desiredClass = entry->desiredClass;
    return kResultNoError;
}

int32_t PutName(ActionReferenceHandle reference, int32_t desiredClass, const char* name)
{
    if (name == nullptr)
        return kResultParamErr;
    return put(reference, desiredClass, kFormName, std::vector<uint8_t>(name, name + std::strlen(name)));
}

int32_t PutIndex(ActionReferenceHandle reference, int32_t desiredClass, uint32_t index)
{
    return put(reference, desiredClass, kFormIndex, bytesOf<uint32_t>({index, 0}));
}

int32_t PutIdentifier(ActionReferenceHandle reference, int32_t desiredClass, uint32_t identifier)
{
    return put(reference, desiredClass, kFormIdentifier, bytesOf<uint32_t>({identifier, 0}));
}

int32_t PutOffset(ActionReferenceHandle reference, int32_t desiredClass, int32_t offset)
{
    return put(reference, desiredClass, kFormOffset, bytesOf<int64_t>({offset}));
}

int32_t PutEnumerated(ActionReferenceHandle reference, int32_t desiredClass, int32_t type, int32_t value)
{
    return put(reference, desiredClass, kFormEnumerated, bytesOf<int32_t>({type, 0, value, 0}));
}

int32_t PutProperty(ActionReferenceHandle reference, int32_t desiredClass, int32_t key)
{
    return put(reference, desiredClass, kFormProperty, bytesOf<int32_t>({key, 0}));
}

int32_t PutClass(ActionReferenceHandle reference, int32_t desiredClass)
{
    ApiLock lock;
    ActionReferenceEntry* entry = find(reference);
    if (entry == nullptr)
        return kResultParamErr;
    entry->desiredClass = desiredClass;
    return kResultNoError;
}

int32_t GetNameLength(ActionReferenceHandle reference, uint32_t* length)
{
    ApiLock lock;
    ActionReferenceEntry* entry = find(reference);
    if (entry == nullptr || length == nullptr || entry->form != kFormName)
        return kResultParamErr;
    *length = static_cast<uint32_t>(entry->data.size());
    return kResultNoError;
}

int32_t GetName(ActionReferenceHandle reference, char* name, uint32_t maximum)
{
    ApiLock lock;
    ActionReferenceEntry* entry = find(reference);
    if (entry == nullptr || name == nullptr || maximum == 0 || entry->form != kFormName)
        return kResultParamErr;
    const std::size_t count = std::min<std::size_t>(entry->data.size(), maximum);
    if (count > 0)
        std::memcpy(name, entry->data.data(), count);
    return kResultNoError;
}

int32_t GetIndex(ActionReferenceHandle reference, uint32_t* index)
{
    return getFirst(reference, kFormIndex, index);
}

int32_t GetIdentifier(ActionReferenceHandle reference, uint32_t* identifier)
{
    return getFirst(reference, kFormIdentifier, identifier);
}

int32_t GetOffset(ActionReferenceHandle reference, int32_t* offset)
{
    return getFirst(reference, kFormOffset, offset);
}

int32_t GetEnumerated(ActionReferenceHandle reference, int32_t* type, int32_t* value)
{
    ApiLock lock;
    ActionReferenceEntry* entry = find(reference);
    if (entry == nullptr || type == nullptr || value == nullptr || entry->form != kFormEnumerated
        || entry->data.size() < 12)
        return kResultParamErr;
    std::memcpy(type, entry->data.data(), 4);
    std::memcpy(value, entry->data.data() + 8, 4);
    return kResultNoError;
}

int32_t GetProperty(ActionReferenceHandle reference, int32_t* key)
{
    return getFirst(reference, kFormProperty, key);
}

int32_t GetContainer(ActionReferenceHandle, ActionReferenceHandle*)
{
    return kResultFailure;
}

} // namespace ActionReferenceSuite

const void* GetActionReferenceSuite()
{
    using Proc = void (*)();
    namespace S = ActionReferenceSuite;
    // A fault in a procedure answers -1.
    static const Proc record[21] = {
        reinterpret_cast<Proc>(Guarded<&S::Make, kResultFailure>),
        reinterpret_cast<Proc>(Guarded<&S::Free, kResultFailure>),
        reinterpret_cast<Proc>(Guarded<&S::GetForm, kResultFailure>),
        reinterpret_cast<Proc>(Guarded<&S::GetDesiredClass, kResultFailure>),
        reinterpret_cast<Proc>(Guarded<&S::PutName, kResultFailure>),
        reinterpret_cast<Proc>(Guarded<&S::PutIndex, kResultFailure>),
        reinterpret_cast<Proc>(Guarded<&S::PutIdentifier, kResultFailure>),
        reinterpret_cast<Proc>(Guarded<&S::PutOffset, kResultFailure>),
        reinterpret_cast<Proc>(Guarded<&S::PutEnumerated, kResultFailure>),
        reinterpret_cast<Proc>(Guarded<&S::PutProperty, kResultFailure>),
        reinterpret_cast<Proc>(Guarded<&S::PutClass, kResultFailure>),
        reinterpret_cast<Proc>(Guarded<&S::GetNameLength, kResultFailure>),
        reinterpret_cast<Proc>(Guarded<&S::GetName, kResultFailure>),
        reinterpret_cast<Proc>(Guarded<&S::GetIndex, kResultFailure>),
        reinterpret_cast<Proc>(Guarded<&S::GetIdentifier, kResultFailure>),
        reinterpret_cast<Proc>(Guarded<&S::GetOffset, kResultFailure>),
        reinterpret_cast<Proc>(Guarded<&S::GetEnumerated, kResultFailure>),
        reinterpret_cast<Proc>(Guarded<&S::GetProperty, kResultFailure>),
        reinterpret_cast<Proc>(Guarded<&S::GetContainer, kResultFailure>),
        reinterpret_cast<Proc>(Guarded<&Failure, kResultFailure>),
        reinterpret_cast<Proc>(Guarded<&Failure, kResultFailure>),
    };
    return record;
}

const ImageServicesProcs* GetImageServicesProcs()
{
    using Proc = void (*)();
    const Proc failure = reinterpret_cast<Proc>(Guarded<&Failure, kResultFailure>);
    static const ImageServicesProcs record = {
        1,
        6,
        {failure, failure, failure, failure, failure, failure},
    };
    return &record;
}

} // namespace Vemar::AdobeIFace
