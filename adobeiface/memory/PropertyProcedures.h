#pragma once

#include "adobeiface/interface/PropertyProcs.h"

#include <QString>

// Properties and resources: the handful of property keys this host answers (document title,
// ruler units, version, the watch value) and the inert resource procedures.

namespace Vemar::AdobeIFace {

const PropertyProcs* GetPropertyProcs();
const ResourceProcs* GetResourceProcs();
const void* GetPropertySuite();

// The title the "titl" and "unnm" properties answer; the document reception sets it.
void SetDocumentTitle(const QString& title);

namespace PropertyProcedures {
OSErr GetPropertyProc(
    uint32_t signature, uint32_t key, int32_t index, intptr_t* simpleProperty, Handle* complexProperty);
OSErr SetPropertyProc(uint32_t signature, uint32_t key, int32_t index, intptr_t simpleProperty, Handle complexProperty);
} // namespace PropertyProcedures

} // namespace Vemar::AdobeIFace
