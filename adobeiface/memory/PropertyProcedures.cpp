/*
 * Answers the plug-in's property calls from two process-wide values, the document title and the
 * watch value, and offers resource procedures that hold nothing. GetPropertyProc takes ApiLock and
 * leaves the choice by key to getProperty, which clears the outputs before answering. Numbers go
 * out through the simple output and titles as new handles from the handle table. The host sets the
 * title through SetDocumentTitle, while the watch value is the one property the plug-in can set.
 */
#include "adobeiface/memory/PropertyProcedures.h"

#include "adobeiface/ground/ApiLock.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/memory/HandleTable.h"

#include <QByteArray>
#include <QtGlobal>
#include <new>
#include <vector>

namespace Vemar::AdobeIFace {
namespace {

constexpr uint32_t kTitle = 0x7469746C; // 'titl'
constexpr uint32_t kUnicodeTitle = 0x756E6E6D; // 'unnm'
constexpr uint32_t kRulerUnits = 0x72756C72; // 'rulr'
constexpr uint32_t kPlayInfo = 0x706C6970; // 'plip'
constexpr uint32_t kVersion = 0x76657273; // 'vers'
constexpr uint32_t kWatch = 0x77746368; // 'wtch'
constexpr intptr_t kHostVersion = 0x000B0000;

// Both live as long as the process; changed only under ApiLock.
QString& documentTitle()
{
    static QString title;
    return title;
}

// Returns a reference, so SetPropertyProc writes and getProperty reads the same variable; it
// starts at 0.
int32_t& watchValue()
{
    static int32_t value = 0;
    return value;
}

// A new handle holding the bytes; the out-of-memory code when none can be had.
OSErr answerHandle(Handle* output, const void* bytes, int64_t size)
{
    *output = Handles().Allocate(size, bytes);
    // Allocate reports failure by null rather than by throwing, so the result code is derived from
    // the handle.
    return *output != nullptr ? kResultNoError : kResultMemFullErr;
}

// The four resource procedures agree on an empty store: the count is 0, a get finds null, a delete
// does nothing and an add is refused.
int16_t countResources(uint32_t)
{
    return 0;
}

Handle getResource(uint32_t, int16_t)
{
    return nullptr;
}

void deleteResource(uint32_t, int16_t) { }

OSErr addResource(uint32_t, Handle)
{
    return kResultFailure;
}

// The answer to one key; runs under ApiLock.
OSErr getProperty(uint32_t key, intptr_t* simpleProperty, Handle* complexProperty)
{
    // Clearing both outputs first means a refused or unknown key leaves 0 and null behind, not the
    // caller's old values. Either pointer may be null.
    if (simpleProperty != nullptr)
        *simpleProperty = 0;
    if (complexProperty != nullptr)
        *complexProperty = nullptr;
    switch (key) {
    case kTitle: {
        if (complexProperty == nullptr)
            return kResultFailure;
        const QByteArray local = documentTitle().toLocal8Bit();
        // The size leaves out the terminator: an ASCII title "Cat" gives a 3-byte handle. An empty
        // title still succeeds, with a 0-byte handle.
        return answerHandle(complexProperty, local.constData(), local.size());
    }
    case kUnicodeTitle: {
        if (complexProperty == nullptr)
            return kResultFailure;
        const QString& title = documentTitle();
        std::vector<char16_t> units(title.utf16(), title.utf16() + title.size());
        // This form does carry its terminator, so "Cat" becomes 4 units, and at 2 bytes each an
        // 8-byte handle.
        units.push_back(0);
        return answerHandle(complexProperty, units.data(), static_cast<int64_t>(units.size()) * 2);
    }
    case kRulerUnits:
        if (simpleProperty == nullptr)
            return kResultFailure;
        // The answer is the 0 already written above.
        return kResultNoError;
    case kPlayInfo:
        return kResultFailure;
    case kVersion:
        if (simpleProperty != nullptr)
            *simpleProperty = kHostVersion;
        return kResultFailure;
    case kWatch:
        if (simpleProperty != nullptr)
            *simpleProperty = watchValue();
        return kResultFailure;
    default: {
        // Splits the key into characters, high byte first, so 0x7469746C would read "titl". The
        // closing zero is needed by %s.
        const char name[5] = {static_cast<char>(key >> 24), static_cast<char>(key >> 16), static_cast<char>(key >> 8),
            static_cast<char>(key), '\0'};
        qCritical("GetPropertyProc( PIType key = '%s' ) : Unimplemented", name);
        return kResultFailure;
    }
    }
}

} // namespace

void SetDocumentTitle(const QString& title)
{
    ApiLock lock;
    documentTitle() = title;
}

namespace PropertyProcedures {

OSErr GetPropertyProc(uint32_t, uint32_t key, int32_t, intptr_t* simpleProperty, Handle* complexProperty)
{
    return RunCallback<OSErr>(kResultFailure, [&]() -> OSErr {
        ApiLock lock;
        try {
            return getProperty(key, simpleProperty, complexProperty);
        } catch (const std::bad_alloc&) {
            // Reached when converting or copying a title runs out of memory; a failed handle
            // allocation comes back as a code instead.
            return kResultMemFullErr;
        }
    });
}

OSErr SetPropertyProc(uint32_t, uint32_t key, int32_t, intptr_t simpleProperty, Handle)
{
    return RunCallback<OSErr>(kResultFailure, [&]() -> OSErr {
        ApiLock lock;
        if (key != kWatch)
            return kResultFailure;
        // Keeps the low 32 bits: where intptr_t has 64, 0x100000005 is stored as 5.
        watchValue() = static_cast<int32_t>(simpleProperty);
        return kResultNoError;
    });
}

} // namespace PropertyProcedures

const PropertyProcs* GetPropertyProcs()
{
    static const PropertyProcs procs = {1, 2, PropertyProcedures::GetPropertyProc, PropertyProcedures::SetPropertyProc};
    return &procs;
}

const void* GetPropertySuite()
{
    static const PropertySuite1Record suite
        = {PropertyProcedures::GetPropertyProc, PropertyProcedures::SetPropertyProc};
    return &suite;
}

const ResourceProcs* GetResourceProcs()
{
    static const ResourceProcs procs = {3, 4, countResources, getResource, deleteResource, addResource};
    return &procs;
}

} // namespace Vemar::AdobeIFace
