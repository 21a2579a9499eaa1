#pragma once

#include "adobeiface/interface/MemoryProcs.h"
#include "adobeiface/interface/PluginTypes.h"
#include "adobeiface/interface/ZStringProcs.h"

#include <cstdint>

// Action descriptors as the plug-in interface hands them out: the write and read procedure records
// of the filter record's descriptor parameters (each headed by {int16 version, int16 count}), the
// ActionDescriptor suite (48 procedures), the descriptor registry suite and the action-control
// suites (bare tables). Descriptors, readers, writers and ZStrings are host ids; the plug-in sees
// their low 32 bits.

namespace Vemar::AdobeIFace {

using PIActionDescriptor = intptr_t;
using PIReadDescriptor = intptr_t;
using PIWriteDescriptor = intptr_t;
using DescriptorKeyID = uint32_t;
using DescType = uint32_t;

struct WriteDescriptorProcs
{
    int16_t writeDescriptorProcsVersion;
    int16_t numWriteDescriptorProcs;
    PIWriteDescriptor (*openWriteDescriptorProc)();
    OSErr (*closeWriteDescriptorProc)(PIWriteDescriptor descriptor, Handle* newDescriptor);
    OSErr (*putIntegerProc)(PIWriteDescriptor descriptor, DescriptorKeyID key, int32_t value);
    OSErr (*putFloatProc)(PIWriteDescriptor descriptor, DescriptorKeyID key, const double* value);
    OSErr (*putUnitFloatProc)(PIWriteDescriptor descriptor, DescriptorKeyID key, uint32_t unit, const double* value);
    OSErr (*putBooleanProc)(PIWriteDescriptor descriptor, DescriptorKeyID key, Boolean value);
    OSErr (*putTextProc)(PIWriteDescriptor descriptor, DescriptorKeyID key, Handle text);
    OSErr (*putAliasProc)(PIWriteDescriptor descriptor, DescriptorKeyID key, Handle alias);
    OSErr (*putEnumeratedProc)(PIWriteDescriptor descriptor, DescriptorKeyID key, uint32_t type, uint32_t value);
    OSErr (*putClassProc)(PIWriteDescriptor descriptor, DescriptorKeyID key, uint32_t type);
    OSErr (*putSimpleReferenceProc)(PIWriteDescriptor descriptor, DescriptorKeyID key, const void* reference);
    OSErr (*putObjectProc)(PIWriteDescriptor descriptor, DescriptorKeyID key, uint32_t type, Handle object);
    OSErr (*putCountProc)(PIWriteDescriptor descriptor, DescriptorKeyID key, uint32_t count);
    OSErr (*putStringProc)(PIWriteDescriptor descriptor, DescriptorKeyID key, const uint8_t* pascalString);
    OSErr (*putScopedClassProc)(PIWriteDescriptor descriptor, DescriptorKeyID key, uint32_t type);
    OSErr (*putScopedObjectProc)(PIWriteDescriptor descriptor, DescriptorKeyID key, uint32_t type, Handle object);
};

struct ReadDescriptorProcs
{
    int16_t readDescriptorProcsVersion;
    int16_t numReadDescriptorProcs;
    PIReadDescriptor (*openReadDescriptorProc)(Handle descriptor, const DescriptorKeyID* keys);
    OSErr (*closeReadDescriptorProc)(PIReadDescriptor descriptor);
    Boolean (*getKeyProc)(PIReadDescriptor descriptor, DescriptorKeyID* key, DescType* type, int32_t* flags);
    OSErr (*getIntegerProc)(PIReadDescriptor descriptor, int32_t* value);
    OSErr (*getFloatProc)(PIReadDescriptor descriptor, double* value);
    OSErr (*getUnitFloatProc)(PIReadDescriptor descriptor, uint32_t* unit, double* value);
    OSErr (*getBooleanProc)(PIReadDescriptor descriptor, Boolean* value);
    OSErr (*getTextProc)(PIReadDescriptor descriptor, Handle* text);
    OSErr (*getAliasProc)(PIReadDescriptor descriptor, Handle* alias);
    OSErr (*getEnumeratedProc)(PIReadDescriptor descriptor, uint32_t* value);
    OSErr (*getClassProc)(PIReadDescriptor descriptor, uint32_t* type);
    OSErr (*getSimpleReferenceProc)(PIReadDescriptor descriptor, void* reference);
    OSErr (*getObjectProc)(PIReadDescriptor descriptor, uint32_t* type, Handle* object);
    OSErr (*getCountProc)(PIReadDescriptor descriptor, uint32_t* count);
    OSErr (*getStringProc)(PIReadDescriptor descriptor, uint8_t* pascalString);
    OSErr (*getPinnedIntegerProc)(PIReadDescriptor descriptor, int32_t min, int32_t max, int32_t* value);
    OSErr (*getPinnedFloatProc)(PIReadDescriptor descriptor, const double* min, const double* max, double* value);
    OSErr (*getPinnedUnitFloatProc)(
        PIReadDescriptor descriptor, const double* min, const double* max, uint32_t* unit, double* value);
};

// The filter record's descriptor parameters: the parameters Tessaly saved for the plug-in (when
// it said they are known) and the two procedure records; after a run the plug-in leaves the
// handle that closeWriteDescriptorProc gave it in `descriptor`.
struct PIDescriptorParameters
{
    int16_t descriptorID; // 0
    int16_t playInfo; // 2 when the parameters are known, else 1
    int16_t recordInfo; // 0
    Handle descriptor;
    const WriteDescriptorProcs* writeDescriptorProcs;
    const ReadDescriptorProcs* readDescriptorProcs;
};

// "df135115-c769-11d0-8079-00c04fd7ec47": every result a full 32-bit value. Procedures this host
// does not provide (lists, references, classes, global objects, aliases, GetZString) answer -50;
// their argument lists are declared as the host receives them.
struct ActionDescriptorSuiteRecord
{
    SPErr (*Make)(PIActionDescriptor* descriptor);
    SPErr (*Free)(PIActionDescriptor descriptor);
    SPErr (*GetType)(PIActionDescriptor descriptor, DescriptorKeyID key, DescType* type);
    SPErr (*GetKey)(PIActionDescriptor descriptor, uint32_t index, DescriptorKeyID* key);
    SPErr (*HasKey)(PIActionDescriptor descriptor, DescriptorKeyID key, Boolean* hasKey);
    SPErr (*GetCount)(PIActionDescriptor descriptor, uint32_t* count);
    SPErr (*IsEqual)(PIActionDescriptor descriptor, PIActionDescriptor other, Boolean* isEqual);
    SPErr (*Erase)(PIActionDescriptor descriptor, DescriptorKeyID key);
    SPErr (*Clear)(PIActionDescriptor descriptor);
    SPErr (*PutInteger)(PIActionDescriptor descriptor, DescriptorKeyID key, int32_t value);
    SPErr (*PutFloat)(PIActionDescriptor descriptor, DescriptorKeyID key, double value);
    SPErr (*PutUnitFloat)(PIActionDescriptor descriptor, DescriptorKeyID key, uint32_t unit, double value);
    SPErr (*PutString)(PIActionDescriptor descriptor, DescriptorKeyID key, const char* cstr);
    SPErr (*PutBoolean)(PIActionDescriptor descriptor, DescriptorKeyID key, Boolean value);
    SPErr (*PutList)(PIActionDescriptor descriptor, DescriptorKeyID key, intptr_t list);
    SPErr (*PutObject)(PIActionDescriptor descriptor, DescriptorKeyID key, uint32_t type, PIActionDescriptor value);
    SPErr (*PutGlobalObject)(
        PIActionDescriptor descriptor, DescriptorKeyID key, uint32_t type, PIActionDescriptor value);
    SPErr (*PutEnumerated)(PIActionDescriptor descriptor, DescriptorKeyID key, uint32_t type, uint32_t value);
    SPErr (*PutReference)(PIActionDescriptor descriptor, DescriptorKeyID key, intptr_t reference);
    SPErr (*PutClass)(PIActionDescriptor descriptor, DescriptorKeyID key, uint32_t type);
    SPErr (*PutGlobalClass)(PIActionDescriptor descriptor, DescriptorKeyID key, uint32_t type);
    SPErr (*PutAlias)(PIActionDescriptor descriptor, DescriptorKeyID key, Handle alias);
    SPErr (*GetInteger)(PIActionDescriptor descriptor, DescriptorKeyID key, int32_t* value);
    SPErr (*GetFloat)(PIActionDescriptor descriptor, DescriptorKeyID key, double* value);
    SPErr (*GetUnitFloat)(PIActionDescriptor descriptor, DescriptorKeyID key, uint32_t* unit, double* value);
    SPErr (*GetStringLength)(PIActionDescriptor descriptor, DescriptorKeyID key, uint32_t* length);
    SPErr (*GetString)(PIActionDescriptor descriptor, DescriptorKeyID key, char* cstr, uint32_t maxLength);
    SPErr (*GetBoolean)(PIActionDescriptor descriptor, DescriptorKeyID key, Boolean* value);
    SPErr (*GetList)(PIActionDescriptor descriptor, DescriptorKeyID key, intptr_t* list);
    SPErr (*GetObject)(PIActionDescriptor descriptor, DescriptorKeyID key, uint32_t* type, PIActionDescriptor* value);
    SPErr (*GetGlobalObject)(
        PIActionDescriptor descriptor, DescriptorKeyID key, uint32_t* type, PIActionDescriptor* value);
    SPErr (*GetEnumerated)(PIActionDescriptor descriptor, DescriptorKeyID key, uint32_t* type, uint32_t* value);
    SPErr (*GetReference)(PIActionDescriptor descriptor, DescriptorKeyID key, intptr_t* reference);
    SPErr (*GetClass)(PIActionDescriptor descriptor, DescriptorKeyID key, uint32_t* type);
    SPErr (*GetGlobalClass)(PIActionDescriptor descriptor, DescriptorKeyID key, uint32_t* type);
    SPErr (*GetAlias)(PIActionDescriptor descriptor, DescriptorKeyID key, Handle* alias);
    SPErr (*HasKeys)(PIActionDescriptor descriptor, const DescriptorKeyID* keys, Boolean* hasKeys);
    SPErr (*PutIntegers)(PIActionDescriptor descriptor, DescriptorKeyID key, uint32_t count, const int32_t* values);
    SPErr (*GetIntegers)(PIActionDescriptor descriptor, DescriptorKeyID key, uint32_t count, int32_t* values);
    SPErr (*AsHandle)(PIActionDescriptor descriptor, Handle* handle);
    SPErr (*HandleToDescriptor)(Handle handle, PIActionDescriptor* descriptor);
    SPErr (*PutZString)(PIActionDescriptor descriptor, DescriptorKeyID key, ASZString zstring);
    SPErr (*GetZString)(PIActionDescriptor descriptor, DescriptorKeyID key, ASZString* zstring);
    SPErr (*PutData)(PIActionDescriptor descriptor, DescriptorKeyID key, int32_t length, const void* value);
    SPErr (*GetDataLength)(PIActionDescriptor descriptor, DescriptorKeyID key, int32_t* length);
    SPErr (*GetData)(PIActionDescriptor descriptor, DescriptorKeyID key, void* value);
    SPErr (*PutInteger64)(PIActionDescriptor descriptor, DescriptorKeyID key, int64_t value);
    SPErr (*GetInteger64)(PIActionDescriptor descriptor, DescriptorKeyID key, int64_t* value);
};

// "61e608b0-40fd-11d1-8da3-00c04fd5f7ee": descriptors kept by Tessaly under text keys.
struct DescriptorRegistrySuiteRecord
{
    SPErr (*Register)(const char* key, PIActionDescriptor descriptor, Boolean isPersistent);
    SPErr (*Erase)(const char* key);
    SPErr (*Get)(const char* key, PIActionDescriptor* descriptor);
};

} // namespace Vemar::AdobeIFace
