#include "adobeiface/zstrings/ZStringSuite.h"

#include "adobeiface/ground/ApiLock.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/ground/NewPortId.h"

#include <QByteArray>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <utility>

namespace Vemar::AdobeIFace {
namespace {

std::map<int64_t, ZStringEntry>& table()
{
    static std::map<int64_t, ZStringEntry> entries;
    return entries;
}

ZStringEntry* find(ASZString id)
{
    const auto found = table().find(WidenPortId(static_cast<int32_t>(id)));
    return found != table().end() ? &found->second : nullptr;
}

ASZString add(QString text, int32_t count = 1)
{
    const int64_t id = NewPortId();
    table().emplace(id, ZStringEntry{count, std::move(text)});
    return static_cast<ASZString>(id);
}

// Under ApiLock; a failure (exhausted memory while a text is converted) gives onFault, and so does
// a call after the run's close, which touches nothing.
template <typename Result, typename Body> Result locked(Result onFault, Body&& body)
{
    return RunCallback<Result>(onFault, [&]() -> Result {
        ApiLock lock;
        try {
            return body();
        } catch (const std::exception&) {
            return onFault;
        }
    });
}

// Exhausted memory is the suite's out-of-memory code.
template <typename Body> SPErr lockedErr(Body&& body)
{
    return locked<SPErr>(kSPOutOfMemoryError, std::forward<Body>(body));
}

// Copies n bytes of the converted text; with checkSize the caller's room bounds n. The room is
// compared unsigned, so no size can make the copy read past the text.
uint32_t bounded(uint32_t n, uint32_t room, Boolean checkSize)
{
    return checkSize != 0 ? std::min(n, room) : n;
}

template <typename... Args> SPErr NotProvided(Args...)
{
    return kSPUnimplementedError;
}

} // namespace

bool FindZString(ASZString id, ZStringEntry* entry)
{
    ApiLock lock;
    const ZStringEntry* found = find(id);
    if (found == nullptr)
        return false;
    if (entry != nullptr)
        *entry = *found;
    return true;
}

namespace ZStringSuite {

SPErr MakeFromUnicode(const uint16_t* src, uint32_t byteCount, ASZString* newZString)
{
    return lockedErr([&]() -> SPErr {
        if (src == nullptr || newZString == nullptr)
            return kSPBadParameterError;
        // The units as they are: no byte-order mark is interpreted or dropped.
        *newZString = add(QString(reinterpret_cast<const QChar*>(src), static_cast<int>(byteCount / 2)));
        return kResultNoError;
    });
}

SPErr MakeFromCString(const char* src, uint32_t byteCount, ASZString* newZString)
{
    return lockedErr([&]() -> SPErr {
        if (src == nullptr || newZString == nullptr)
            return kSPBadParameterError;
        const std::size_t length = byteCount == 0xFFFFFFFFu ? std::strlen(src) : byteCount;
        if (length > static_cast<std::size_t>(INT32_MAX))
            throw std::bad_alloc();
        *newZString = add(QString::fromLocal8Bit(src, static_cast<int>(length)));
        return kResultNoError;
    });
}

SPErr MakeFromPascalString(const uint8_t* src, uint32_t byteCount, ASZString* newZString)
{
    return lockedErr([&]() -> SPErr {
        if (src == nullptr || newZString == nullptr)
            return kSPBadParameterError;
        const uint32_t length = std::min<uint32_t>(src[0], byteCount - 1); // byteCount 0 takes src[0]
        *newZString = add(QString::fromLocal8Bit(reinterpret_cast<const char*>(src + 1), static_cast<int>(length)));
        return kResultNoError;
    });
}

ASZString GetEmpty()
{
    return locked<ASZString>(0, [&] { return add(QString()); });
}

SPErr Copy(ASZString source, ASZString* copy)
{
    return lockedErr([&]() -> SPErr {
        const ZStringEntry* entry = find(source);
        if (entry == nullptr || copy == nullptr)
            return kSPBadParameterError;
        // The copy starts with the source's count.
        *copy = add(entry->text, entry->count);
        return kResultNoError;
    });
}

SPErr Replace(ASZString zstr, uint32_t index, ASZString replacement)
{
    return lockedErr([&]() -> SPErr {
        ZStringEntry* entry = find(zstr);
        const ZStringEntry* with = find(replacement);
        if (entry == nullptr || with == nullptr)
            return kSPBadParameterError;
        const auto length = static_cast<uint32_t>(entry->text.size());
        if (index <= length) {
            const int at = static_cast<int>(index);
            const int replaced = std::min(with->text.size(), static_cast<int>(length - index));
            const QString text = with->text; // the replacement may be the string itself
            entry->text.replace(at, replaced, text);
        }
        return kResultNoError;
    });
}

SPErr TrimEllipsis(ASZString zstr)
{
    return lockedErr([&]() -> SPErr {
        ZStringEntry* entry = find(zstr);
        if (entry == nullptr)
            return kSPBadParameterError;
        if (entry->text.size() >= 3 && entry->text.endsWith(QStringLiteral("..."), Qt::CaseSensitive))
            entry->text.chop(3);
        return kResultNoError;
    });
}

SPErr TrimSpaces(ASZString zstr)
{
    return lockedErr([&]() -> SPErr {
        ZStringEntry* entry = find(zstr);
        if (entry == nullptr)
            return kSPBadParameterError;
        static const QRegularExpression ends(QStringLiteral("^\\s+|\\s+$"));
        static const QRegularExpression runs(QStringLiteral("\\s{2,}"));
        entry->text.remove(ends);
        entry->text.replace(runs, QStringLiteral(" "));
        return kResultNoError;
    });
}

SPErr AddRef(ASZString zstr)
{
    return lockedErr([&]() -> SPErr {
        ZStringEntry* entry = find(zstr);
        if (entry == nullptr)
            return kSPBadParameterError;
        ++entry->count;
        return kResultNoError;
    });
}

SPErr Release(ASZString zstr)
{
    return lockedErr([&]() -> SPErr {
        ZStringEntry* entry = find(zstr);
        if (entry == nullptr)
            return kSPBadParameterError;
        if (entry->count == 1)
            table().erase(WidenPortId(static_cast<int32_t>(zstr)));
        else
            --entry->count;
        return kResultNoError;
    });
}

Boolean IsAllWhiteSpace(ASZString zstr)
{
    return locked<Boolean>(0, [&]() -> Boolean {
        const ZStringEntry* entry = find(zstr);
        if (entry == nullptr || entry->text.isEmpty())
            return 0;
        return std::all_of(entry->text.begin(), entry->text.end(), [](QChar c) { return c == QChar(0x20); }) ? 1 : 0;
    });
}

Boolean IsEmpty(ASZString zstr)
{
    return locked<Boolean>(1, [&]() -> Boolean {
        const ZStringEntry* entry = find(zstr);
        return entry == nullptr || entry->text.isEmpty() ? 1 : 0;
    });
}

Boolean WillReplace(ASZString zstr, uint32_t index)
{
    return locked<Boolean>(0, [&]() -> Boolean {
        const ZStringEntry* entry = find(zstr);
        return entry != nullptr && entry->text.size() > static_cast<int32_t>(index) ? 1 : 0;
    });
}

uint32_t LengthAsUnicodeCString(ASZString zstr)
{
    return locked<uint32_t>(0, [&]() -> uint32_t {
        const ZStringEntry* entry = find(zstr);
        return entry != nullptr ? static_cast<uint32_t>(entry->text.size()) : 0;
    });
}

SPErr AsUnicodeCString(ASZString zstr, uint16_t* str, uint32_t strSize, Boolean checkStrSize)
{
    return lockedErr([&]() -> SPErr {
        const ZStringEntry* entry = find(zstr);
        if (entry == nullptr || str == nullptr)
            return kSPBadParameterError;
        const uint32_t n = bounded(static_cast<uint32_t>(entry->text.size()) * 2, strSize, checkStrSize);
        std::memcpy(str, entry->text.utf16(), n);
        return kResultNoError;
    });
}

uint32_t LengthAsCString(ASZString zstr)
{
    return locked<uint32_t>(0, [&]() -> uint32_t {
        const ZStringEntry* entry = find(zstr);
        return entry != nullptr ? static_cast<uint32_t>(entry->text.toLocal8Bit().size()) : 0;
    });
}

SPErr AsCString(ASZString zstr, char* str, uint32_t strSize, Boolean checkStrSize)
{
    return lockedErr([&]() -> SPErr {
        const ZStringEntry* entry = find(zstr);
        if (entry == nullptr || str == nullptr)
            return kSPBadParameterError;
        const QByteArray local = entry->text.toLocal8Bit();
        const uint32_t n = bounded(static_cast<uint32_t>(local.size()), strSize, checkStrSize);
        std::memcpy(str, local.constData(), n);
        return kResultNoError;
    });
}

uint32_t LengthAsPascalString(ASZString zstr)
{
    return locked<uint32_t>(0, [&]() -> uint32_t {
        const ZStringEntry* entry = find(zstr);
        if (entry == nullptr)
            return 0;
        return std::min<uint32_t>(static_cast<uint32_t>(entry->text.toLocal8Bit().size()) + 1, 255);
    });
}

SPErr AsPascalString(ASZString zstr, uint8_t* str, uint32_t strSize, Boolean checkStrSize)
{
    return lockedErr([&]() -> SPErr {
        const ZStringEntry* entry = find(zstr);
        if (entry == nullptr || str == nullptr)
            return kSPBadParameterError;
        // The length byte counts against the room: length byte and text fit in strSize bytes.
        if (checkStrSize != 0 && strSize == 0)
            return kSPBadParameterError;
        const QByteArray local = entry->text.toLocal8Bit();
        uint32_t n = bounded(static_cast<uint32_t>(local.size()), strSize - 1, checkStrSize);
        n = std::min<uint32_t>(n, 255);
        str[0] = static_cast<uint8_t>(n);
        std::memcpy(str + 1, local.constData(), n);
        return kResultNoError;
    });
}

} // namespace ZStringSuite

const void* GetZStringSuite()
{
    using namespace ZStringSuite;
    static const ZStringSuiteRecord suite = {
        MakeFromUnicode,
        MakeFromCString,
        MakeFromPascalString,
        NotProvided<int32_t, ASZString*>,
        NotProvided<int32_t, int16_t, Boolean, Boolean, ASZString*>,
        NotProvided<double, ASZString*>,
        GetEmpty,
        Copy,
        Replace,
        TrimEllipsis,
        TrimSpaces,
        NotProvided<ASZString>,
        AddRef,
        Release,
        IsAllWhiteSpace,
        IsEmpty,
        WillReplace,
        LengthAsUnicodeCString,
        AsUnicodeCString,
        LengthAsCString,
        AsCString,
        LengthAsPascalString,
        AsPascalString,
    };
    return &suite;
}

} // namespace Vemar::AdobeIFace
