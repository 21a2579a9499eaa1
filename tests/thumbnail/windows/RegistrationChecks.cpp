// Registration and unregistration, key by key: through regsvr32 (RegDeleteTreeW present: the
// thumbnail provider) and through the registration's seam with the optional functions taken away
// (the image extractor, deleted with SHDeleteKeyW or with neither).

#include "DriverChecks.h"
#include "DriverContext.h"
#include "DriverRegistry.h"

#include "thumbnail/windows/Guids.h"
#include "thumbnail/windows/Registration.h"

#include <shlwapi.h>
#include <strsafe.h>

namespace GlimmetDriver {

namespace {

using namespace Vemar::Glimmet::Windows;

const std::wstring ProviderClsid = L"{98A52F9F-B6BD-494B-8F44-C083BFF2C8BD}";
const std::wstring ExtractorClsid = L"{A2CC1CB8-5641-4C70-BE9F-084D2ADAB045}";
const std::wstring ProviderShellex = L"\\shellex\\{e357fccd-a995-4576-b01f-234630154e96}";
const std::wstring ExtractorShellex = L"\\shellex\\{BB2E617C-0920-11d1-9A0B-00C04FC2D6C1}";
const std::wstring ClassName = L"ShellExtThumbnailHandler.VemarFormat Class";

int shDeleteKeyCalls = 0;
LONG WINAPI CountingSHDeleteKey(HKEY root, LPCWSTR path)
{
    ++shDeleteKeyCalls;
    return SHDeleteKeyW(root, path);
}

void CleanRegistry(const std::wstring& progId)
{
    DeleteKeyTree(L"CLSID\\" + ProviderClsid);
    DeleteKeyTree(L"CLSID\\" + ExtractorClsid);
    DeleteKeyTree(L".vemar");
    if (!progId.empty())
        DeleteKeyTree(progId);
}

bool SameText(const std::optional<std::wstring>& value, const std::wstring& expected)
{
    return value && lstrcmpiW(value->c_str(), expected.c_str()) == 0;
}

void CheckRegistered(const DriverContext& context, const std::wstring& clsid, const std::wstring& shellexKey,
    const std::string& name)
{
    const auto shown = [](const std::optional<std::wstring>& v) { return v ? "\"" + Narrow(*v) + "\"" : "missing"; };
    const auto className = ReadValue(L"CLSID\\" + clsid);
    Check(SameText(className, ClassName), name + ": class key", shown(className));
    const auto server = ReadValue(L"CLSID\\" + clsid + L"\\InprocServer32");
    Check(SameText(server, context.modulePath), name + ": server path", shown(server));
    const auto threading = ReadValue(L"CLSID\\" + clsid + L"\\InprocServer32", L"ThreadingModel");
    Check(SameText(threading, L"Apartment"), name + ": threading model", shown(threading));
    const auto shellex = ReadValue(shellexKey);
    Check(SameText(shellex, clsid), name + ": shellex key " + Narrow(shellexKey), shown(shellex));
}

void CheckUnregistered(const std::wstring& clsid, const std::wstring& shellexKey, const std::string& name)
{
    Check(!KeyExists(L"CLSID\\" + clsid), name + ": class key deleted");
    Check(!KeyExists(shellexKey), name + ": shellex key deleted");
}

// regsvr32 with the ".vemar" key absent, present without a value, present with an empty value, and
// naming a ProgID.
void CheckRegsvr32(const DriverContext& context)
{
    const std::wstring quoted = L"\"" + context.modulePath + L"\"";
    struct Case
    {
        const char* name;
        bool createKey;
        std::optional<std::wstring> progId;
        std::wstring shellexBase;
    };
    const Case cases[] = {
        {"regsvr32 without .vemar", false, std::nullopt, L".vemar"},
        {"regsvr32 with .vemar and no value", true, std::nullopt, L".vemar"},
        {"regsvr32 with an empty .vemar", true, std::wstring(), L".vemar"},
        {"regsvr32 with a ProgID", true, std::wstring(L"Vemar.Document.1"), L"Vemar.Document.1"},
    };
    for (const Case& c : cases) {
        CleanRegistry(L"Vemar.Document.1");
        if (c.createKey)
            WriteDefault(L".vemar", c.progId);
        Check(RunRegsvr32(L"/s " + quoted) == 0, std::string(c.name) + ": registers");
        CheckRegistered(context, ProviderClsid, c.shellexBase + ProviderShellex, c.name);
        Check(!KeyExists(L"CLSID\\" + ExtractorClsid), std::string(c.name) + ": no extractor class");
        Check(RunRegsvr32(L"/u /s " + quoted) == 0, std::string(c.name) + ": unregisters");
        CheckUnregistered(ProviderClsid, c.shellexBase + ProviderShellex, c.name);
        if (c.progId && !c.progId->empty())
            Check(SameText(ReadValue(L".vemar"), *c.progId), std::string(c.name) + ": .vemar keeps its ProgID");
    }
    CleanRegistry(L"Vemar.Document.1");
    Check(RunRegsvr32(L"/u /s " + quoted) != 0, "regsvr32 /u of what is not registered fails");
}

// The seam: the registration as a system without RegDeleteTreeW runs it.
void CheckWithoutRegDeleteTree(const DriverContext& context)
{
    CleanRegistry(L"Vemar.Document.1");
    RegistryFunctions functions;
    functions.shDeleteKey = CountingSHDeleteKey;
    CheckResult(RegisterServer(context.modulePath.c_str(), functions), S_OK, "extractor registration");
    CheckRegistered(context, ExtractorClsid, L".vemar" + ExtractorShellex, "extractor registration");
    Check(!KeyExists(L"CLSID\\" + ProviderClsid), "extractor registration: no provider class");
    shDeleteKeyCalls = 0;
    CheckResult(UnregisterServer(functions), S_OK, "extractor unregistration");
    Check(shDeleteKeyCalls == 2, "extractor unregistration deletes with SHDeleteKeyW",
        std::to_string(shDeleteKeyCalls) + " calls");
    CheckUnregistered(ExtractorClsid, L".vemar" + ExtractorShellex, "extractor unregistration");

    // Neither tree function: the module's own keys are deleted leaf first.
    const RegistryFunctions none;
    CheckResult(RegisterServer(context.modulePath.c_str(), none), S_OK, "registration without tree functions");
    CheckResult(UnregisterServer(none), S_OK, "unregistration without tree functions");
    CheckUnregistered(ExtractorClsid, L".vemar" + ExtractorShellex, "unregistration without tree functions");
}

// A ProgID that fills the 520-byte value buffer: read into room for a terminator of our own, and
// refused by the key path, whose buffer cannot hold it. (Wine stores a terminator with every string,
// so the 260-character value without one that Windows allows cannot be made here; 259 characters and
// the terminator fill the buffer the same way.)
void CheckLongProgId(const DriverContext& context)
{
    CleanRegistry(L"");
    const std::wstring progId(259, L'P');
    WriteDefault(L".vemar", progId);
    const auto stored = ReadValue(L".vemar");
    Check(stored && stored->size() == 259, "a ProgID filling the value buffer is stored",
        stored ? std::to_string(stored->size()) : "missing");
    RegistryFunctions functions;
    functions.regDeleteTree = RegDeleteTreeW;
    CheckResult(RegisterServer(context.modulePath.c_str(), functions), STRSAFE_E_INSUFFICIENT_BUFFER,
        "a ProgID filling the value buffer is refused");
    Check(KeyExists(L"CLSID\\" + ProviderClsid), "a refused ProgID: the class key written before stays");
    Check(!KeyExists(L".vemar\\shellex") && !KeyExists(progId), "a refused ProgID: no shellex key");
    CleanRegistry(L"");
}

} // namespace

void RunRegistrationChecks(const DriverContext& context)
{
    CheckRegsvr32(context);
    CheckWithoutRegDeleteTree(context);
    CheckLongProgId(context);
}

} // namespace GlimmetDriver
