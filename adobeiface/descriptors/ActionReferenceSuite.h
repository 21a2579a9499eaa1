#pragma once

#include "adobeiface/interface/PluginTypes.h"

#include <cstdint>
#include <map>
#include <vector>

// The action-reference suite ("df135117-c769-11d0-8079-00c04fd7ec47", any version): 21
// procedures over ActionReferenceTable. Nothing in this host makes a reference (Make answers
// -1), so the table stays empty and every procedure that takes one answers -50; what each does
// with an entry is built all the same.

namespace Vemar::AdobeIFace {

// A reference as the plug-in names it; the table keys its low 32 bits widened with the sign.
using ActionReferenceHandle = intptr_t;

struct ActionReferenceEntry
{
    int32_t desiredClass = 0;
    int32_t form = 0; // 'name', 'indx', 'Idnt', 'rele', 'Enmr' or 'prop'
    std::vector<uint8_t> data;
};

// The process-wide table; callers hold ApiLock.
std::map<int64_t, ActionReferenceEntry>& ActionReferenceTable();

const void* GetActionReferenceSuite();

namespace ActionReferenceSuite {
int32_t Make(ActionReferenceHandle* reference);
int32_t Free(ActionReferenceHandle reference);
int32_t GetForm(ActionReferenceHandle reference, int32_t* form);
int32_t GetDesiredClass(ActionReferenceHandle reference, int32_t* desiredClass);
int32_t PutName(ActionReferenceHandle reference, int32_t desiredClass, const char* name);
int32_t PutIndex(ActionReferenceHandle reference, int32_t desiredClass, uint32_t index);
int32_t PutIdentifier(ActionReferenceHandle reference, int32_t desiredClass, uint32_t identifier);
int32_t PutOffset(ActionReferenceHandle reference, int32_t desiredClass, int32_t offset);
int32_t PutEnumerated(ActionReferenceHandle reference, int32_t desiredClass, int32_t type, int32_t value);
int32_t PutProperty(ActionReferenceHandle reference, int32_t desiredClass, int32_t key);
int32_t PutClass(ActionReferenceHandle reference, int32_t desiredClass);
int32_t GetNameLength(ActionReferenceHandle reference, uint32_t* length);
int32_t GetName(ActionReferenceHandle reference, char* name, uint32_t maximum);
int32_t GetIndex(ActionReferenceHandle reference, uint32_t* index);
int32_t GetIdentifier(ActionReferenceHandle reference, uint32_t* identifier);
int32_t GetOffset(ActionReferenceHandle reference, int32_t* offset);
int32_t GetEnumerated(ActionReferenceHandle reference, int32_t* type, int32_t* value);
int32_t GetProperty(ActionReferenceHandle reference, int32_t* key);
int32_t GetContainer(ActionReferenceHandle reference, ActionReferenceHandle* container);
} // namespace ActionReferenceSuite

// The filter record's image-services record: {int16 version 1, int16 count 6} and six
// procedures that answer -1.
struct ImageServicesProcs
{
    int16_t imageServicesProcsVersion;
    int16_t numImageServicesProcs;
    void (*procs[6])();
};
const ImageServicesProcs* GetImageServicesProcs();

} // namespace Vemar::AdobeIFace
