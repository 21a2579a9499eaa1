// Filter plug-ins for the tests and the demo, one export each, all built against this host's own
// declarations of the filter record:
//   CopyFilter         copies every plane, one tile of the host's tile size per continue call
//   InvertFilter       inverts every plane, all tiles in one continue call through advanceState
//   BlurReplicate      3 x 3 box blur of the colour planes with edge replication (padding -1)
//   BlurFixed          the same with the fixed padding value 7
//   HalfRateFilter     asks for the input at rate 2 and writes it, enlarged by 2, as output
//   TransparencyFilter writes 255 - x (in the plug-in's range) into the transparency plane only
//   ProgressFilter     copies band by band, reporting progress and stopping when cancelled
//   InvertWithProgress inverts the colour planes band by band the same way, leaving the
//                      transparency as it is (the demo's filter)
//   InvertPrinting     the same, printing 1000 lines to standard output and as many to standard
//                      error in its start call, and one to each for every band, as a chatty
//                      plug-in does
//   ErrorFilter        refuses in its prepare call
//   BadRequestFilter   asks for planes the document does not have
//   RecordProbe        writes what the record says (colours, modes, counts, descriptions) into the
//                      first row of plane 0, as the bytes of a RecordProbeRow
// and three that write in their finish call, through advance-state as in any other call:
//   FinishBand         inverts rows 0-64 in four continue calls, band by band, then in finish asks
//                      for rows 64-80, inverts them and hands them back with one more advance-state
//   FinishPending      the same, but returns from finish without handing rows 64-80 back
//   FinishWhole        asks for nothing until finish, then inverts the whole image there
// and one that lets a C++ exception out of its entry:
//   ThrowingFilter     copies tile by tile as CopyFilter does, but throws at the selector that
//                      VEMAR_PROBE_ACTION names ("<selector> system_error", "<selector> runtime_error"
//                      or "<selector> int")
// Each reads and writes the 32-bit geometry when the host offers it, so any side reaches it whole.

#include "adobeiface/interface/FilterRecord.h"
#include "plugins/PluginGeometry.h"
#include "plugins/RecordProbeRow.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

using namespace Vemar::AdobeIFace;
using namespace Vemar::Testing::PluginGeometry;

namespace {

constexpr int16_t kUserCanceled = -128;
constexpr int32_t kTile = 64;

// Tile number n of the filter rectangle, row by row; false past the last one. The copy filter
// takes the tile size the host advertises, the others 64 x 64 tiles.
int32_t g_tileSide = kTile;

bool tileRect(const FilterRecord* r, int32_t n, VRect& tile)
{
    const int32_t kTile = g_tileSide;
    const VRect f = filterRect(r);
    const int32_t across = (f.right - f.left + kTile - 1) / kTile;
    const int32_t down = (f.bottom - f.top + kTile - 1) / kTile;
    if (across <= 0 || down <= 0 || n >= across * down)
        return false;
    const int32_t x = f.left + (n % across) * kTile;
    const int32_t y = f.top + (n / across) * kTile;
    tile = {y, x, std::min(y + kTile, f.bottom), std::min(x + kTile, f.right)};
    return true;
}

void requestTile(FilterRecord* r, const VRect& t, bool input, bool output)
{
    setInRect(r, input ? t : VRect{0, 0, 0, 0});
    setOutRect(r, output ? t : VRect{0, 0, 0, 0});
    setMaskRect(r, {0, 0, 0, 0});
}

// The band of up to 16 rows from row top, as input and output.
void requestBand(FilterRecord* r, const VRect& f, int32_t top)
{
    const VRect band{top, f.left, std::min(top + 16, f.bottom), f.right};
    requestTile(r, band, true, true);
}

void allPlanes(FilterRecord* r)
{
    r->inLoPlane = 0;
    r->inHiPlane = int16_t(r->planes - 1);
    r->outLoPlane = 0;
    r->outHiPlane = int16_t(r->planes - 1);
}

// Copies the in buffer to the out buffer, or inverts it, sample by sample. The record's fields are
// read once: the stores through byte pointers could change them, as far as the compiler knows, so
// reading them per sample would keep the loops from being vectorised.
void transfer(FilterRecord* r, const VRect& t, bool invert)
{
    const int32_t width = t.right - t.left;
    const int32_t height = t.bottom - t.top;
    const int32_t samples = width * (r->outHiPlane - r->outLoPlane + 1);
    const int16_t depth = r->depth;
    const auto* inData = static_cast<const uint8_t*>(r->inData);
    auto* outData = static_cast<uint8_t*>(r->outData);
    const int32_t inRowBytes = r->inRowBytes;
    const int32_t outRowBytes = r->outRowBytes;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = inData + int64_t(y) * inRowBytes;
        uint8_t* out = outData + int64_t(y) * outRowBytes;
        if (!invert) {
            std::memcpy(out, in, std::size_t(samples) * std::size_t(depth / 8));
            continue;
        }
        switch (depth) {
        case 8:
            for (int32_t i = 0; i < samples; ++i)
                out[i] = uint8_t(255 - in[i]);
            break;
        case 16:
            for (int32_t i = 0; i < samples; ++i) {
                uint16_t v;
                std::memcpy(&v, in + 2 * i, 2);
                v = uint16_t(32768 - std::min<uint16_t>(v, 32768));
                std::memcpy(out + 2 * i, &v, 2);
            }
            break;
        default:
            for (int32_t i = 0; i < samples; ++i) {
                float v;
                std::memcpy(&v, in + 4 * i, 4);
                v = 1.0f - v;
                std::memcpy(out + 4 * i, &v, 4);
            }
            break;
        }
    }
}

