#include "adobeiface/suites/SuiteTable.h"

#include "adobeiface/colorservices/ColorSpaceSuite.h"
#include "adobeiface/descriptors/ActionReferenceSuite.h"
#include "adobeiface/descriptors/DescriptorCallbacks.h"
#include "adobeiface/display/UIHooksSuite.h"
#include "adobeiface/memory/MemoryProcedures.h"
#include "adobeiface/memory/PropertyProcedures.h"
#include "adobeiface/ports/ChannelPortsSuite.h"
#include "adobeiface/suites/UnimplementedSuites.h"
#include "adobeiface/zstrings/ZStringSuite.h"

namespace Vemar::AdobeIFace {
const std::vector<SuiteTableEntry>& SuiteTable()
{
    using T = SuiteTableEntry::Test;
    static const std::vector<SuiteTableEntry> table = {
        {"SP Plug-ins Suite", T::AtMost, 5, GetSPPluginsSuite},
        {"Photoshop ChannelPorts Suite for Plug-ins", T::AtMost, 3, GetChannelPortsSuite},
        {"Photoshop Buffer Suite for Plug-ins", T::Exactly, 1, GetBufferSuite1},
        {"Photoshop ColorSpace Suite for Plug-ins", T::Exactly, 1, GetColorSpaceSuite},
        {"AS ZString Suite", T::Exactly, 1, GetZStringSuite},
        {"Photoshop UIHooks Suite for Plug-ins", T::AtMost, 3, GetUIHooksSuite},
        {"SP Block Debug Suite", T::AtMost, 2, GetBlockDebugSuite},
        {"df135115-c769-11d0-8079-00c04fd7ec47", T::AtMost, 5, GetActionDescriptorSuite}, // action descriptors
        {"SP Access Suite", T::AtMost, 3, GetSPAccessSuite},
        {"61e608b0-40fd-11d1-8da3-00c04fd5f7ee", T::AtMost, 1, GetDescriptorRegistrySuite}, // descriptor registry
        {"df135117-c769-11d0-8079-00c04fd7ec47", T::Any, 0, GetActionReferenceSuite},
        {"3eb7c480-8797-11d1-8da7-00c04fd5f7ee", T::AtMost, 3, GetBasicActionControlSuite}, // basic action control
        {"Photoshop Property Suite for Plug-ins", T::AtMost, 1, GetPropertySuite},
        {"Photoshop Handle Suite for Plug-ins", T::Exactly, 1, GetHandleSuite1},
        {"Photoshop Handle Suite for Plug-ins", T::Exactly, 2, GetHandleSuite2},
        {"bc1e4d70-f953-11d0-8d9f-00c04fd5f7ee", T::AtMost, 6, GetActionControlSuite}, // action control
    };
    return table;
}

} // namespace Vemar::AdobeIFace
