#pragma once

#include <cstdint>

// The channel vocabulary of the image store: channel identifiers with their display names, the
// kinds of channel and the colour models a set of channels can form.
//
// Ids and colour models that arrive from outside (documents, messages) are checked with
// IsValidChannelId / IsValidColorModel before they reach a set, a pixel format or a table.

namespace Vemar::DataStorage {

using ChannelId = int32_t;

constexpr ChannelId ChannelId_None = 0;
constexpr ChannelId ChannelId_Gray = 1;
constexpr ChannelId ChannelId_Red = 2;
constexpr ChannelId ChannelId_Green = 3;
constexpr ChannelId ChannelId_Blue = 4;
constexpr ChannelId ChannelId_Cyan = 5;
constexpr ChannelId ChannelId_Magenta = 6;
constexpr ChannelId ChannelId_Yellow = 7;
constexpr ChannelId ChannelId_Black = 8;
constexpr ChannelId ChannelId_L = 9;
constexpr ChannelId ChannelId_A = 10;
constexpr ChannelId ChannelId_B = 11;
constexpr ChannelId ChannelId_Indexed = 12;
constexpr ChannelId ChannelId_Alpha = 13;
constexpr ChannelId ChannelId_Mask = 14;
constexpr ChannelId ChannelId_Selection = 15;
constexpr ChannelId ChannelId_Extra = 16;
constexpr ChannelId ChannelId_UserType0 = 17;
constexpr ChannelId ChannelId_UserType7 = 24;
// Ends every list of ids or of channel entries.
constexpr ChannelId ChannelId_End = -1;
// Ids run from 0 to 24; tables indexed by id have this many slots.
constexpr int32_t ChannelIdCount = 25;

// Kind bits, for ChannelSet::subsetOfKinds. Id 0 belongs to no kind.
constexpr int32_t ChannelKind_Color = 1; // ids 1..12: colour and index channels
constexpr int32_t ChannelKind_Special = 2; // ids 13..16: alpha, mask, selection, extra
constexpr int32_t ChannelKind_User = 4; // ids 17..24: user types

using ColorModel = int32_t;

constexpr ColorModel ColorModel_None = 0;
constexpr ColorModel ColorModel_Gray = 1;
constexpr ColorModel ColorModel_RGB = 2;
constexpr ColorModel ColorModel_CMYK = 3;
constexpr ColorModel ColorModel_Lab = 4;
constexpr ColorModel ColorModel_Indexed = 5;
constexpr int32_t ColorModelCount = 6;

constexpr bool IsValidChannelId(int32_t id)
{
    return id >= 0 && id < ChannelIdCount;
}

constexpr bool IsValidColorModel(int32_t model)
{
    return model >= 0 && model < ColorModelCount;
}

// True for ids 1..12 only.
constexpr bool IsColorChannelId(int32_t id)
{
    return id >= ChannelId_Gray && id <= ChannelId_Indexed;
}

// The kind bit of an id, 0 for id 0 and for values that are not ids.
constexpr int32_t ChannelKindOf(int32_t id)
{
    if (IsColorChannelId(id))
        return ChannelKind_Color;
    if (id >= ChannelId_Alpha && id <= ChannelId_Extra)
        return ChannelKind_Special;
    if (id >= ChannelId_UserType0 && id <= ChannelId_UserType7)
        return ChannelKind_User;
    return 0;
}

// Display name of an id; "(wrong channel id)" for anything outside 0..24.
const char* ChannelName(ChannelId id);

// The id a display name stands for, decided by its first characters only (see the .cpp); 0 for
// names it does not know and for a null pointer. Never reads past the terminating zero.
ChannelId ChannelIdFromName(const char* name);

} // namespace Vemar::DataStorage