// The finish plug-ins' band: 16 rows of the filter rectangle from row top (clipped to it), all
// planes, as input and output.
VRect finishBand(const VRect& f, int32_t top)
{
    return {top, f.left, std::min(top + 16, f.bottom), f.right};
}

enum class Kind
{
    Copy,
    Invert,
    BlurReplicate,
    BlurFixed,
    HalfRate,
    Transparency,
    Progress,
    InvertWithProgress,
    InvertPrinting,
    Error,
    BadRequest,
    RecordProbe,
    FinishBand,
    FinishPending,
    FinishWhole,
    Throwing,
};

// The finish plug-ins: bands 0-64 in continue calls (FinishBand, FinishPending), and their
// writes in finish.
void finishEntry(Kind kind, int16_t selector, FilterRecord* r, intptr_t* data, int16_t* result)
{
    const VRect f = filterRect(r);
    allPlanes(r);
    if (selector == 3) {
        *data = 0;
        if (kind == Kind::FinishWhole)
            clearRequests(r);
        else
            requestTile(r, finishBand(f, f.top), true, true);
    } else if (selector == 4) {
        const VRect o = outRect(r);
        transfer(r, o, true);
        if (++*data < 4 && o.bottom < f.bottom)
            requestTile(r, finishBand(f, o.bottom), true, true);
        else
            clearRequests(r);
    } else if (selector == 5) {
        const VRect asked = kind == Kind::FinishWhole ? f : finishBand(f, std::min(f.top + 64, f.bottom));
        if (asked.top >= asked.bottom)
            return;
        requestTile(r, asked, true, true);
        if (r->advanceState() != 0) {
            *result = -1;
            return;
        }
        transfer(r, asked, true);
        if (kind == Kind::FinishPending)
            return;
        clearRequests(r);
        if (r->advanceState() != 0)
            *result = -1;
    }
}

// ThrowingFilter's exception, at the selector VEMAR_PROBE_ACTION names.
void throwAt(int16_t selector)
{
    const char* action = std::getenv("VEMAR_PROBE_ACTION");
    if (action == nullptr || std::atoi(action) != selector)
        return;
    const std::string what = action;
    if (what.find("system_error") != std::string::npos)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "plug-in thread");
    if (what.find("runtime_error") != std::string::npos)
        throw std::runtime_error("plug-in failure");
    throw 42;
}

void blurTile(FilterRecord* r, const VRect& t)
{
    const int32_t width = t.right - t.left;
    const int32_t height = t.bottom - t.top;
    const int32_t planes = r->outHiPlane - r->outLoPlane + 1;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t p = 0; p < planes; ++p) {
                uint32_t sum = 0;
                for (int32_t dy = 0; dy < 3; ++dy) {
                    for (int32_t dx = 0; dx < 3; ++dx) {
                        const auto* in = static_cast<const uint8_t*>(r->inData) + int64_t(y + dy) * r->inRowBytes
                            + int64_t(x + dx) * r->inColumnBytes + p;
                        sum += *in;
                    }
                }
                auto* out = static_cast<uint8_t*>(r->outData) + int64_t(y) * r->outRowBytes
                    + int64_t(x) * r->outColumnBytes + p;
                *out = uint8_t((sum + 4) / 9);
            }
        }
    }
}

