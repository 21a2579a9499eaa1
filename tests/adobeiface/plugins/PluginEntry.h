#pragma once

#include <cstdint>

// Exports name as a filter plug-in's entry point that hands the call, with the row it stands for, to
// the file's own entry(row, selector, block, result).
#define VEMAR_PLUGIN_ENTRY(name, row)                                                                                  \
    extern "C" __attribute__((visibility("default"))) void name(                                                       \
        int16_t selector, void* block, intptr_t*, int16_t* result)                                                     \
    {                                                                                                                  \
        entry(row, selector, block, result);                                                                           \
    }
