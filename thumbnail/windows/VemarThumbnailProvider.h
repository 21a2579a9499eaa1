#pragma once

#include <propsys.h>
#include <thumbcache.h>
#include <windows.h>

namespace Vemar::Glimmet::Windows {

// The thumbnail object of systems with thumbnail providers: the shell hands it the document as a
// stream (once) and asks for thumbnails of any size. Counts in the module's object count.
class VemarThumbnailProvider : public IInitializeWithStream, public IThumbnailProvider
{
public:
    VemarThumbnailProvider();

    // IUnknown: IUnknown and IInitializeWithStream give the IInitializeWithStream face,
    // IThumbnailProvider its own.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // Keeps the stream; a second call is ERROR_ALREADY_INITIALIZED and keeps the first.
    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, DWORD mode) override;
    // A 32-bit ARGB bitmap whose longer side is at most size; E_FAIL without a stream or thumbnail.
    HRESULT STDMETHODCALLTYPE GetThumbnail(UINT size, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) override;

private:
    virtual ~VemarThumbnailProvider();

    volatile LONG references_ = 1;
    IStream* stream_ = nullptr;
};

} // namespace Vemar::Glimmet::Windows
