#pragma once

#include "adobeiface/interface/DescriptorProcs.h"
#include "adobeiface/interface/MemoryProcs.h"
#include "adobeiface/interface/PluginGeometry.h"
#include "adobeiface/interface/PropertyProcs.h"
#include "adobeiface/interface/PluginTypes.h"
#include "adobeiface/interface/SPBasicSuite.h"

#include <cstdint>

// The filter record and the records that hang off it, as declared here for this host: the fields
// stand in the published order at native width (pointers are 8 bytes in this build), so a plug-in
// compiled against this header sees exactly what the host fills.

namespace Vemar::AdobeIFace {

struct RGBColor
{
    uint16_t red;
    uint16_t green;
    uint16_t blue;
};

// Up to four 8-bit components in the document's colour model.
using FilterColor = uint8_t[4];

struct PlugInMonitor
{
    Fixed gamma;
    Fixed redX;
    Fixed redY;
    Fixed greenX;
    Fixed greenY;
    Fixed blueX;
    Fixed blueY;
    Fixed whiteX;
    Fixed whiteY;
    Fixed ambient;
};

// The 32-bit forms of the record's geometry; the host reads them whenever
// PluginUsing32BitCoordinates is not 0.
struct BigDocumentStruct
{
    int32_t PluginUsing32BitCoordinates;
    VPoint imageSize32;
    VRect filterRect32;
    VRect inRect32;
    VRect outRect32;
    VRect maskRect32;
    VPoint floatCoord32;
    VPoint wholeSize32;
};

// One channel of the document as the plug-in may read it through the channel ports.
struct ReadChannelDesc
{
    int32_t minVersion;
    int32_t maxVersion;
    ReadChannelDesc* next;
    intptr_t port; // a 32-bit port id, sign-extended
    VRect bounds;
    int32_t depth;
    VPoint tileSize;
    VPoint tileOrigin;
    Boolean target;
    Boolean shown;
    int16_t channelType;
    void* contextInfo;
    const char* name;
    intptr_t writePort;
    int32_t reserved1;
    int32_t reserved2;
    Boolean isEnabled;
    VRect limitBounds;
};

struct ReadImageDocumentDesc
{
    int32_t minVersion;
    int32_t maxVersion;
    int32_t imageMode;
    int32_t depth;
    VRect bounds;
    Fixed hResolution;
    Fixed vResolution;
    uint8_t redLUT[256];
    uint8_t greenLUT[256];
    uint8_t blueLUT[256];
    ReadChannelDesc* targetCompositeChannels;
    ReadChannelDesc* targetTransparency;
    ReadChannelDesc* targetLayerMask;
    ReadChannelDesc* mergedCompositeChannels;
    ReadChannelDesc* mergedTransparency;
    ReadChannelDesc* alphaChannels;
    ReadChannelDesc* selection;
    int32_t fixedWord42; // 42
    int32_t reserved[5];
    int32_t compositeCount; // descriptions in the composite chain
    int32_t fixedWordOne; // 1
    int32_t hasAlpha; // the document's level holds Alpha
    int32_t fixedWordZero; // 0
    int32_t reservedTail[3];
};

using AdvanceStateProc = OSErr (*)();
using TestAbortProc = Boolean (*)();
using ProgressProc = void (*)(int32_t done, int32_t total);
using HostProcType = void (*)(int16_t selector, intptr_t* data);
using ProcessEventProc = void (*)(void* event);
using DisplayPixelsProc = OSErr (*)(const void* source, const VRect* srcRect, int32_t dstRow, int32_t dstCol,
    void* platformContext);

struct FilterRecord
{
    int32_t serialNumber;
    TestAbortProc abortProc;
    ProgressProc progressProc;
    Handle parameters;
    Point imageSize;
    int16_t planes;
    Rect filterRect;
    RGBColor background;
    RGBColor foreground;
    int32_t maxSpace;
    int32_t bufferSpace;
    Rect inRect;
    int16_t inLoPlane;
    int16_t inHiPlane;
    Rect outRect;
    int16_t outLoPlane;
    int16_t outHiPlane;
    void* inData;
    int32_t inRowBytes;
    void* outData;
    int32_t outRowBytes;
    Boolean isFloating;
    Boolean haveMask;
    Boolean autoMask;
    Rect maskRect;
    void* maskData;
    int32_t maskRowBytes;
    FilterColor backColor;
    FilterColor foreColor;
    uint32_t hostSig;
    HostProcType hostProc;
    int16_t imageMode;
    Fixed imageHRes;
    Fixed imageVRes;
    Point floatCoord;
    Point wholeSize;
    PlugInMonitor monitor;
    void* platformData;
    const BufferProcs* bufferProcs;
    const ResourceProcs* resourceProcs;
    ProcessEventProc processEvent;
    DisplayPixelsProc displayPixels;
    const HandleProcs* handleProcs;
    Boolean supportsDummyChannels;
    Boolean supportsAlternateLayouts;
    int16_t wantLayout;
    int16_t filterCase;
    int16_t dummyPlaneValue;
    void* premiereHook;
    AdvanceStateProc advanceState;
    Boolean supportsAbsolute;
    Boolean wantsAbsolute;
    void* getPropertyObsolete;
    Boolean cannotUndo;
    Boolean supportsPadding;
    int16_t inputPadding;
    int16_t outputPadding;
    int16_t maskPadding;
    char samplingSupport;
    char reservedByte;
    Fixed inputRate;
    Fixed maskRate;
    void* colorServices;
    int16_t inLayerPlanes;
    int16_t inTransparencyMask;
    int16_t inLayerMasks;
    int16_t inInvertedLayerMasks;
    int16_t inNonLayerPlanes;
    int16_t outLayerPlanes;
    int16_t outTransparencyMask;
    int16_t outLayerMasks;
    int16_t outInvertedLayerMasks;
    int16_t outNonLayerPlanes;
    int16_t absLayerPlanes;
    int16_t absTransparencyMask;
    int16_t absLayerMasks;
    int16_t absInvertedLayerMasks;
    int16_t absNonLayerPlanes;
    int16_t inPreDummyPlanes;
    int16_t inPostDummyPlanes;
    int16_t outPreDummyPlanes;
    int16_t outPostDummyPlanes;
    int32_t inColumnBytes;
    int32_t inPlaneBytes;
    int32_t outColumnBytes;
    int32_t outPlaneBytes;
    const void* imageServicesProcs;
    const void* propertyProcs;
    int16_t inTileHeight;
    int16_t inTileWidth;
    Point inTileOrigin;
    int16_t absTileHeight;
    int16_t absTileWidth;
    Point absTileOrigin;
    int16_t outTileHeight;
    int16_t outTileWidth;
    Point outTileOrigin;
    int16_t maskTileHeight;
    int16_t maskTileWidth;
    Point maskTileOrigin;
    PIDescriptorParameters* descriptorParameters;
    unsigned char* errorString;
    const void* channelPortProcs;
    ReadImageDocumentDesc* documentInfo;
    SPBasicSuite* sSPBasic;
    void* plugInRef;
    int32_t depth;
    Handle iCCprofileData;
    int32_t iCCprofileSize;
    int32_t canUseICCProfiles;
    int32_t hasImageScrap;
    BigDocumentStruct* bigDocumentData;
    int32_t afterBigDocument; // 1
    char reserved[80];
};

// Edge treatments of the padding fields.
constexpr int16_t kPaddingReplicate = -1;
constexpr int16_t kPaddingNone = -2;
constexpr int16_t kPaddingErrorOnBounds = -3;

} // namespace Vemar::AdobeIFace
