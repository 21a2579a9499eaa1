// Filter plug-ins for the tests of the host's channel ports, colour services and UI hooks, built
// against this host's own declarations. Each does its work in the start call, records what it saw
// in the file named by VEMAR_PROBE_REPORT (one line a result) and asks for no rectangles, so the
// run ends after it:
//   PortsFilter     inverts every composite channel through its read and write ports, and tries
//                   the ports suite's other procedures, a port of its own and a scaled read (whose
//                   bytes go to the report's name + ".scaled")
//   ServicesFilter  picks and converts colours, reports progress, asks for cancel, and draws three
//                   pixel maps into a surface (whose bytes go to the report's name + ".surface")
//   InvertThroughPorts
//                   inverts every composite channel through its read and write ports, 256 rows
//                   at a time, and nothing else (it records only what failed)
//   PortWriteIgnoringFailure
//                   writes noise over the first composite plane through its write port, 64 x 64
//                   pixels a call, and ignores what the calls answer (it records how many failed
//                   and the first failure's code)
// and two that work in their continue calls:
//   OutputThenPort  (8-bit) hands back the whole image's first plane as 10, asks for one input
//                   pixel, then writes 20 at the top-left pixel through the first plane's write
//                   port
//   OutputNoiseThenPort
//                   (8-bit) the same with noise in place of 10, and it ignores what the port
//                   call answers
// and one that works in its finish call:
//   NoiseInFinish   (8-bit) asks for the whole image's first plane through advance-state in
//                   finish, writes noise into it and hands it back with one more advance-state
//                   (it records what that answered)

#include "adobeiface/interface/ChannelPorts.h"
#include "adobeiface/interface/ColorServices.h"
#include "adobeiface/interface/FilterRecord.h"
#include "adobeiface/interface/UIHooks.h"
#include "plugins/PluginGeometry.h"
#include "plugins/ProbeReport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Vemar::AdobeIFace;
using ProbeReport::acquire;
using ProbeReport::record;

