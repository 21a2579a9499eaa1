// Whole filter runs through the real Tendril over plain documents of every image mode and element
// type: the peer sends a document, the copy and the invert plug-ins work on it through the filter
// record and advance-state, and the result blocks are compared with a plain reference computed here
// from the same pixels. Documents with a selection or a transparency: FilterRunBlends_test.

#include "FilterRunDocuments.h"

#include <gtest/gtest.h>

using namespace Vemar::DataStorage;
using namespace FilterRunDocuments;

namespace {

const Case kCases[] = {
    {"Gray8", ChannelType_u8, {ChannelId_Gray}},
    {"Gray16", ChannelType_u16, {ChannelId_Gray}},
    {"GrayFloat", ChannelType_f32, {ChannelId_Gray}},
    {"RGB8", ChannelType_u8, {ChannelId_Red, ChannelId_Green, ChannelId_Blue}},
    {"RGB16", ChannelType_u16, {ChannelId_Red, ChannelId_Green, ChannelId_Blue}},
    {"RGBFloat", ChannelType_f32, {ChannelId_Red, ChannelId_Green, ChannelId_Blue}},
    {"CMYK8", ChannelType_u8, {ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black}},
    {"Lab8", ChannelType_u8, {ChannelId_L, ChannelId_A, ChannelId_B}},
    {"Indexed8", ChannelType_u8, {ChannelId_Indexed}, false, false, 0, true},
};

TEST_P(FilterRunCases, ResultEqualsThePlainReference)
{
    expectThePlainReference();
}

INSTANTIATE_TEST_SUITE_P(
    EveryModeAndType, FilterRunCases, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()), caseName);

} // namespace
