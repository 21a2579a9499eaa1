#pragma once

#include <cstdint>
#include <vector>

// The suites this host hands out through AcquireSuite, in lookup order. Suites whose procedures
// are not built yet are served by records of the right number of slots that answer '!IMP'
// (PendingSuites.h), so a plug-in that acquires them fails cleanly instead of calling through an
// empty slot.

namespace Vemar::AdobeIFace {

struct SuiteTableEntry
{
    enum class Test
    {
        AtMost,
        Exactly,
        Any,
    };
    const char* name;
    Test test;
    int32_t version;
    const void* (*record)();

    bool accepts(int32_t requested) const
    {
        switch (test) {
        case Test::AtMost:
            return requested <= version;
        case Test::Exactly:
            return requested == version;
        case Test::Any:
            return true;
        }
        return false;
    }
};

const std::vector<SuiteTableEntry>& SuiteTable();

} // namespace Vemar::AdobeIFace
