/*
 * Makes a thumbnail for a file named by its path, in three calls that share the object's fields.
 * Load opens the file and keeps the stream and the path, GetLocation gives the path back and
 * settles the size, and Extract renders from the stream at that size. The calls have to come in
 * that order, and Extract fails when no Load has succeeded.
 */
#include "thumbnail/windows/VemarThumbnailHandlerXP.h"

#include "thumbnail/windows/ComResult.h"
#include "thumbnail/windows/FileStream.h"
#include "thumbnail/windows/Guids.h"
#include "thumbnail/windows/ModuleState.h"
#include "thumbnail/windows/ThumbnailRequest.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Vemar::Glimmet::Windows {

namespace {

constexpr LONG DefaultSize = 256;

} // namespace

VemarThumbnailHandlerXP::VemarThumbnailHandlerXP()
{
    ModuleObjectCreated();
}

VemarThumbnailHandlerXP::~VemarThumbnailHandlerXP()
{
    if (stream_ != nullptr)
        stream_->Release();
    ModuleObjectDestroyed();
}

HRESULT VemarThumbnailHandlerXP::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    // Both bases contain an IUnknown; answering IID_Unknown through one fixed face gives COM the
    // single identity pointer it requires.
    if (IsEqualIID(iid, IID_Unknown) || IsEqualIID(iid, IID_Persist) || IsEqualIID(iid, IID_PersistFile))
        *out = static_cast<IPersistFile*>(this);
    else if (IsEqualIID(iid, IID_ExtractImage))
        *out = static_cast<IExtractImage*>(this);
    else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG VemarThumbnailHandlerXP::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&references_));
}

ULONG VemarThumbnailHandlerXP::Release()
{
    const LONG count = InterlockedDecrement(&references_);
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

HRESULT VemarThumbnailHandlerXP::GetClassID(CLSID*)
{
    return E_NOTIMPL;
}
HRESULT VemarThumbnailHandlerXP::IsDirty()
{
    return E_NOTIMPL;
}
HRESULT VemarThumbnailHandlerXP::Save(LPCOLESTR, BOOL)
{
    return E_NOTIMPL;
}
HRESULT VemarThumbnailHandlerXP::SaveCompleted(LPCOLESTR)
{
    return E_NOTIMPL;
}
HRESULT VemarThumbnailHandlerXP::GetCurFile(LPOLESTR*)
{
    return E_NOTIMPL;
}

HRESULT VemarThumbnailHandlerXP::Load(LPCOLESTR path, DWORD)
{
    if (path == nullptr)
        return E_INVALIDARG;
    try {
        // This copy can throw, so it is made before the file is opened; thrown later, it would
        // leave the handle open.
        std::wstring name(path);
        const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            // Read straight after the failed open, before another call can change the last error.
            const HRESULT result = LastErrorResult();
            if (result == S_OK)
                path_ = std::move(name);
            return result;
        }
        FileStream* stream = new (std::nothrow) FileStream(file);
        if (stream == nullptr) {
            // No stream took the handle, so it has to be closed here.
            CloseHandle(file);
            return E_OUTOFMEMORY;
        }
        // A repeated Load drops the earlier stream only now that its replacement exists, so a
        // failed Load keeps the old one.
        if (stream_ != nullptr)
            stream_->Release();
        stream_ = stream;
        path_ = std::move(name);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT VemarThumbnailHandlerXP::GetLocation(LPWSTR pathBuffer, DWORD characters, DWORD*, const SIZE* size,
    DWORD colourDepth, DWORD* flags)
{
    // The 1 is for the terminator: a path of 259 characters needs a buffer of 260. A refusal
    // leaves the size unchanged.
    if (path_.size() + 1 > characters)
        return E_OUTOFMEMORY;
    if (pathBuffer == nullptr)
        return E_POINTER;
    std::memcpy(pathBuffer, path_.c_str(), (path_.size() + 1) * sizeof(wchar_t));
    size_ = DefaultSize;
    // With the flag set, 96 by 128 gives 128; without the flag or a size, 256 stays.
    if (flags != nullptr && (*flags & IEIFLAG_ORIGSIZE) != 0 && size != nullptr)
        size_ = std::max(size->cx, size->cy);
    colourDepth_ = colourDepth;
    return S_OK;
}

HRESULT VemarThumbnailHandlerXP::Extract(HBITMAP* bitmap)
{
    if (bitmap == nullptr)
        return E_POINTER;
    *bitmap = nullptr;
    if (stream_ == nullptr)
        return E_FAIL;
    // Before GetLocation the size is 0, which gives no thumbnail.
    return RenderDocumentThumbnail(stream_, static_cast<std::int32_t>(size_), *bitmap);
}

} // namespace Vemar::Glimmet::Windows
