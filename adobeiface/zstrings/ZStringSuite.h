#pragma once

#include "adobeiface/interface/ZStringProcs.h"

#include <QString>
#include <cstdint>

// The ZString suite over ZStringTable: one process-wide map from ZString id to {reference count,
// text}. Entries live until their count drops to 0 or the process ends; the table is never
// cleared between runs. Every procedure that touches the table holds ApiLock.

namespace Vemar::AdobeIFace {

struct ZStringEntry
{
    int32_t count = 0;
    QString text;
};

const void* GetZStringSuite();

// A copy of the entry of a ZString the plug-in names (its text shared); false when it is not in the
// table. Takes ApiLock, so the caller must not hold it: the descriptor procedures read the string
// before they take theirs.
bool FindZString(ASZString id, ZStringEntry* entry);

namespace ZStringSuite {
SPErr MakeFromUnicode(const uint16_t* src, uint32_t byteCount, ASZString* newZString);
SPErr MakeFromCString(const char* src, uint32_t byteCount, ASZString* newZString);
SPErr MakeFromPascalString(const uint8_t* src, uint32_t byteCount, ASZString* newZString);
ASZString GetEmpty();
SPErr Copy(ASZString source, ASZString* copy);
SPErr Replace(ASZString zstr, uint32_t index, ASZString replacement);
SPErr TrimEllipsis(ASZString zstr);
SPErr TrimSpaces(ASZString zstr);
SPErr AddRef(ASZString zstr);
SPErr Release(ASZString zstr);
Boolean IsAllWhiteSpace(ASZString zstr);
Boolean IsEmpty(ASZString zstr);
Boolean WillReplace(ASZString zstr, uint32_t index);
uint32_t LengthAsUnicodeCString(ASZString zstr);
SPErr AsUnicodeCString(ASZString zstr, uint16_t* str, uint32_t strSize, Boolean checkStrSize);
uint32_t LengthAsCString(ASZString zstr);
SPErr AsCString(ASZString zstr, char* str, uint32_t strSize, Boolean checkStrSize);
uint32_t LengthAsPascalString(ASZString zstr);
SPErr AsPascalString(ASZString zstr, uint8_t* str, uint32_t strSize, Boolean checkStrSize);
} // namespace ZStringSuite

} // namespace Vemar::AdobeIFace