void entry(Kind kind, int16_t selector, FilterRecord* r, intptr_t* data, int16_t* result)
{
    *result = 0;
    useBigDocument(r);
    if (kind == Kind::FinishBand || kind == Kind::FinishPending || kind == Kind::FinishWhole) {
        finishEntry(kind, selector, r, data, result);
        return;
    }
    if (kind == Kind::Throwing) {
        throwAt(selector);
        kind = Kind::Copy;
    }
    g_tileSide = kind == Kind::Copy && r->outTileWidth > 0 ? std::min(r->outTileWidth, r->outTileHeight) : kTile;
    switch (selector) {
    case 1: // parameters
        return;
    case 2: // prepare
        if (kind == Kind::Error) {
            *result = -30;
            return;
        }
        r->bufferSpace = 0;
        return;
    case 3: { // start
        *data = 0;
        VRect tile;
        if (!tileRect(r, 0, tile)) {
            clearRequests(r);
            return;
        }
        allPlanes(r);
        switch (kind) {
        case Kind::BlurReplicate:
        case Kind::BlurFixed:
            // 8-bit colour planes only.
            r->inHiPlane = r->outHiPlane = int16_t(r->planes - 1);
            r->inputPadding = kind == Kind::BlurReplicate ? kPaddingReplicate : 7;
            setInRect(r, {tile.top - 1, tile.left - 1, tile.bottom + 1, tile.right + 1});
            setOutRect(r, tile);
            setMaskRect(r, {0, 0, 0, 0});
            return;
        case Kind::HalfRate: {
            const VRect f = filterRect(r);
            r->inputRate = 2 << 16;
            r->inputPadding = 0;
            setInRect(r, {0, 0, (f.bottom + 1) / 2, (f.right + 1) / 2});
            setOutRect(r, f);
            setMaskRect(r, {0, 0, 0, 0});
            return;
        }
        case Kind::Transparency:
            r->inLoPlane = r->inHiPlane = r->outLoPlane = r->outHiPlane = int16_t(r->planes - 1);
            requestTile(r, tile, true, true);
            return;
        case Kind::Progress:
        case Kind::InvertWithProgress:
        case Kind::InvertPrinting: {
            if (kind != Kind::Progress && r->inLayerPlanes > 0)
                r->inHiPlane = r->outHiPlane = int16_t(r->inLayerPlanes - 1);
            for (int line = 0; kind == Kind::InvertPrinting && line < 1000; ++line) {
                std::printf("plug-in: starting, line %4d of 1000 on standard output\n", line + 1);
                std::fprintf(stderr, "plug-in: starting, line %4d of 1000 on standard error\n", line + 1);
            }
            std::fflush(stdout);
            requestBand(r, filterRect(r), filterRect(r).top);
            return;
        }
        case Kind::RecordProbe:
            r->outLoPlane = r->outHiPlane = 0;
            setInRect(r, {0, 0, 0, 0});
            setOutRect(r, {0, 0, 1, int32_t(sizeof(RecordProbeRow))});
            setMaskRect(r, {0, 0, 0, 0});
            return;
        case Kind::BadRequest:
            r->inHiPlane = int16_t(r->planes + 3);
            requestTile(r, tile, true, true);
            return;
        case Kind::Invert:
            // Everything happens in the first continue call.
            requestTile(r, tile, true, true);
            return;
        default:
            requestTile(r, tile, true, true);
            return;
        }
    }
    case 4: { // continue
        const VRect f = filterRect(r);
        switch (kind) {
        case Kind::Invert: {
            VRect tile;
            for (int32_t n = 0; tileRect(r, n, tile); ++n) {
                requestTile(r, tile, true, true);
                if (n > 0 && r->advanceState() != 0) {
                    *result = -1;
                    return;
                }
                transfer(r, tile, true);
            }
            clearRequests(r);
            return;
        }
        case Kind::BlurReplicate:
        case Kind::BlurFixed: {
            blurTile(r, outRect(r));
            VRect tile;
            if (!tileRect(r, int32_t(++*data), tile)) {
                clearRequests(r);
                return;
            }
            setInRect(r, {tile.top - 1, tile.left - 1, tile.bottom + 1, tile.right + 1});
            setOutRect(r, tile);
            return;
        }
        case Kind::RecordProbe: {
            RecordProbeRow row{};
            std::memcpy(row.foreColor, r->foreColor, 4);
            std::memcpy(row.backColor, r->backColor, 4);
            row.foreground = r->foreground;
            row.background = r->background;
            row.imageMode = r->imageMode;
            row.filterCase = r->filterCase;
            row.planes = r->planes;
            row.depth = r->depth;
            row.hostSig = r->hostSig;
            row.haveMask = r->haveMask;
            row.wholeSize = r->wholeSize;
            row.inLayerPlanes = r->inLayerPlanes;
            row.outLayerPlanes = r->outLayerPlanes;
            row.compositeCount = r->documentInfo != nullptr ? r->documentInfo->compositeCount : -1;
            row.firstChannelType = r->documentInfo != nullptr && r->documentInfo->targetCompositeChannels != nullptr
                ? r->documentInfo->targetCompositeChannels->channelType
                : int16_t(-1);
            row.redX = r->monitor.redX;
            row.playInfo = r->descriptorParameters != nullptr ? r->descriptorParameters->playInfo : int16_t(-1);
            row.afterBigDocument = r->afterBigDocument;
            row.imageHRes = r->imageHRes;
            std::memcpy(r->outData, &row, sizeof row);
            clearRequests(r);
            return;
        }
        case Kind::HalfRate: {
            const VRect o = outRect(r);
            for (int32_t y = o.top; y < o.bottom; ++y) {
                for (int32_t x = o.left; x < o.right; ++x) {
                    const auto* in = static_cast<const uint8_t*>(r->inData) + int64_t(y / 2) * r->inRowBytes
                        + int64_t(x / 2) * r->inColumnBytes;
                    auto* out = static_cast<uint8_t*>(r->outData) + int64_t(y - o.top) * r->outRowBytes
                        + int64_t(x - o.left) * r->outColumnBytes;
                    std::memcpy(out, in, std::size_t(r->outColumnBytes));
                }
            }
            clearRequests(r);
            return;
        }
        case Kind::Transparency: {
            transfer(r, outRect(r), true);
            VRect tile;
            if (!tileRect(r, int32_t(++*data), tile))
                clearRequests(r);
            else
                requestTile(r, tile, true, true);
            return;
        }
        case Kind::Progress:
        case Kind::InvertWithProgress:
        case Kind::InvertPrinting: {
            const VRect o = outRect(r);
            transfer(r, o, kind != Kind::Progress);
            if (kind == Kind::InvertPrinting) {
                std::printf("plug-in: rows %4d to %4d inverted\n", int(o.top), int(o.bottom));
                std::fprintf(stderr, "plug-in: rows %4d to %4d inverted\n", int(o.top), int(o.bottom));
                std::fflush(stdout);
            }
            r->progressProc(o.bottom - f.top, f.bottom - f.top);
            if (r->abortProc()) {
                *result = kUserCanceled;
                return;
            }
            if (o.bottom >= f.bottom)
                clearRequests(r);
            else
                requestBand(r, f, o.bottom);
            return;
        }
        default: {
            transfer(r, outRect(r), false);
            VRect tile;
            if (!tileRect(r, int32_t(++*data), tile))
                clearRequests(r);
            else
                requestTile(r, tile, true, true);
            return;
        }
        }
    }
    case 5: // finish
        return;
    default:
        return;
    }
}

} // namespace

