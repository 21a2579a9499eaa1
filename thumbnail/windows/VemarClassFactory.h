#pragma once

#include <unknwn.h>
#include <windows.h>

namespace Vemar::Glimmet::Windows {

// The class factory of the thumbnail provider; VemarClassFactoryXP makes image extractors instead.
// Both count in the module's object count, and so does each LockServer(TRUE) until its FALSE.
class VemarClassFactory : public IClassFactory
{
public:
    VemarClassFactory();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

protected:
    virtual ~VemarClassFactory();

private:
    volatile LONG references_ = 1;
};

class VemarClassFactoryXP : public VemarClassFactory
{
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
};

// The module's DllGetClassObject: a new factory for either class identifier, asked for the interface.
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out);

} // namespace Vemar::Glimmet::Windows
