// Class objects, instances and the module count, through COM and through the module's exports;
// the file stream's own interface rules.

#include "DriverChecks.h"
#include "DriverContext.h"

#include "thumbnail/windows/FileStream.h"
#include "thumbnail/windows/Guids.h"
#include "thumbnail/windows/WindowsColourSystem.h"

#include <propsys.h>
#include <cstring>
#include <shobjidl.h>
#include <thumbcache.h>

namespace GlimmetDriver {

namespace {

using namespace Vemar::Glimmet::Windows;

// An identifier that the module's DllGetClassObject is expected to turn away;
// CheckFactoriesAndCount uses it for the refusal path.
const CLSID UnknownClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

// Reaches the provider through COM, which finds it by its registry entry, so regsvr32 must have
// registered the module before this runs. The extractor is reached through the module's export
// instead, because that registration leaves it out. Each block's Refs release their objects when
// the block ends, so nothing is left to raise the module's count.
void CheckClassObjects(const DriverContext& context)
{
    {
        Ref<IClassFactory> factory;
        CheckResult(CoGetClassObject(CLSID_VemarThumbnailProvider, CLSCTX_INPROC_SERVER, nullptr, IID_ClassFactory,
                        factory.outVoid()),
            S_OK, "COM gives the provider's class object");
        Ref<IThumbnailProvider> provider;
        CheckResult(CoCreateInstance(CLSID_VemarThumbnailProvider, nullptr, CLSCTX_INPROC_SERVER, IID_ThumbnailProvider,
                        provider.outVoid()),
            S_OK, "COM creates a provider");
        Ref<IInitializeWithStream> initialize;
        CheckResult(provider->QueryInterface(IID_InitializeWithStream, initialize.outVoid()), S_OK,
            "the provider answers IInitializeWithStream");
        // COM identity: asking any interface of one object for IUnknown must give the same
        // pointer. The two queries therefore start from different interfaces, and the null test
        // keeps two failed queries from passing as equal.
        Ref<IUnknown> unknownA, unknownB;
        provider->QueryInterface(IID_Unknown, unknownA.outVoid());
        initialize->QueryInterface(IID_Unknown, unknownB.outVoid());
        Check(unknownA.get() == unknownB.get() && unknownA.get() != nullptr, "the provider's faces share one IUnknown");
        Ref<IUnknown> none;
        // A non-null start value that is never dereferenced. Finding null afterwards proves that
        // QueryInterface cleared the pointer itself, as COM requires on refusal.
        void* sentinel = reinterpret_cast<void*>(1);
        CheckResult(provider->QueryInterface(IID_ExtractImage, &sentinel), E_NOINTERFACE,
            "the provider refuses IExtractImage");
        Check(sentinel == nullptr, "a refused interface leaves null");
    }
    {
        Ref<IClassFactory> factory;
        CheckResult(CoGetClassObject(CLSID_VemarThumbnailHandlerXP, CLSCTX_INPROC_SERVER, nullptr, IID_ClassFactory,
                        factory.outVoid()),
            REGDB_E_CLASSNOTREG, "the extractor is not registered where the provider is");
        // The export is called without the registry, so the class is served even though the lookup
        // through COM has just failed. The extractor's remaining checks build on this factory.
        CheckResult(CallDllGetClassObject(context, CLSID_VemarThumbnailHandlerXP, IID_ClassFactory, factory.outVoid()),
            S_OK, "the module serves the extractor's class object anyway");
        Ref<IExtractImage> extractor;
        CheckResult(factory->CreateInstance(nullptr, IID_ExtractImage, extractor.outVoid()), S_OK,
            "the extractor's factory creates an extractor");
        Ref<IPersistFile> persist;
        CheckResult(extractor->QueryInterface(IID_PersistFile, persist.outVoid()), S_OK,
            "the extractor answers IPersistFile");
        // IPersistFile derives from IPersist, but QueryInterface matches identifiers, so the base
        // interface needs its own answer.
        Ref<IPersist> persistBase;
        CheckResult(extractor->QueryInterface(IID_Persist, persistBase.outVoid()), S_OK, "the extractor answers IPersist");
        CLSID clsid{};
        CheckResult(persist->GetClassID(&clsid), E_NOTIMPL, "IPersistFile::GetClassID is not implemented");
    }
}

// Follows the module's count of live objects and locks through DllCanUnloadNow: S_OK means none,
// S_FALSE means some. The steps depend on each other, since each count is only meaningful if
// everything taken earlier has been released. A reference left over from an earlier check would
// already fail the first line.
void CheckFactoriesAndCount(const DriverContext& context)
{
    CheckResult(CallDllCanUnloadNow(context), S_OK, "nothing alive: the module may unload");
    void* out = reinterpret_cast<void*>(1);
    CheckResult(CallDllGetClassObject(context, UnknownClass, IID_ClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE,
        "another class identifier");
    Check(out == nullptr, "another class identifier: out is null");
    CheckResult(CallDllCanUnloadNow(context), S_OK, "another class identifier creates nothing");

    Ref<IClassFactory> factory;
    CheckResult(CallDllGetClassObject(context, CLSID_VemarThumbnailProvider, IID_ClassFactory, factory.outVoid()), S_OK,
        "the provider's class object");
    CheckResult(CallDllCanUnloadNow(context), S_FALSE, "a live factory keeps the module");

    // The outer object is a real provider, and IID_Unknown is the interface COM demands when
    // aggregating, so the refusal can only be about aggregation itself. It is released straight
    // after, as it would otherwise hold the module in the later counts.
    Ref<IUnknown> outer;
    CheckResult(CoCreateInstance(CLSID_VemarThumbnailProvider, nullptr, CLSCTX_INPROC_SERVER, IID_Unknown,
                    outer.outVoid()),
        S_OK, "an object to pose as outer");
    void* aggregated = reinterpret_cast<void*>(1);
    CheckResult(factory->CreateInstance(outer.get(), IID_Unknown, &aggregated), CLASS_E_NOAGGREGATION,
        "aggregation is refused");
    Check(aggregated == nullptr, "aggregation: out is null");
    outer.reset();

    // The class exists but lacks this interface, so an object made for the request must be
    // destroyed again. The S_OK count further down would reveal one left alive.
    void* refused = reinterpret_cast<void*>(1);
    CheckResult(factory->CreateInstance(nullptr, IID_Stream, &refused), E_NOINTERFACE, "an interface the object lacks");
    Check(refused == nullptr, "an interface the object lacks: out is null");

    CheckResult(factory->LockServer(TRUE), S_OK, "LockServer(TRUE)");
    // With the factory released, the lock is the only thing left that can make the next answer
    // S_FALSE.
    factory.reset();
    CheckResult(CallDllCanUnloadNow(context), S_FALSE, "a server lock keeps the module");
    // The lock belongs to the module and not to the factory that took it, so a newly fetched class
    // object can undo it. Each LockServer(TRUE) needs its LockServer(FALSE), or the module never
    // reports S_OK again.
    CheckResult(CallDllGetClassObject(context, CLSID_VemarThumbnailProvider, IID_ClassFactory, factory.outVoid()), S_OK,
        "the class object again");
    CheckResult(factory->LockServer(FALSE), S_OK, "LockServer(FALSE)");
    factory.reset();
    CheckResult(CallDllCanUnloadNow(context), S_OK, "refused objects and released locks leave nothing alive");

    void* wrong = reinterpret_cast<void*>(1);
    CheckResult(CallDllGetClassObject(context, CLSID_VemarThumbnailProvider, IID_Stream, &wrong), E_NOINTERFACE,
        "a class object asked for another interface");
    Check(wrong == nullptr, "a class object asked for another interface: out is null");
    CheckResult(CallDllCanUnloadNow(context), S_OK, "the refused class object is gone");
}

// Drives FileStream directly, without COM or the module, over a real file of 1000 bytes. The
// stream takes over the file handle, which is why there is no CloseHandle here.
void CheckFileStream(const DriverContext& context)
{
    const std::wstring path = context.workFolder + L"\\filestream.bin";
    WriteFileBytes(path, VemarTest::Bytes(1000, 7));
    // The share mode leaves out FILE_SHARE_DELETE, so Windows refuses to delete the file while
    // this handle is open. The last check of this function relies on that.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    IStream* stream = new FileStream(file);

    void* refused = reinterpret_cast<void*>(1);
    CheckResult(stream->QueryInterface(IID_PersistFile, &refused), E_NOINTERFACE, "file stream refuses IPersistFile");
    Check(refused == nullptr, "file stream: a refused interface leaves null");
    Ref<ISequentialStream> sequential;
    CheckResult(stream->QueryInterface(IID_SequentialStream, sequential.outVoid()), S_OK,
        "file stream answers ISequentialStream");

    LARGE_INTEGER move{};
    move.QuadPart = 10;
    ULARGE_INTEGER at{};
    // The origins run from 0 to 2 (STREAM_SEEK_END), so 3 is the first invalid one.
    CheckResult(stream->Seek(move, 3, &at), STG_E_INVALIDFUNCTION, "file stream: origin 3");
    // An offset of 10 from the end of 1000 bytes gives 1010. Seeking beyond the end is allowed,
    // and the read that follows starts from there.
    CheckResult(stream->Seek(move, STREAM_SEEK_END, &at), S_OK, "file stream: seek from the end");
    Check(at.QuadPart == 1010, "file stream: position past the end");
    std::uint8_t buffer[16];
    // Starts at 99 so that a count of 0 shows that Read wrote it. Reading past the end is a
    // success with nothing read, not an error.
    ULONG read = 99;
    CheckResult(stream->Read(buffer, sizeof buffer, &read), S_OK, "file stream: read at the end");
    Check(read == 0, "file stream: nothing read at the end");

    STATSTG stat;
    // The pattern marks every byte, so fields that Stat leaves alone still read 0xABABABAB
    // afterwards, while cbSize must have been overwritten with 1000.
    std::memset(&stat, 0xAB, sizeof stat);
    CheckResult(stream->Stat(&stat, STATFLAG_NONAME), S_OK, "file stream: Stat");
    Check(stat.cbSize.QuadPart == 1000, "file stream: Stat gives the size");
    Check(stat.type == 0xABABABABu && stat.grfMode == 0xABABABABu, "file stream: Stat fills only the size");
    CheckResult(stream->Write(buffer, 1, nullptr), E_NOTIMPL, "file stream: Write");
    IStream* clone = nullptr;
    CheckResult(stream->Clone(&clone), E_NOTIMPL, "file stream: Clone");
    CheckResult(stream->CopyTo(nullptr, {}, nullptr, nullptr), E_NOTIMPL, "file stream: CopyTo");
    // Two references are alive, the one from new and the one held by sequential. Only when both
    // are gone may the handle close, and the deletion below succeeds only then.
    stream->Release();
    sequential.reset();
    Check(DeleteFileW(path.c_str()) != 0, "file stream: the last Release closes the file");
}

// The driver's own copy of the colour system (linked in, not the module's) has opened nothing yet:
// apartments of one process asking for the sRGB profile at once open it once.
void CheckProfilesOpenOnce(const DriverContext& context)
{
    // Empties the log first, so that lines left by earlier checks are not counted as opens of
    // these threads.
    TakeColourLog(context);
    constexpr int Threads = 8;
    // A manual-reset event, initially unset: one SetEvent releases all eight threads together. An
    // auto-reset event would let just one through.
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE threads[Threads];
    for (HANDLE& thread : threads) {
        thread = CreateThread(nullptr, 0, [](void* event) -> DWORD {
            // Each thread parks here until the event is set, so that the calls for the profile
            // overlap instead of following one another as the threads are created.
            WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
            return WindowsColourSystem::instance().standardProfile() ? 0 : 1;
        }, start, 0, nullptr);
    }
    SetEvent(start);
    WaitForMultipleObjects(Threads, threads, TRUE, 30000);
    DWORD failed = 0;
    for (HANDLE thread : threads) {
        // Starting from 1 counts a thread as failed if its code cannot be read. One still running
        // after the 30-second wait reports STILL_ACTIVE (259), which also makes the sum non-zero.
        DWORD code = 1;
        GetExitCodeThread(thread, &code);
        failed += code;
        CloseHandle(thread);
    }
    CloseHandle(start);
    int opens = 0;
    // Read only after the wait, when the threads have had their chance to write. rfind with
    // position 0 matches just at the start of a line, and each match adds 1.
    for (const std::string& line : TakeColourLog(context))
        opens += line.rfind("OpenColorProfileW", 0) == 0;
    Check(failed == 0, "every thread gets the sRGB profile");
    Check(opens == 1, "the sRGB profile is opened once for threads asking at once", std::to_string(opens) + " opens");
}

} // namespace

// Needs COM initialised on this thread and the provider registered, both of which main does first.
// The count checks lead because they expect no live object of the module.
void RunComChecks(const DriverContext& context)
{
    CheckFactoriesAndCount(context);
    CheckClassObjects(context);
    CheckFileStream(context);
    CheckProfilesOpenOnce(context);
}

} // namespace GlimmetDriver
