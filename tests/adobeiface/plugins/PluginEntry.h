#pragma once

#include "adobeiface/interface/FilterRecord.h"
#include "plugins/PluginGeometry.h"

#include <cstdint>

// Exports name as a filter plug-in's entry point that hands the call, with the row it stands for, to
// the file's own entry(row, selector, block, result).
#define VEMAR_PLUGIN_ENTRY(name, row)                                                                                  \
    extern "C" __attribute__((visibility("default"))) void name(                                                       \
        int16_t selector, void* block, intptr_t*, int16_t* result)                                                     \
    {                                                                                                                  \
        entry(row, selector, block, result);                                                                           \
    }

namespace Vemar::Testing {

// The call of a plug-in that does its work in the start call: no error, nothing at the about call
// (whose block is no filter record), and at every other call the record told that the plug-in
// reads its 32-bit geometry; then start(record) at the start call, later(selector, record) at the
// others.
template <typename Start, typename Later>
void startCallEntry(int16_t selector, void* block, int16_t* result, Start start, Later later)
{
    *result = 0;
    if (selector == AdobeIFace::kFilterSelectorAbout)
        return;
    auto* r = static_cast<AdobeIFace::FilterRecord*>(block);
    PluginGeometry::useBigDocument(r);
    if (selector == AdobeIFace::kFilterSelectorStart)
        start(r);
    else
        later(selector, r);
}

// The same, the calls after the start asking for nothing more.
template <typename Start> void startCallEntry(int16_t selector, void* block, int16_t* result, Start start)
{
    startCallEntry(
        selector, block, result, start, [](int16_t, AdobeIFace::FilterRecord* r) { PluginGeometry::clearRequests(r); });
}

} // namespace Vemar::Testing
