#pragma once

#include <cstdint>
#include <vector>

// The suites this host hands out through AcquireSuite, in lookup order. A row whose record getter
// returns null is answered like a suite the host does not serve ('!IMP', logged), so a plug-in
// fails cleanly instead of calling through a slot that does nothing sensible.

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
