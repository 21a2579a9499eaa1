// Thumbnails through IInitializeWithStream + GetThumbnail and through IPersistFile + Extract: the
// rendering fixtures with their pixels (through the stand-in colour system), the object rules, the
// stored picture, a document beyond the memory a shell process may spend, and every fixture
// document of the reader with damaged variants of each (E_FAIL or a bitmap, never a crash).

#include "DriverChecks.h"
#include "DriverContext.h"

#include "thumbnail/RenderFixtures.h"
#include "thumbnail/windows/Guids.h"

#include <propsys.h>
#include <shobjidl.h>
#include <thumbcache.h>

#include <algorithm>

namespace GlimmetDriver {

namespace {

using namespace Vemar::Glimmet::Windows;
using VemarTest::Bytes;

// Outcome of one thumbnail request, owning the bitmap that came back. The result starts as
// E_UNEXPECTED, which no check here expects, so a helper that returns early because its setup
// failed shows up as a failed check and cannot pass for a refused document.
struct Thumbnail
{
    HRESULT result = E_UNEXPECTED;
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;

    Thumbnail() = default;
    // A copy would hand the same HBITMAP to DeleteObject twice, so the helpers fill a Thumbnail
    // through a reference.
    Thumbnail(const Thumbnail&) = delete;
    Thumbnail& operator=(const Thumbnail&) = delete;
    ~Thumbnail()
    {
        if (bitmap != nullptr)
            DeleteObject(bitmap);
    }
};

// Makes a fresh provider for each request, so no stream or state carries over from an earlier
// document. COM must already be initialised on the calling thread.
void ThroughProvider(const Bytes& document, UINT size, Thumbnail& thumbnail)
{
    Ref<IInitializeWithStream> initialize;
    if (FAILED(CoCreateInstance(CLSID_VemarThumbnailProvider, nullptr, CLSCTX_INPROC_SERVER, IID_InitializeWithStream,
            initialize.outVoid())))
        return;
    Ref<IStream> stream(MemoryStream(document));
    // A provider that rejects a document here leaves E_UNEXPECTED behind. Damaged documents must
    // therefore get through Initialize and be refused by GetThumbnail.
    if (FAILED(initialize->Initialize(stream.get(), STGM_READ)))
        return;
    Ref<IThumbnailProvider> provider;
    initialize->QueryInterface(IID_ThumbnailProvider, provider.outVoid());
    thumbnail.result = provider->GetThumbnail(size, &thumbnail.bitmap, &thumbnail.alpha);
}

// Creates the extractor through the class factory that CallDllGetClassObject delivers, where the
// provider goes through CoCreateInstance. The returned pointer is only a success flag: it points
// at the caller's own reference, or is null on failure.
Ref<IExtractImage>* NewExtractor(const DriverContext& context, Ref<IExtractImage>& extractor)
{
    Ref<IClassFactory> factory;
    if (FAILED(CallDllGetClassObject(context, CLSID_VemarThumbnailHandlerXP, IID_ClassFactory, factory.outVoid())))
        return nullptr;
    if (FAILED(factory->CreateInstance(nullptr, IID_ExtractImage, extractor.outVoid())))
        return nullptr;
    return &extractor;
}

HRESULT Load(IExtractImage* extractor, const std::wstring& path)
{
    Ref<IPersistFile> persist;
    extractor->QueryInterface(IID_PersistFile, persist.outVoid());
    return persist->Load(path.c_str(), STGM_READ);
}

// Calls GetLocation for its status and for the size and flags the extractor remembers for the next
// Extract. The path written to the buffer is dropped, and so is anything written back to flags,
// which is a local copy.
HRESULT Locate(IExtractImage* extractor, DWORD characters, LONG cx, LONG cy, DWORD flags)
{
    // At least one element, so that data() points at real storage even for a count of 0; the
    // extractor is still told the count the caller gave.
    std::vector<wchar_t> buffer(std::max<DWORD>(characters, 1));
    DWORD priority = 0;
    const SIZE size = {cx, cy};
    return extractor->GetLocation(buffer.data(), characters, &priority, &size, 32, &flags);
}

// Follows the order the extractor needs: Load, then GetLocation, then Extract. IEIFLAG_ORIGSIZE
// makes it take the given size, and passing the same value for both sides leaves no doubt about
// which one counts.
void ThroughExtractor(const DriverContext& context, const std::wstring& path, LONG size, Thumbnail& thumbnail)
{
    Ref<IExtractImage> extractor;
    // The order of the conditions matters: extractor.get() is usable only once NewExtractor has
    // succeeded.
    if (!NewExtractor(context, extractor) || FAILED(Load(extractor.get(), path))
        || FAILED(Locate(extractor.get(), MAX_PATH, size, size, IEIFLAG_ORIGSIZE)))
        return;
    thumbnail.result = extractor->Extract(&thumbnail.bitmap);
}

void CheckFixtures(const DriverContext& context)
{
    for (const VemarTest::RenderFixture& f : VemarTest::RenderFixtures()) {
        // Fixtures that cannot be drawn must fail with exactly E_FAIL, through both interfaces.
        const HRESULT expected = f.drawn ? S_OK : E_FAIL;
        {
            Thumbnail thumbnail;
            ThroughProvider(f.document, static_cast<UINT>(f.size), thumbnail);
            const std::string name = "provider " + f.name;
            CheckResult(thumbnail.result, expected, name);
            if (f.drawn && thumbnail.bitmap != nullptr) {
                Check(thumbnail.alpha == WTSAT_ARGB, name + " reports ARGB");
                CheckBitmap(thumbnail.bitmap, f.width, f.height, f.pixels, name);
            } else {
                Check(thumbnail.bitmap == nullptr, name + " hands no bitmap");
            }
        }
        {
            // Every fixture is written to this one path, so the extractor has to be done with the
            // file before the next round. ThroughExtractor drops its reference on return; only the
            // bitmap outlives it.
            const std::wstring path = context.workFolder + L"\\fixture.vemar";
            WriteFileBytes(path, f.document);
            Thumbnail thumbnail;
            ThroughExtractor(context, path, f.size, thumbnail);
            const std::string name = "extractor " + f.name;
            CheckResult(thumbnail.result, expected, name);
            if (f.drawn && thumbnail.bitmap != nullptr)
                CheckBitmap(thumbnail.bitmap, f.width, f.height, f.pixels, name);
        }
    }
}

// True if some line contains the text, so callers can give just the telling fragment of a line.
// Neither the order of the lines nor how often one occurs is checked.
bool Logged(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Which profiles and transforms the rendering asks the colour system for, as the stand-in records.
void CheckColourCalls(const DriverContext& context)
{
    const std::vector<VemarTest::RenderFixture> fixtures = VemarTest::RenderFixtures();
    // Returns a copy of the named fixture. The name must be in the list, as the search result is
    // dereferenced directly.
    const auto fixture = [&](const char* name) {
        return *std::find_if(fixtures.begin(), fixtures.end(), [&](const auto& f) { return f.name == name; });
    };
    // The returned lines are dropped on purpose: this clears the log, so that the first case sees
    // only its own calls.
    TakeColourLog(context);
    struct Case
    {
        const char* fixture;
        std::vector<std::string> lines;
    };
    // The process-wide profiles are opened once: the first case opens sRGB, later ones do not again.
    const Case cases[] = {
        {"gray8-alpha",
            {"GetStandardColorSpaceProfileW machine=null id=sRGB",
                "OpenColorProfileW type=filename name=standard access=1 share=1 creation=4",
                "OpenColorProfileW type=membuffer size=436 space=GRAY access=1 share=0 creation=0",
                "CreateMultiProfileTransform from=GRAY to=RGB  intents=1 intent=0 flags=0x3 cmm=0x0",
                "TranslateColors count=65 in=1 out=2", "DeleteColorTransform"}},
        {"cmyk8", {"space=CMYK access=1 share=0 creation=0", "from=CMYK to=RGB ", "TranslateColors count=33 in=7 out=2"}},
        {"lab8", {"size=656 space=Lab  access=1", "from=Lab  to=RGB ", "TranslateColors count=64 in=5 out=2"}},
        {"rgb8", {"from=RGB  to=RGB ", "TranslateColors count=70 in=2 out=2"}},
        {"embedded-profile", {"type=membuffer size=200 space=", "CloseColorProfile"}},
    };
    for (const Case& c : cases) {
        Thumbnail thumbnail;
        ThroughProvider(fixture(c.fixture).document, 300, thumbnail);
        // Taken after every request, so that a line logged for one case cannot satisfy the next.
        const std::vector<std::string> lines = TakeColourLog(context);
        for (const std::string& expected : c.lines)
            Check(Logged(lines, expected), std::string("colour calls of ") + c.fixture + ": " + expected);
    }
    // This fixture made the first case open both the sRGB profile and the 436-byte GRAY one.
    // Asking for it again without a single OpenColorProfileW line shows that both were kept.
    Thumbnail again;
    ThroughProvider(fixture("gray8-alpha").document, 300, again);
    const std::vector<std::string> lines = TakeColourLog(context);
    Check(!Logged(lines, "OpenColorProfileW"), "the process-wide profiles stay open between requests");
}

void CheckObjectRules(const DriverContext& context)
{
    // The first fixture has to be one that can be drawn, since S_OK is expected for it below.
    const VemarTest::RenderFixture fixture = VemarTest::RenderFixtures().front();
    {
        Ref<IInitializeWithStream> initialize;
        CoCreateInstance(CLSID_VemarThumbnailProvider, nullptr, CLSCTX_INPROC_SERVER, IID_InitializeWithStream,
            initialize.outVoid());
        Ref<IThumbnailProvider> provider;
        initialize->QueryInterface(IID_ThumbnailProvider, provider.outVoid());
        HBITMAP bitmap = nullptr;
        WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
        // The same object is used further down, so this early failure must not spoil it for a
        // later Initialize.
        CheckResult(provider->GetThumbnail(256, &bitmap, &alpha), E_FAIL, "GetThumbnail before Initialize");
        Ref<IStream> first(MemoryStream(fixture.document));
        // Ten zero bytes are no document. Had the second Initialize replaced the stream, the next
        // GetThumbnail could not return S_OK.
        Ref<IStream> second(MemoryStream(Bytes(10, 0)));
        CheckResult(initialize->Initialize(first.get(), STGM_READ), S_OK, "Initialize");
        CheckResult(initialize->Initialize(second.get(), STGM_READ), static_cast<HRESULT>(0x800704DF),
            "a second Initialize");
        Thumbnail thumbnail;
        thumbnail.result = provider->GetThumbnail(static_cast<UINT>(fixture.size), &thumbnail.bitmap, &thumbnail.alpha);
        CheckResult(thumbnail.result, S_OK, "a second Initialize keeps the first stream");
        // The first request has left the stream position wherever its reading ended, so this one
        // succeeds only if the provider goes back to the start.
        Thumbnail repeated;
        repeated.result = provider->GetThumbnail(static_cast<UINT>(fixture.size), &repeated.bitmap, &repeated.alpha);
        CheckResult(repeated.result, S_OK, "every GetThumbnail reads the stream afresh");
        Thumbnail zero;
        zero.result = provider->GetThumbnail(0, &zero.bitmap, &zero.alpha);
        CheckResult(zero.result, E_FAIL, "GetThumbnail of size 0");
    }
    {
        const std::wstring path = context.workFolder + L"\\wide.vemar";
        VemarTest::DocumentPlan plan;
        // Sides of 2 to 1 make the bitmap's dimensions show which size the extractor used.
        for (int id : {2, 3, 4})
            plan.full.channels.push_back(VemarTest::PatternChannel(id, -1, 1000, 500, id));
        WriteFileBytes(path, VemarTest::WriteDocument(plan));
        Ref<IExtractImage> extractor;
        NewExtractor(context, extractor);
        Thumbnail early;
        early.result = extractor->Extract(&early.bitmap);
        CheckResult(early.result, E_FAIL, "Extract before Load");
        // A failed Load must leave the extractor able to load another file, which the next check
        // does.
        CheckResult(Load(extractor.get(), context.workFolder + L"\\missing.vemar"),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "Load of a missing file");
        CheckResult(Load(extractor.get(), path), S_OK, "Load");
        Thumbnail unlocated;
        unlocated.result = extractor->Extract(&unlocated.bitmap);
        CheckResult(unlocated.result, E_FAIL, "Extract before GetLocation (size 0)");
        // path.size() does not count the terminating null, so a buffer of that many characters is
        // one short and size() + 1 is the smallest that fits.
        CheckResult(Locate(extractor.get(), static_cast<DWORD>(path.size()), 96, 128, 0), E_OUTOFMEMORY,
            "GetLocation with a buffer one character short");
        CheckResult(Locate(extractor.get(), static_cast<DWORD>(path.size() + 1), 96, 128, 0), S_OK,
            "GetLocation with a buffer that fits");
        // Without the flag the 96 x 128 just passed is ignored and 256 applies: 1000 x 500 scaled
        // to a larger side of 256 gives 256 x 128.
        Thumbnail standard;
        standard.result = extractor->Extract(&standard.bitmap);
        if (CheckResult(standard.result, S_OK, "GetLocation without IEIFLAG_ORIGSIZE"))
            CheckBitmap(standard.bitmap, 256, 128, {}, "GetLocation without IEIFLAG_ORIGSIZE: size 256");
        // A further GetLocation on the same extractor replaces the size. The larger of 96 and 128
        // is used, so 1000 x 500 becomes 128 x 64.
        Locate(extractor.get(), MAX_PATH, 96, 128, IEIFLAG_ORIGSIZE);
        Thumbnail original;
        original.result = extractor->Extract(&original.bitmap);
        if (CheckResult(original.result, S_OK, "GetLocation with IEIFLAG_ORIGSIZE"))
            CheckBitmap(original.bitmap, 128, 64, {}, "GetLocation with IEIFLAG_ORIGSIZE: the larger side");
        // Calls GetLocation directly, because Locate drops the buffer. It also passes no size, and
        // the path must be delivered all the same.
        std::vector<wchar_t> buffer(MAX_PATH);
        DWORD priority = 0;
        DWORD flags = 0;
        extractor->GetLocation(buffer.data(), MAX_PATH, &priority, nullptr, 32, &flags);
        Check(lstrcmpiW(buffer.data(), path.c_str()) == 0, "GetLocation gives the path");
    }
}

// A 24-bit bottom-up BMP file of width x height.
Bytes BmpFile(std::int32_t width, std::int32_t height)
{
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16,
    // while a width of 40 needs exactly 120.
    const std::uint32_t row = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
    const std::uint32_t pixels = row * static_cast<std::uint32_t>(height);
    VemarTest::ByteWriter w;
    // The pixels start after the 14-byte file header and the 40-byte info header. For 40 x 20 that
    // is offset 54, with 2400 pixel bytes and a file size of 2454.
    w.u8('B').u8('M').u32(14 + 40 + pixels).u32(0).u32(14 + 40);
    w.u32(40).u32(static_cast<std::uint32_t>(width)).u32(static_cast<std::uint32_t>(height)).u16(1).u16(24).u32(0)
        .u32(pixels).u32(2835).u32(2835).u32(0).u32(0);
    for (std::uint32_t i = 0; i < pixels; ++i)
        w.u8(static_cast<std::uint8_t>(i * 7));
    return w.data();
}

// The stored picture is 40 x 20 and the document's channels are 8 x 8, so the bitmap's dimensions
// tell which of the two was drawn.
void CheckPreviewPicture(const DriverContext& context)
{
    VemarTest::DocumentPlan plan;
    for (int id : {2, 3, 4})
        plan.full.channels.push_back(VemarTest::PatternChannel(id, -1, 8, 8, id));
    plan.previewPicture = BmpFile(40, 20);
    const Bytes document = VemarTest::WriteDocument(plan);
    // At 96 the picture keeps its 40 x 20, at 32 it shrinks to 32 x 16, and at 300 the 8 x 8
    // result shows that the channels were drawn instead.
    const struct
    {
        UINT size;
        std::int32_t width, height;
    } cases[] = {{96, 40, 20}, {32, 32, 16}, {300, 8, 8}};
    for (const auto& c : cases) {
        Thumbnail thumbnail;
        ThroughProvider(document, c.size, thumbnail);
        const std::string name = "stored picture at " + std::to_string(c.size);
        // Without S_OK there is no bitmap to measure.
        if (!CheckResult(thumbnail.result, S_OK, name))
            continue;
        BITMAP bitmap{};
        GetObjectW(thumbnail.bitmap, sizeof bitmap, &bitmap);
        Check(bitmap.bmWidth == c.width && bitmap.bmHeight == c.height, name + ": pixel size, never enlarged",
            std::to_string(bitmap.bmWidth) + " x " + std::to_string(bitmap.bmHeight));
    }
    // The extractor hands the picture loader its own file stream, whose Stat gives only the size.
    const std::wstring path = context.workFolder + L"\\picture.vemar";
    WriteFileBytes(path, document);
    Thumbnail fromFile;
    ThroughExtractor(context, path, 96, fromFile);
    CheckResult(fromFile.result, S_OK, "stored picture through the extractor's file stream");

    // The channels could still be drawn, but a picture that fails to load has to fail the request
    // at this size and not fall back to them.
    plan.previewPicture = Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
    Thumbnail broken;
    ThroughProvider(VemarTest::WriteDocument(plan), 96, broken);
    CheckResult(broken.result, E_FAIL, "a stored picture that does not load");
}

// A constant 16384 x 32768 document costs little to read, but its bitmap at full size would take 2 GiB.
void CheckMemoryBound(const DriverContext& context)
{
    VemarTest::DocumentPlan plan;
    for (int id : {2, 3, 4}) {
        VemarTest::ChannelPlan c;
        c.id = id;
        c.elementType = -1;
        c.width = 16384;
        c.height = 32768;
        // One sample stands for the whole channel, which keeps the file small despite its
        // dimensions.
        c.constant = true;
        c.constantSample = VemarTest::OneSample(-1, 100);
        plan.full.channels.push_back(c);
    }
    const std::wstring path = context.workFolder + L"\\huge.vemar";
    WriteFileBytes(path, VemarTest::WriteDocument(plan));
    Thumbnail huge;
    // Equal to the document's height, so nothing is scaled down and the full-size bitmap would be
    // needed.
    ThroughExtractor(context, path, 32768, huge);
    CheckResult(huge.result, E_FAIL, "a thumbnail beyond a shell process's memory is refused");
    Thumbnail small;
    // Shows that the refusal depends on the bitmap asked for and not on the document: 32768 rows
    // become 300 and 16384 columns become 150.
    ThroughExtractor(context, path, 300, small);
    if (CheckResult(small.result, S_OK, "the same document at 300"))
        CheckBitmap(small.bitmap, 150, 300, {}, "the same document at 300");
}

// Every fixture document of the reader, whole, cut short and with bytes changed: a bitmap or
// E_FAIL, never a crash or another result.
void CheckReaderFixtures(const DriverContext& context)
{
    const std::vector<std::wstring> files = FilesIn(context.corpusFolder);
    // With no files the loops below would run nothing and the final check would pass.
    Check(!files.empty(), "the reader's fixture documents are there");
    int documents = 0;
    int unexpected = 0;
    std::string firstUnexpected;
    // Counts the outcomes and keeps only the first bad one, so that the whole sweep ends in a
    // single check. Result and bitmap must agree: S_OK without a bitmap counts as unexpected, and
    // so does E_FAIL with one.
    const auto run = [&](const Bytes& document, UINT size, const std::string& what) {
        Thumbnail thumbnail;
        ThroughProvider(document, size, thumbnail);
        ++documents;
        const bool ok = (thumbnail.result == S_OK && thumbnail.bitmap != nullptr)
            || (thumbnail.result == E_FAIL && thumbnail.bitmap == nullptr);
        // The counter goes up on every bad outcome, but the text is set only when it was still 0.
        if (!ok && unexpected++ == 0)
            firstUnexpected = what + " gave " + Hex(thumbnail.result);
    };
    for (const std::wstring& file : files) {
        const Bytes whole = ReadFileBytes(file);
        const std::string name = Narrow(file.substr(file.find_last_of(L'\\') + 1));
        for (UINT size : {96u, 256u, 1024u})
            run(whole, size, name);
        const std::size_t steps = 48;
        // Spreads 48 offsets evenly over the file: 480 bytes give 0, 10, up to 470. The first cut
        // is thus an empty document, and an offset is always below the size, so flipped[at] stays
        // in range. An empty file is skipped because it has no byte to flip.
        for (std::size_t i = 0; i < steps && !whole.empty(); ++i) {
            const std::size_t at = whole.size() * i / steps;
            run(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at)), 300,
                name + " cut at " + std::to_string(at));
            // A new copy each time, so that exactly one byte differs from the original; the XOR
            // inverts all its bits.
            Bytes flipped = whole;
            flipped[at] ^= 0xFF;
            run(flipped, i % 2 ? 300 : 96, name + " flipped at " + std::to_string(at));
        }
    }
    Check(unexpected == 0, "the reader's fixtures and their damaged variants (" + std::to_string(documents) + " documents)",
        firstUnexpected);
}

} // namespace

// Needs COM initialised, a writable work folder and the reader's documents in the corpus folder.
// The files written stay in the work folder, under a different name for each check.
void RunThumbnailChecks(const DriverContext& context)
{
    // First, while the process-wide profiles are still to be opened.
    CheckColourCalls(context);
    CheckFixtures(context);
    CheckObjectRules(context);
    CheckPreviewPicture(context);
    CheckMemoryBound(context);
    CheckReaderFixtures(context);
}

} // namespace GlimmetDriver
