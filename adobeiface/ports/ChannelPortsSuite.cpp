#include "adobeiface/ports/ChannelPortsSuite.h"

#include "adobeiface/ground/ApiLock.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/ground/HostLink.h"
#include "adobeiface/ground/NewPortId.h"
#include "adobeiface/ports/PortMap.h"
#include "adobeiface/ports/PortPixels.h"
#include "adobeiface/samples/HostSamples.h"
#include "datastorage/pyramids/PyramidLevel.h"
#include "datastorage/tiles/TileMemoryExhausted.h"

#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

namespace Vemar::AdobeIFace {

using namespace DataStorage;
using Stub::PortEntry;

namespace {

int64_t Key(PIChannelPort port)
{
    return WidenPortId(static_cast<int32_t>(port));
}

// The broker's port map, its outputs settled for a port (a store that failed throws here), or
// null without a broker.
Stub::PortMap* Ports()
{
    HostLink* link = CurrentHostLink();
    return link != nullptr ? &link->ports() : nullptr;
}

// After the plug-in's last call a thread it left running reads and writes nothing: the result is
// on its way.
bool RunIsOver()
{
    const HostLink* link = CurrentHostLink();
    return link != nullptr && link->runOver();
}

// A port read or write: the run counts it as asking for pixels.
void TouchingPixels()
{
    if (HostLink* link = CurrentHostLink())
        link->portPixelsTouched();
}

// The readable entry of a port with its pyramid, or none. The copy keeps a port's own pyramid
// alive for the call, whatever another thread does to the port meanwhile.
std::optional<PortEntry> Readable(Stub::PortMap* ports, PIChannelPort port)
{
    std::optional<PortEntry> entry = ports != nullptr ? ports->find(Key(port)) : std::nullopt;
    return entry && entry->readable && entry->pyramid != nullptr ? entry : std::nullopt;
}

std::optional<PortEntry> Writable(Stub::PortMap* ports, PIChannelPort port)
{
    std::optional<PortEntry> entry = ports != nullptr ? ports->findWritable(Key(port)) : std::nullopt;
    return entry && entry->pyramid != nullptr ? entry : std::nullopt;
}

// The body's own refusals of what the plug-in asked (an impossible size) give -1 and leave the run
// as it is. Memory that ran out, and a failure of the outputs stored before the call (met while the
// ports are settled), are the run's failures: the callback boundary keeps them and the host ends
// the run once the plug-in returns, as it ends a run whose advance-state met them, whether or not
// the plug-in heeds the -1 it gets.
template <typename Body> SPErr Answered(Body& body)
{
    // The run is failing already (each try would only meet the same exhausted memory again), or
    // over: nothing more is read or written.
    if (CallbackFaultPending() || RunIsOver())
        return kResultFailure;
    Stub::PortMap* ports = Ports();
    try {
        return body(ports);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const TileMemoryExhausted&) {
        throw;
    } catch (const std::exception&) {
        return kResultFailure;
    }
}

template <typename Body> SPErr Served(Body&& body)
{
    return RunCallback<SPErr>(kResultFailure, [&]() -> SPErr { return Answered(body); });
}

template <typename Body> SPErr Locked(Body&& body)
{
    return RunCallback<SPErr>(kResultFailure, [&]() -> SPErr {
        ApiLock lock;
        // What the call met is kept before the lock goes (the run's close waits for every call
        // under way, so that its look for kept faults finds it).
        return GuardedCallback<SPErr>(kResultFailure, [&] { return Answered(body); });
    });
}

SPErr Bounds(PIChannelPort port, int32_t level, VRect* bounds)
{
    return Locked([&](Stub::PortMap* ports) -> SPErr {
        if (bounds == nullptr)
            return kSPBadParameterError;
        const auto entry = Readable(ports, port);
        // A level outside the pyramid has no bounds either.
        if (!entry || level < 0 || level >= entry->pyramid->levelCount()) {
            *bounds = VRect{0, 0, 0, 0};
            return kSPBadParameterError;
        }
        const PyramidLevel& lvl = entry->pyramid->level(level);
        *bounds = VRect{0, 0, lvl.height(), lvl.width()};
        return kResultNoError;
    });
}

SPErr Failing()
{
    return kResultFailure;
}

SPErr Succeeding()
{
    return kResultNoError;
}

SPErr ReadPixels(PIChannelPort port, const PSScaling* scaling, const VRect* writeRect,
    const PixelMemoryDesc* destination, VRect* wroteRect)
{
    if (writeRect == nullptr || wroteRect == nullptr)
        return kSPBadParameterError;
    *wroteRect = *writeRect;
    return ChannelPortsSuite::ReadScaledPixels(port, wroteRect, scaling, destination);
}

SPErr ReadPortForWritePort(PIChannelPort* readPort, PIChannelPort writePort)
{
    if (readPort == nullptr)
        return kSPBadParameterError;
    *readPort = writePort;
    return kResultNoError;
}

} // namespace

namespace ChannelPortsSuite {

SPErr CountLevels(PIChannelPort port, int32_t* count)
{
    return Locked([&](Stub::PortMap* ports) -> SPErr {
        if (count == nullptr)
            return kSPBadParameterError;
        const auto entry = Readable(ports, port);
        *count = entry ? entry->pyramid->levelCount() : 0;
        return entry ? kResultNoError : kSPBadParameterError;
    });
}

SPErr GetDepth(PIChannelPort port, int32_t, int32_t* depth)
{
    return Locked([&](Stub::PortMap* ports) -> SPErr {
        if (depth == nullptr)
            return kSPBadParameterError;
        const auto entry = Readable(ports, port);
        *depth = 0;
        if (!entry)
            return kSPBadParameterError;
        if (entry->pyramid->levelCount() == 0)
            return kResultNoError;
        const ChannelType type = entry->pyramid->level(0).channelType(0);
        *depth = type != 0 ? Stub::ChannelType_To_Depth(type) : 0;
        return kResultNoError;
    });
}

SPErr GetDataBounds(PIChannelPort port, int32_t level, VRect* bounds)
{
    return Bounds(port, level, bounds);
}

SPErr GetWriteLimits(PIChannelPort port, int32_t level, VRect* writeBounds)
{
    return Bounds(port, level, writeBounds);
}

SPErr GetTileLayout(PIChannelPort port, int32_t, VPoint* tileOrigin, VPoint* tileSize)
{
    return Served([&](Stub::PortMap* ports) -> SPErr {
        if (tileOrigin == nullptr || tileSize == nullptr || !Readable(ports, port))
            return kSPBadParameterError;
        *tileOrigin = VPoint{0, 0};
        *tileSize = VPoint{64, 64};
        return kResultNoError;
    });
}

SPErr CanRead(PIChannelPort port, Boolean* canRead)
{
    return Served([&](Stub::PortMap* ports) -> SPErr {
        const auto entry = Readable(ports, port);
        if (canRead == nullptr || !entry)
            return kSPBadParameterError;
        *canRead = entry->readable ? 1 : 0;
        return kResultNoError;
    });
}

SPErr CanWrite(PIChannelPort port, Boolean* canWrite)
{
    return Served([&](Stub::PortMap* ports) -> SPErr {
        const auto entry = Writable(ports, port);
        if (canWrite == nullptr || !entry)
            return kSPBadParameterError;
        *canWrite = entry->writable ? 1 : 0;
        return kResultNoError;
    });
}

SPErr ReadPixelsFromLevel(PIChannelPort port, int32_t level, VRect* rect, const PixelMemoryDesc* destination)
{
    return Locked([&](Stub::PortMap* ports) -> SPErr {
        const auto entry = Readable(ports, port);
        if (rect == nullptr || destination == nullptr || !entry)
            return kSPBadParameterError;
        TouchingPixels();
        return Stub::ReadPortLevel(*entry->pyramid, entry->channel, level, *rect, *destination);
    });
}

SPErr WritePixelsToBaseLevel(PIChannelPort port, VRect* rect, const PixelMemoryDesc* source)
{
    return Locked([&](Stub::PortMap* ports) -> SPErr {
        const auto entry = Writable(ports, port);
        if (rect == nullptr || source == nullptr || !entry)
            return kSPBadParameterError;
        TouchingPixels();
        HostLink* link = CurrentHostLink();
        // The run's stores keep off the tiles until the write is done (a throw gives the turn up).
        std::unique_lock<std::mutex> turn;
        if (link != nullptr) {
            turn = link->portWriteTurn();
            link->portWriting();
        }
        const SPErr written = Stub::WritePortBaseLevel(*entry->pyramid, entry->channel, *rect, *source);
        if (link != nullptr)
            link->portWrote();
        return written;
    });
}

SPErr ReadScaledPixels(PIChannelPort port, VRect* area, const PSScaling* scaling, const PixelMemoryDesc* destination)
{
    // Without the API lock, so that the plug-in's threads read side by side: the port table guards
    // itself, and the image store guards the pixels.
    return Served([&](Stub::PortMap* ports) -> SPErr {
        if (area == nullptr || scaling == nullptr || destination == nullptr)
            return kSPBadParameterError;
        const auto entry = Readable(ports, port);
        if (!entry)
            return kSPBadParameterError;
        TouchingPixels();
        return Stub::ReadPortScaled(*entry->pyramid, entry->channel, *area, *scaling, *destination);
    });
}

SPErr FindSourceForScaledRead(PIChannelPort port, const VRect* rect, const void* scaling, int32_t, int32_t* level,
    VRect* sourceRect, VRect* levelBounds)
{
    return Locked([&](Stub::PortMap* ports) -> SPErr {
        if (rect == nullptr || scaling == nullptr || level == nullptr || sourceRect == nullptr
            || levelBounds == nullptr)
            return kSPBadParameterError;
        const auto entry = Readable(ports, port);
        if (!entry || entry->pyramid->levelCount() == 0)
            return kSPBadParameterError;
        const PyramidLevel& base = entry->pyramid->level(0);
        // The plug-in's rectangle itself, never the bytes after it.
        const VRect asked = *rect;
        DataRect source = Stub::VRect_To_DataRect(asked);
        if (!source.isEmpty())
            source = source.intersected(base.bounds());
        *level = 0;
        *sourceRect = Stub::DataRect_To_VRect(source);
        *levelBounds = VRect{0, 0, base.height(), base.width()};
        return kResultNoError;
    });
}

SPErr New(PIChannelPort* port, const VRect* rect, int32_t depth)
{
    return Locked([&](Stub::PortMap* ports) -> SPErr {
        if (port == nullptr || rect == nullptr)
            return kSPBadParameterError;
        const ChannelType type = depth == 8 ? ChannelType_u8
            : depth == 16                   ? ChannelType_u16
            : depth == 32                   ? ChannelType_f32
                                            : 0;
        if (type == 0)
            return kSPBadParameterError;
        if (ports == nullptr)
            return kSPBadParameterError;
        *port = static_cast<PIChannelPort>(ports->newPyramidPort(Stub::VRect_To_DataRect(*rect), type));
        return kResultNoError;
    });
}

SPErr Dispose(PIChannelPort port)
{
    return Locked([&](Stub::PortMap* ports) -> SPErr {
        if (ports != nullptr)
            ports->erasePort(Key(port));
        return kResultNoError;
    });
}

} // namespace ChannelPortsSuite

const void* GetChannelPortsSuite()
{
    using namespace ChannelPortsSuite;
    static const ChannelPortsSuiteRecord suite = {
        CountLevels,
        GetDepth,
        GetDataBounds,
        GetWriteLimits,
        GetTileLayout,
        Failing,
        Failing,
        CanRead,
        CanWrite,
        ReadPixelsFromLevel,
        WritePixelsToBaseLevel,
        ReadScaledPixels,
        FindSourceForScaledRead,
        New,
        Dispose,
        Succeeding,
        Failing,
        Failing,
        Failing,
        Failing,
        Failing,
        Failing,
    };
    return &suite;
}

const ChannelPortProcs* GetChannelPortProcs()
{
    static const ChannelPortProcs procs
        = {1, 3, ReadPixels, ChannelPortsSuite::WritePixelsToBaseLevel, ReadPortForWritePort};
    return &procs;
}

} // namespace Vemar::AdobeIFace
