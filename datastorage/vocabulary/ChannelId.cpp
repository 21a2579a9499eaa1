#include "datastorage/vocabulary/ChannelId.h"

namespace Vemar::DataStorage {

namespace {

const char* const channelNames[ChannelIdCount] = {
    "(None)",
    "Gray",
    "Red",
    "Green",
    "Blue",
    "Cyan",
    "Magenta",
    "Yellow",
    "Black",
    "L",
    "A",
    "B",
    "Indexed",
    "Alpha",
    "Mask",
    "Selection",
    "Extra",
    "(UserType0)",
    "(UserType1)",
    "(UserType2)",
    "(UserType3)",
    "(UserType4)",
    "(UserType5)",
    "(UserType6)",
    "(UserType7)",
};

// The character at `index`, or 0 when the name ends before it: a short name simply fails the
// comparisons that look further in.
char charAt(const char* name, int index)
{
    for (int i = 0; i < index; ++i) {
        if (name[i] == '\0')
            return '\0';
    }
    return name[index];
}

} // namespace

const char* ChannelName(ChannelId id)
{
    if (!IsValidChannelId(id))
        return "(wrong channel id)";
    return channelNames[id];
}

// Only as many characters as it takes to tell the known names apart are compared, so
// abbreviations and decorated names still map to their channel.
ChannelId ChannelIdFromName(const char* name)
{
    if (name == nullptr)
        return ChannelId_None;
    switch (name[0]) {
    case 'A':
        return name[1] == '\0' ? ChannelId_A : ChannelId_Alpha;
    case 'B':
        if (name[1] == '\0')
            return ChannelId_B;
        return charAt(name, 2) == 'a' ? ChannelId_Black : ChannelId_Blue;
    case 'C':
        return ChannelId_Cyan;
    case 'E':
        return ChannelId_Extra;
    case 'G':
        return charAt(name, 2) == 'a' ? ChannelId_Gray : ChannelId_Green;
    case 'I':
        return ChannelId_Indexed;
    case 'L':
        return ChannelId_L;
    case 'M':
        return charAt(name, 2) == 'g' ? ChannelId_Magenta : ChannelId_Mask;
    case 'R':
        return ChannelId_Red;
    case 'S':
        return ChannelId_Selection;
    case 'Y':
        return ChannelId_Yellow;
    case '(': {
        const char digit = charAt(name, 9);
        if (digit >= '0' && digit <= '7')
            return ChannelId_UserType0 + (digit - '0');
        return ChannelId_None;
    }
    default:
        return ChannelId_None;
    }
}

} // namespace Vemar::DataStorage