#define VEMAR_FILTER_EXPORT(name, kind)                                                                                \
    extern "C" __attribute__((visibility("default"))) void name(                                                       \
        int16_t selector, void* block, intptr_t* data, int16_t* result)                                                \
    {                                                                                                                  \
        entry(kind, selector, static_cast<FilterRecord*>(block), data, result);                                        \
    }

VEMAR_FILTER_EXPORT(CopyFilter, Kind::Copy)
VEMAR_FILTER_EXPORT(InvertFilter, Kind::Invert)
VEMAR_FILTER_EXPORT(BlurReplicate, Kind::BlurReplicate)
VEMAR_FILTER_EXPORT(BlurFixed, Kind::BlurFixed)
VEMAR_FILTER_EXPORT(HalfRateFilter, Kind::HalfRate)
VEMAR_FILTER_EXPORT(TransparencyFilter, Kind::Transparency)
VEMAR_FILTER_EXPORT(ProgressFilter, Kind::Progress)
VEMAR_FILTER_EXPORT(InvertWithProgress, Kind::InvertWithProgress)
VEMAR_FILTER_EXPORT(InvertPrinting, Kind::InvertPrinting)
VEMAR_FILTER_EXPORT(ErrorFilter, Kind::Error)
VEMAR_FILTER_EXPORT(BadRequestFilter, Kind::BadRequest)
VEMAR_FILTER_EXPORT(RecordProbe, Kind::RecordProbe)
VEMAR_FILTER_EXPORT(FinishBand, Kind::FinishBand)
VEMAR_FILTER_EXPORT(FinishPending, Kind::FinishPending)
VEMAR_FILTER_EXPORT(FinishWhole, Kind::FinishWhole)
VEMAR_FILTER_EXPORT(ThrowingFilter, Kind::Throwing)