namespace {

void dump(const char* suffix, const void* bytes, size_t size)
{
    const char* path = std::getenv("VEMAR_PROBE_REPORT");
    if (path == nullptr || *path == '\0')
        return;
    if (FILE* file = std::fopen((std::string(path) + suffix).c_str(), "wb")) {
        std::fwrite(bytes, 1, size, file);
        std::fclose(file);
    }
}

std::string text(const VRect& r)
{
    return std::to_string(r.top) + " " + std::to_string(r.left) + " " + std::to_string(r.bottom) + " "
        + std::to_string(r.right);
}

std::string n(int64_t v)
{
    return std::to_string(v);
}

// Full scale minus the sample, in the plug-in's range of the depth.
void invert(std::vector<uint8_t>& samples, int32_t depth)
{
    if (depth == 8) {
        for (uint8_t& b : samples)
            b = uint8_t(255 - b);
    } else if (depth == 16) {
        for (size_t i = 0; i + 1 < samples.size(); i += 2) {
            uint16_t v;
            std::memcpy(&v, samples.data() + i, 2);
            v = uint16_t(32768 - v);
            std::memcpy(samples.data() + i, &v, 2);
        }
    } else {
        for (size_t i = 0; i + 3 < samples.size(); i += 4) {
            float v;
            std::memcpy(&v, samples.data() + i, 4);
            v = 1.0f - v;
            std::memcpy(samples.data() + i, &v, 4);
        }
    }
}

void ports(FilterRecord* r)
{
    const auto* suite = acquire<ChannelPortsSuiteRecord>(r->sSPBasic, "Photoshop ChannelPorts Suite for Plug-ins", 3);
    const auto* procs = static_cast<const ChannelPortProcs*>(r->channelPortProcs);
    if (suite == nullptr || procs == nullptr || r->documentInfo == nullptr) {
        record("no ports");
        return;
    }
    const int32_t depth = r->depth;
    const int32_t d = depth / 8;
    int32_t channels = 0;
    for (ReadChannelDesc* c = r->documentInfo->targetCompositeChannels; c != nullptr; c = c->next, ++channels) {
        const int32_t w = c->bounds.right - c->bounds.left;
        const int32_t h = c->bounds.bottom - c->bounds.top;
        std::vector<uint8_t> samples(size_t(w) * h * d);
        PixelMemoryDesc memory{samples.data(), w * depth, depth, 0, depth};
        VRect rect = c->bounds;
        const SPErr read = suite->ReadPixelsFromLevel(c->port, 0, &rect, &memory);
        invert(samples, depth);
        VRect back = c->bounds;
        const SPErr wrote = procs->writeBasePixelsProc(c->writePort, &back, &memory);
        record("channel " + n(channels) + " read " + n(read) + " write " + n(wrote));
    }
    record("channels " + n(channels));

    ReadChannelDesc* first = r->documentInfo->targetCompositeChannels;
    if (first == nullptr)
        return;
    const PIChannelPort port = first->port;
    int32_t levels = 0;
    int32_t portDepth = 0;
    VRect bounds{};
    VPoint origin{};
    VPoint tile{};
    // The ports' out Boolean is one byte: kept at an odd address between sentinel bytes, which a
    // wider store would overwrite.
    alignas(4) uint8_t cell[4] = {0xA5, 9, 0xA5, 0xA5};
    Boolean& can = cell[1];
    auto neighbours = [&] { return n(cell[0] == 0xA5 && cell[2] == 0xA5 && cell[3] == 0xA5 ? 1 : 0); };
    // Each call is made before its line is put together: the operands of + may be evaluated in
    // any order.
    SPErr e = suite->CountLevels(port, &levels);
    record("levels " + n(e) + " " + n(levels > 1 ? 1 : 0));
    e = suite->GetDepth(port, 0, &portDepth);
    record("depth " + n(e) + " " + n(portDepth));
    e = suite->GetDataBounds(port, 0, &bounds);
    record("bounds " + n(e) + " " + text(bounds));
    e = suite->GetDataBounds(port, 1, &bounds);
    record("bounds level 1 " + n(e) + " " + text(bounds));
    e = suite->GetWriteLimits(port, levels, &bounds);
    record("bounds past the levels " + n(e) + " " + text(bounds));
    e = suite->GetTileLayout(port, 0, &origin, &tile);
    record("tiles " + n(e) + " " + n(origin.v) + " " + n(origin.h) + " " + n(tile.v) + " " + n(tile.h));
    e = suite->CanRead(port, &can);
    record("can read " + n(e) + " " + n(can) + " " + neighbours());
    can = 9;
    e = suite->CanWrite(port, &can);
    record("can write read port " + n(e) + " " + n(can) + " " + neighbours());
    e = suite->CanWrite(first->writePort, &can);
    record("can write write port " + n(e) + " " + n(can) + " " + neighbours());
    PIChannelPort readPort = 0;
    e = procs->readPortForWritePortProc(&readPort, first->writePort);
    record("read port for write port " + n(e) + " " + n(readPort == first->writePort ? 1 : 0));
    e = suite->CountLevels(0x7FFFFFF0, &levels);
    record("unknown port " + n(e) + " " + n(levels));

    // A rectangle ten pixels past the right edge and over the top: the clipped part comes back and
    // lands at its place; a byte-deep read of any document.
    const int32_t w = first->bounds.right;
    std::vector<uint8_t> wide(size_t(w + 10) * 6, 0xAB);
    PixelMemoryDesc wideMemory{wide.data(), (w + 10) * 8, 8, 0, 8};
    VRect clip{-2, 0, 4, w + 10};
    const SPErr clipped = suite->ReadPixelsFromLevel(port, 0, &clip, &wideMemory);
    const size_t row2 = size_t(w + 10) * 2;
    record("clipped read " + n(clipped) + " " + text(clip) + " " + n(wide[0]) + " " + n(wide[row2]) + " "
        + n(wide[row2 + size_t(w)]));
    VRect outside{0, w + 5, 4, w + 9};
    e = suite->ReadPixelsFromLevel(port, 0, &outside, &wideMemory);
    record("outside read " + n(e) + " " + n(outside.left >= outside.right ? 1 : 0));
    VRect any{0, 0, 2, 2};
    record("level -1 " + n(suite->ReadPixelsFromLevel(port, -1, &any, &wideMemory)));
    PixelMemoryDesc badDepth{wide.data(), 64, 12, 0, 12};
    record("depth 12 " + n(suite->ReadPixelsFromLevel(port, 0, &any, &badDepth)));
    PixelMemoryDesc nullData{nullptr, 64, 8, 0, 8};
    record("null data " + n(suite->ReadPixelsFromLevel(port, 0, &any, &nullData)));
    record("write through a read port " + n(suite->WritePixelsToBaseLevel(port, &any, &wideMemory)));

    // A scaled read of the first 10 x 10 samples at twice the size, through the record's procedure.
    std::vector<uint8_t> scaled(20 * 20 * size_t(d), 0);
    PixelMemoryDesc scaledMemory{scaled.data(), 20 * depth, depth, 0, depth};
    const PSScaling scaling{{0, 0, 10, 10}, {0, 0, 20, 20}};
    const VRect area{0, 0, 20, 20};
    VRect wrote{};
    e = procs->readPixelsProc(port, &scaling, &area, &scaledMemory, &wrote);
    record("scaled " + n(e) + " " + text(wrote));
    dump(".scaled", scaled.data(), scaled.size());
    const PSScaling flat{{0, 0, 10, 10}, {0, 0, 0, 20}};
    record("scaled flat " + n(procs->readPixelsProc(port, &flat, &area, &scaledMemory, &wrote)));

    // A port of the plug-in's own.
    PIChannelPort own = 0;
    const VRect ownRect{10, 10, 20, 20};
    record("new " + n(suite->New(&own, &ownRect, 16)));
    e = suite->GetDepth(own, 0, &portDepth);
    record("new depth " + n(e) + " " + n(portDepth));
    e = suite->GetDataBounds(own, 0, &bounds);
    record("new bounds " + n(e) + " " + text(bounds));
    uint16_t values[4] = {32768, 16384, 0, 1};
    PixelMemoryDesc ownMemory{values, 2 * 16, 16, 0, 16};
    VRect corner{18, 18, 20, 20};
    const SPErr wroteOwn = suite->WritePixelsToBaseLevel(own, &corner, &ownMemory);
    uint8_t bytes[4] = {};
    PixelMemoryDesc byteMemory{bytes, 2 * 8, 8, 0, 8};
    VRect cornerRead{18, 18, 20, 20};
    const SPErr readOwn = suite->ReadPixelsFromLevel(own, 0, &cornerRead, &byteMemory);
    record("own port " + n(wroteOwn) + " " + n(readOwn) + " " + n(bytes[0]) + " " + n(bytes[1]) + " " + n(bytes[2]));
    e = suite->Dispose(own);
    record("dispose " + n(e) + " " + n(suite->CountLevels(own, &levels)));
    record("dispose unknown " + n(suite->Dispose(0x7FFFFFF1)));
    record("new depth 12 " + n(suite->New(&own, &ownRect, 12)));
    record("new null " + n(suite->New(nullptr, &ownRect, 8)));
    // A pyramid the image store cannot make: -1, and the run goes on.
    const VRect huge{0, 0, 0x7FFFFFFF, 0x7FFFFFFF};
    record("new huge " + n(suite->New(&own, &huge, 8)));
}

void services(FilterRecord* r)
{
    auto colorServices = reinterpret_cast<ColorServicesProc>(r->colorServices);
    ColorServicesInfo info{};
    info.infoSize = int32_t(sizeof info);
    info.selector = kColorServicesChooseColor;
    info.sourceSpace = kColorSpaceRGB;
    info.colorComponents[0] = 10;
    info.colorComponents[1] = 20;
    info.colorComponents[2] = 30;
    info.colorComponents[3] = 7;
    const OSErr picked = colorServices(&info);
    record("pick " + n(picked) + " " + n(info.colorComponents[0]) + " " + n(info.colorComponents[1]) + " "
        + n(info.colorComponents[2]) + " " + n(info.colorComponents[3]));

    ColorServicesInfo convert{};
    convert.infoSize = int32_t(sizeof convert);
    convert.selector = kColorServicesConvertColor;
    convert.sourceSpace = kColorSpaceRGB;
    convert.resultSpace = kColorSpaceGray;
    convert.colorComponents[0] = 255;
    const OSErr converted = colorServices(&convert);
    record("convert " + n(converted) + " " + n(convert.colorComponents[0]));
    convert.infoSize = 32;
    record("short record " + n(colorServices(&convert)));

    const auto* colours = acquire<ColorSpaceSuiteRecord>(r->sSPBasic, "Photoshop ColorSpace Suite for Plug-ins", 1);
    if (colours != nullptr) {
        ColorID id = 0;
        SPErr e = colours->PickColor(&id, nullptr);
        record("suite pick " + n(e) + " " + n(id));
        uint8_t grey[1][4] = {{0, 0, 0, 255}};
        e = colours->Convert8(kColorSpaceGray, kColorSpaceRGB, grey, 1);
        record("convert8 " + n(e) + " " + n(grey[0][1]));
        record("convert8 negative " + n(colours->Convert8(kColorSpaceGray, kColorSpaceRGB, grey, -3)));
    }

    const auto* hooks = acquire<UIHooksSuiteRecord>(r->sSPBasic, "Photoshop UIHooks Suite for Plug-ins", 3);
    if (hooks == nullptr)
        return;
    hooks->Progress(150, 100);
    hooks->Progress(5, 0);
    r->progressProc(-5, 100);
    const Boolean suiteAbort = hooks->TestAbort();
    const Boolean recordAbort = r->abortProc();
    record("abort " + n(suiteAbort) + " " + n(recordAbort));
    record("window "
        + n(hooks->MainAppWindow() == reinterpret_cast<intptr_t>(*static_cast<intptr_t*>(r->platformData)) ? 1 : 0));
    record("set cursor " + n(hooks->SetCursor(nullptr)));
    // Sixtieths of a second.
    const uint32_t before = hooks->TickCount();
    usleep(250 * 1000);
    const uint32_t after = hooks->TickCount();
    record("ticks " + n(after - before >= 14 ? 1 : 0));

    // An 8-bit RGB map, 5 x 4, pixel (x, y) = (40 x, 60 y, 7), its first column under a mask of 0;
    // and a 16-bit grayscale map, 3 x 2, a row of full scale and a row of 0, drawn at row 5.
    std::vector<uint8_t> rgb(5 * 4 * 3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            uint8_t* at = rgb.data() + (y * 5 + x) * 3;
            at[0] = uint8_t(40 * x);
            at[1] = uint8_t(60 * y);
            at[2] = 7;
        }
    std::vector<uint8_t> mask(5 * 4, 255);
    for (int y = 0; y < 4; ++y)
        mask[size_t(y) * 5] = 0;
    PSPixelMask pixelMask{nullptr, mask.data(), 5, 1, 0};
    // The mask phase puts the masked column in a grey square of the checkerboard.
    PSPixelMap map{1, VRect{0, 0, 4, 5}, kImageModeRGBColor, 15, 3, 1, rgb.data(), nullptr, &pixelMask, 0, 8};
    std::vector<uint8_t> pixels(8 * 4 * 8, 0x11);
    DisplaySurface surface{kDisplaySurfaceVersion, 8, 8, 8 * 4, kDisplaySurfaceBGRA32, 96, 96, pixels.data()};
    const VRect all{0, 0, 4, 5};
    record("display " + n(r->displayPixels(&map, &all, 1, 2, &surface)));
    const uint16_t gray[6] = {32768, 32768, 32768, 0, 0, 0};
    PSPixelMap deep{
        0, VRect{0, 0, 2, 3}, kImageModeGray16, 6, 2, 12, const_cast<uint16_t*>(gray), nullptr, nullptr, 0, 0};
    const VRect deepAll{0, 0, 2, 3};
    record("display gray16 " + n(hooks->DisplayPixels(&deep, &deepAll, 5, 0, &surface)));
    // A float RGB map, planar, 3 x 1, at row 7.
    const float floats[9] = {1.0f, 0.5f, 0.0f, 0.25f, 2.0f, -1.0f, 0.0f, 1.0f, 0.75f};
    PSPixelMap wide{
        1, VRect{0, 0, 1, 3}, kImageModeRGB96, 12, 4, 12, const_cast<float*>(floats), nullptr, nullptr, 0, 0};
    const VRect wideAll{0, 0, 1, 3};
    record("display float " + n(hooks->DisplayPixels(&wide, &wideAll, 7, 0, &surface)));
    PSPixelMap indexed = map;
    indexed.imageMode = kImageModeIndexedColor;
    record("display indexed " + n(hooks->DisplayPixels(&indexed, &all, 0, 0, &surface)));
    dump(".surface", pixels.data(), pixels.size());
}

// Noise: no tile written with it is uniform, so each needs tile memory of its own.
void fillNoise(uint8_t* bytes, size_t count)
{
    uint32_t x = 7;
    for (size_t i = 0; i < count; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = uint8_t(x >> 16);
    }
}

void invertThroughPorts(FilterRecord* r)
{
    const auto* procs = static_cast<const ChannelPortProcs*>(r->channelPortProcs);
    const auto* suite = acquire<ChannelPortsSuiteRecord>(r->sSPBasic, "Photoshop ChannelPorts Suite for Plug-ins", 3);
    if (suite == nullptr || procs == nullptr || r->documentInfo == nullptr) {
        record("no ports");
        return;
    }
    constexpr int32_t BandRows = 256;
    const int32_t depth = r->depth;
    std::vector<uint8_t> band;
    for (ReadChannelDesc* c = r->documentInfo->targetCompositeChannels; c != nullptr; c = c->next) {
        const int32_t width = c->bounds.right - c->bounds.left;
        for (int32_t top = c->bounds.top; top < c->bounds.bottom; top += BandRows) {
            const int32_t bottom = std::min(top + BandRows, c->bounds.bottom);
            band.resize(size_t(width) * size_t(bottom - top) * size_t(depth / 8));
            PixelMemoryDesc memory{band.data(), width * depth, depth, 0, depth};
            VRect rect{top, c->bounds.left, bottom, c->bounds.right};
            const SPErr read = suite->ReadPixelsFromLevel(c->port, 0, &rect, &memory);
            invert(band, depth);
            rect = VRect{top, c->bounds.left, bottom, c->bounds.right};
            const SPErr wrote = procs->writeBasePixelsProc(c->writePort, &rect, &memory);
            if (read != 0 || wrote != 0) {
                record("band " + n(top) + " read " + n(read) + " write " + n(wrote));
                return;
            }
        }
    }
}

void portWriteIgnoringFailure(FilterRecord* r)
{
    const auto* procs = static_cast<const ChannelPortProcs*>(r->channelPortProcs);
    ReadChannelDesc* first = r->documentInfo != nullptr ? r->documentInfo->targetCompositeChannels : nullptr;
    if (procs == nullptr || first == nullptr) {
        record("no ports");
        return;
    }
    constexpr int32_t Side = 64;
    std::vector<uint8_t> square(size_t(Side) * Side * size_t(r->depth / 8));
    fillNoise(square.data(), square.size());
    PixelMemoryDesc memory{square.data(), Side * r->depth, r->depth, 0, r->depth};
    int32_t failed = 0;
    SPErr firstFailure = 0;
    for (int32_t top = first->bounds.top; top < first->bounds.bottom; top += Side) {
        for (int32_t left = first->bounds.left; left < first->bounds.right; left += Side) {
            VRect rect{top, left, top + Side, left + Side};
            const SPErr e = procs->writeBasePixelsProc(first->writePort, &rect, &memory);
            if (e != 0 && failed++ == 0)
                firstFailure = e;
        }
    }
    record("port writes failed " + n(failed) + " first " + n(firstFailure));
}

// An output handed back, then a pixel of it written through a port in the next call.
void outputThenPort(FilterRecord* r, intptr_t* data, bool noise)
{
    using namespace Vemar::Testing::PluginGeometry;
    const VRect f = filterRect(r);
    r->inLoPlane = r->inHiPlane = r->outLoPlane = r->outHiPlane = 0;
    if (*data == 0) {
        // The whole first plane, handed back as 10 (or noise) everywhere.
        auto* out = static_cast<uint8_t*>(r->outData);
        const auto width = size_t(f.right - f.left);
        for (int32_t y = 0; y < f.bottom - f.top; ++y) {
            uint8_t* row = out + int64_t(y) * r->outRowBytes;
            if (noise)
                fillNoise(row, width);
            else
                std::memset(row, 10, width);
        }
        // One more call, asking for an input pixel only: nothing waits for the output's store.
        setInRect(r, {f.bottom - 1, f.right - 1, f.bottom, f.right});
        setOutRect(r, {0, 0, 0, 0});
        *data = 1;
        return;
    }
    const auto* procs = static_cast<const ChannelPortProcs*>(r->channelPortProcs);
    ReadChannelDesc* first = r->documentInfo != nullptr ? r->documentInfo->targetCompositeChannels : nullptr;
    if (procs == nullptr || first == nullptr) {
        record("no ports");
        clearRequests(r);
        return;
    }
    uint8_t twenty = 20;
    PixelMemoryDesc one{&twenty, 8, 8, 0, 8};
    VRect corner{f.top, f.left, f.top + 1, f.left + 1};
    record("corner written " + n(procs->writeBasePixelsProc(first->writePort, &corner, &one)));
    clearRequests(r);
}

// The whole first plane, asked for in finish, filled with noise and handed back.
void noiseInFinish(FilterRecord* r)
{
    using namespace Vemar::Testing::PluginGeometry;
    const VRect f = filterRect(r);
    r->outLoPlane = r->outHiPlane = 0;
    setInRect(r, {0, 0, 0, 0});
    setOutRect(r, f);
    setMaskRect(r, {0, 0, 0, 0});
    if (r->advanceState() != 0) {
        record("finish asked -1");
        return;
    }
    auto* out = static_cast<uint8_t*>(r->outData);
    for (int32_t y = 0; y < f.bottom - f.top; ++y)
        fillNoise(out + int64_t(y) * r->outRowBytes, size_t(f.right - f.left));
    clearRequests(r);
    record("finish handed back " + n(r->advanceState()));
}

enum class Kind
{
    Ports,
    Services,
    InvertThroughPorts,
    PortWriteIgnoringFailure,
    OutputThenPort,
    OutputNoiseThenPort,
    NoiseInFinish,
};

void entry(Kind kind, int16_t selector, FilterRecord* r, intptr_t* data, int16_t* result)
{
    *result = 0;
    Vemar::Testing::PluginGeometry::useBigDocument(r);
    if (kind == Kind::OutputThenPort || kind == Kind::OutputNoiseThenPort) {
        if (selector == kFilterSelectorStart) {
            *data = 0;
            const VRect f = Vemar::Testing::PluginGeometry::filterRect(r);
            r->outLoPlane = r->outHiPlane = 0;
            Vemar::Testing::PluginGeometry::setInRect(r, {0, 0, 0, 0});
            Vemar::Testing::PluginGeometry::setOutRect(r, f);
            Vemar::Testing::PluginGeometry::setMaskRect(r, {0, 0, 0, 0});
        } else if (selector == kFilterSelectorContinue) {
            outputThenPort(r, data, kind == Kind::OutputNoiseThenPort);
        } else if (selector == kFilterSelectorFinish) {
            record("done");
        }
        return;
    }
    if (kind == Kind::NoiseInFinish) {
        if (selector == kFilterSelectorStart)
            Vemar::Testing::PluginGeometry::clearRequests(r);
        else if (selector == kFilterSelectorFinish)
            noiseInFinish(r);
        return;
    }
    if (selector != kFilterSelectorStart)
        return;
    Vemar::Testing::PluginGeometry::clearRequests(r);
    if (kind == Kind::Ports)
        ports(r);
    else if (kind == Kind::InvertThroughPorts)
        invertThroughPorts(r);
    else if (kind == Kind::PortWriteIgnoringFailure)
        portWriteIgnoringFailure(r);
    else
        services(r);
    record("done");
}

} // namespace

#define VEMAR_SERVICES_EXPORT(name, kind)                                                                              \
    extern "C" __attribute__((visibility("default"))) void name(                                                       \
        int16_t selector, void* block, intptr_t* data, int16_t* result)                                                \
    {                                                                                                                  \
        entry(kind, selector, static_cast<FilterRecord*>(block), data, result);                                        \
    }

VEMAR_SERVICES_EXPORT(PortsFilter, Kind::Ports)
VEMAR_SERVICES_EXPORT(ServicesFilter, Kind::Services)
VEMAR_SERVICES_EXPORT(InvertThroughPorts, Kind::InvertThroughPorts)
VEMAR_SERVICES_EXPORT(PortWriteIgnoringFailure, Kind::PortWriteIgnoringFailure)
VEMAR_SERVICES_EXPORT(OutputThenPort, Kind::OutputThenPort)
VEMAR_SERVICES_EXPORT(OutputNoiseThenPort, Kind::OutputNoiseThenPort)
VEMAR_SERVICES_EXPORT(NoiseInFinish, Kind::NoiseInFinish)
