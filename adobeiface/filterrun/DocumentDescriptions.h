#pragma once

#include "adobeiface/filterrun/FilterRecordBlock.h"
#include "adobeiface/filterrun/RunDocument.h"
#include "adobeiface/ports/PortMap.h"

// The document as the plug-in may read it through channel ports: a document description with
// chains of channel descriptions (composite channels, transparency, the layer's transparency
// plane, the selection), each naming the ports that read and write its channel. Built once per
// run, after the record's image mode, depth, sizes and resolutions are set; the records live as
// long as the block.

namespace Vemar::AdobeIFace::Stub {

// Stores the description in the record's documentInfo.
void FillDocumentInfo(FilterRecordBlock& block, RunDocument& document, PortMap& ports);

} // namespace Vemar::AdobeIFace::Stub
