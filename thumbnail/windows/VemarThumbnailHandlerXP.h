#pragma once

#include <shobjidl.h>
#include <windows.h>

#include <string>

namespace Vemar::Glimmet::Windows {

class FileStream;

// The thumbnail object of systems before thumbnail providers: the shell hands it a path, asks where
// the image is (which also gives the size) and then for the image. It opens the file itself,
// through a FileStream. Counts in the module's object count.
class VemarThumbnailHandlerXP : public IPersistFile, public IExtractImage
{
public:
    VemarThumbnailHandlerXP();

    // IUnknown: IUnknown, IPersist and IPersistFile give the IPersistFile face, IExtractImage its own.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IPersist, IPersistFile: only Load is implemented.
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
    HRESULT STDMETHODCALLTYPE IsDirty() override;
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR path, DWORD mode) override;
    HRESULT STDMETHODCALLTYPE Save(LPCOLESTR path, BOOL remember) override;
    HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR path) override;
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* path) override;

    // IExtractImage. GetLocation copies the path and takes the size: 256, or the larger side of the
    // one given when the flags ask for the original size.
    HRESULT STDMETHODCALLTYPE GetLocation(LPWSTR pathBuffer, DWORD characters, DWORD* priority, const SIZE* size,
        DWORD colourDepth, DWORD* flags) override;
    HRESULT STDMETHODCALLTYPE Extract(HBITMAP* bitmap) override;

private:
    virtual ~VemarThumbnailHandlerXP();

    volatile LONG references_ = 1;
    FileStream* stream_ = nullptr;
    std::wstring path_;
    DWORD colourDepth_ = 0;
    LONG size_ = 0;
};

} // namespace Vemar::Glimmet::Windows
