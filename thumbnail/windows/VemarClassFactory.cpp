/*
 * Turns a class identifier into a factory and a factory into a thumbnail object. GetClassObject
 * picks one of two factories, which differ only in the object type their CreateInstance passes to
 * the shared CreateObject template. Both steps follow one pattern: create with a count of 1, query
 * for the interface, drop the first reference. Creating and destroying a factory moves the
 * module's object count, which decides whether the module may unload.
 */
#include "thumbnail/windows/VemarClassFactory.h"

#include "thumbnail/windows/Guids.h"
#include "thumbnail/windows/ModuleState.h"
#include "thumbnail/windows/VemarThumbnailHandlerXP.h"
#include "thumbnail/windows/VemarThumbnailProvider.h"

#include <new>

namespace Vemar::Glimmet::Windows {

namespace {

// Makes the object (count 1), asks it for the interface and drops the maker's reference, so that
// a refused interface leaves nothing alive.
template <typename Object> HRESULT CreateObject(IUnknown* outer, REFIID iid, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    Object* object = new (std::nothrow) Object();
    if (object == nullptr)
        return E_OUTOFMEMORY;
    // On success the count goes 1, 2, 1 and the caller holds the one left; on a refused interface
    // Release takes it from 1 to 0 and the object deletes itself.
    const HRESULT result = object->QueryInterface(iid, out);
    object->Release();
    return result;
}

} // namespace

VemarClassFactory::VemarClassFactory()
{
    ModuleObjectCreated();
}

VemarClassFactory::~VemarClassFactory()
{
    ModuleObjectDestroyed();
}

HRESULT VemarClassFactory::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    if (IsEqualIID(iid, IID_Unknown) || IsEqualIID(iid, IID_ClassFactory)) {
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG VemarClassFactory::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&references_));
}

ULONG VemarClassFactory::Release()
{
    // The result is kept in a local because references_ no longer exists after the delete below.
    const LONG count = InterlockedDecrement(&references_);
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

HRESULT VemarClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out)
{
    return CreateObject<VemarThumbnailProvider>(outer, iid, out);
}

HRESULT VemarClassFactory::LockServer(BOOL lock)
{
    // A lock holds the module, not this factory, so the factory's own count stays as it is.
    if (lock)
        ModuleObjectCreated();
    else
        ModuleObjectDestroyed();
    return S_OK;
}

HRESULT VemarClassFactoryXP::CreateInstance(IUnknown* outer, REFIID iid, void** out)
{
    return CreateObject<VemarThumbnailHandlerXP>(outer, iid, out);
}

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    VemarClassFactory* factory = nullptr;
    if (IsEqualCLSID(clsid, CLSID_VemarThumbnailProvider))
        factory = new (std::nothrow) VemarClassFactory();
    else if (IsEqualCLSID(clsid, CLSID_VemarThumbnailHandlerXP))
        factory = new (std::nothrow) VemarClassFactoryXP();
    else
        return CLASS_E_CLASSNOTAVAILABLE;
    if (factory == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT result = factory->QueryInterface(iid, out);
    factory->Release();
    return result;
}

} // namespace Vemar::Glimmet::Windows
