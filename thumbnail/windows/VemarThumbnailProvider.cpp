/*
 * Renders thumbnails from a stream that the caller supplies. Initialize stores one reference to
 * the stream, each GetThumbnail call renders from it anew, and the destructor releases it.
 * GetThumbnail fails until Initialize has succeeded.
 */
#include "thumbnail/windows/VemarThumbnailProvider.h"

#include "thumbnail/windows/Guids.h"
#include "thumbnail/windows/ModuleState.h"
#include "thumbnail/windows/ThumbnailRequest.h"

#include <algorithm>
#include <cstdint>

namespace Vemar::Glimmet::Windows {

VemarThumbnailProvider::VemarThumbnailProvider()
{
    ModuleObjectCreated();
}

VemarThumbnailProvider::~VemarThumbnailProvider()
{
    if (stream_ != nullptr)
        stream_->Release();
    ModuleObjectDestroyed();
}

HRESULT VemarThumbnailProvider::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    // IUnknown has to give the same pointer on each query, so one of the two bases is fixed for
    // it.
    if (IsEqualIID(iid, IID_Unknown) || IsEqualIID(iid, IID_InitializeWithStream))
        *out = static_cast<IInitializeWithStream*>(this);
    else if (IsEqualIID(iid, IID_ThumbnailProvider))
        *out = static_cast<IThumbnailProvider*>(this);
    else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG VemarThumbnailProvider::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&references_));
}

ULONG VemarThumbnailProvider::Release()
{
    const LONG count = InterlockedDecrement(&references_);
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

HRESULT VemarThumbnailProvider::Initialize(IStream* stream, DWORD)
{
    if (stream_ != nullptr)
        return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    if (stream == nullptr)
        return E_INVALIDARG;
    // The interface query adds the reference that the destructor gives back.
    return stream->QueryInterface(IID_Stream, reinterpret_cast<void**>(&stream_));
}

HRESULT VemarThumbnailProvider::GetThumbnail(UINT size, HBITMAP* bitmap, WTS_ALPHATYPE* alpha)
{
    if (bitmap == nullptr || alpha == nullptr)
        return E_POINTER;
    *bitmap = nullptr;
    if (stream_ == nullptr)
        return E_FAIL;
    // The renderer takes a signed size: 3000000000 is capped to 2147483647 here, where a plain
    // cast would turn it negative.
    const auto side = static_cast<std::int32_t>(std::min<UINT>(size, INT32_MAX));
    const HRESULT result = RenderDocumentThumbnail(stream_, side, *bitmap);
    // The alpha type is written only along with a bitmap; on failure the caller's value stays as
    // it was.
    if (SUCCEEDED(result))
        *alpha = WTSAT_ARGB;
    return result;
}

} // namespace Vemar::Glimmet::Windows
