// Whole filter runs through the real Tendril over documents with a selection (a mask, or an alpha
// channel beside one) or a transparency, of several modes and of element types unlike the
// document's: the copy and the invert plug-ins' results, blended through the selection and with
// the transparency sent back, are compared with a plain reference computed here from the same
// pixels.

#include "FilterRunDocuments.h"

#include <gtest/gtest.h>

using namespace Vemar::DataStorage;
using namespace FilterRunDocuments;

namespace {

const Case kCases[] = {
    {"RGBAlpha8Mask", ChannelType_u8, {ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_Alpha}, true},
    {"RGB16MaskTransparency", ChannelType_u16, {ChannelId_Red, ChannelId_Green, ChannelId_Blue}, true, true,
        ChannelType_u16},
    {"RGBFloatTransparency", ChannelType_f32, {ChannelId_Red, ChannelId_Green, ChannelId_Blue}, false, true,
        ChannelType_f32},
    {"CMYK16AlphaMask", ChannelType_u16,
        {ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black, ChannelId_Alpha}, true},
    {"CMYK8Transparency", ChannelType_u8, {ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black},
        false, true, ChannelType_u8},
    {"Lab16Mask", ChannelType_u16, {ChannelId_L, ChannelId_A, ChannelId_B}, true},
    {"Gray8Transparency16", ChannelType_u8, {ChannelId_Gray}, false, true, ChannelType_u16},
    {"RGB8Mask16", ChannelType_u8, {ChannelId_Red, ChannelId_Green, ChannelId_Blue}, true, false, 0, false,
        ChannelType_u16},
    {"Gray16MaskFloat", ChannelType_u16, {ChannelId_Gray}, true, false, 0, false, ChannelType_f32},
};

TEST_P(FilterRunCases, ResultEqualsThePlainReference)
{
    expectThePlainReference();
}

INSTANTIATE_TEST_SUITE_P(ThroughSelectionAndTransparency, FilterRunCases,
    ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()), caseName);

} // namespace
