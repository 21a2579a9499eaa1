#include "adobeiface/colorservices/ColorConversion.h"

#include "adobeiface/samples/HostSamples.h"
#include "colorbridge/CreateProcessing.h"
#include "colorbridge/ProfileManager.h"
#include "datastorage/vocabulary/ChannelSet.h"
#include "datastorage/vocabulary/PixelFormat.h"

#include <climits>
#include <cstring>
#include <vector>

namespace Vemar::AdobeIFace {

using namespace DataStorage;

namespace {

// The own samples of a model's CMYK buffer are stored inverted toward the colour engine.
void InvertOwn(std::vector<uint8_t>& samples, ChannelType type, int64_t count)
{
    Stub::InvertSamples(samples.data(), type, int32_t(count));
}

} // namespace

int32_t ColorSpaceComponents(int32_t space)
{
    return Stub::ColorSpace_To_ComponentCount(space);
}

bool ConvertColorSpace(
    const void* src, uint32_t srcLength, void* dst, uint32_t dstLength, const ColorConversionRequest& request)
{
    if (src == nullptr || dst == nullptr || request.count < 0)
        return false;
    const ChannelType sourceType = Stub::SampleBytes_To_ChannelType(request.sourceSampleSize);
    const ChannelType targetType = Stub::SampleBytes_To_ChannelType(request.targetSampleSize);
    if (sourceType == 0 || targetType == 0)
        return false;
    const int64_t sourceSamples = int64_t(ColorSpaceComponents(request.sourceSpace)) * request.count;
    const int64_t targetSamples = int64_t(ColorSpaceComponents(request.targetSpace)) * request.count;
    const int64_t sourceBytes = sourceSamples * request.sourceSampleSize;
    const int64_t targetBytes = targetSamples * request.targetSampleSize;
    if (sourceBytes > int64_t(srcLength) || targetBytes > int64_t(dstLength))
        return false;
    if (sourceSamples > INT32_MAX || targetSamples > INT32_MAX)
        return false;
    if (request.sourceSpace == request.targetSpace && request.sourceSampleSize == request.targetSampleSize) {
        if (src != dst && sourceBytes > 0)
            std::memmove(dst, src, size_t(sourceBytes));
        return true;
    }
    const ColorModel sourceModel = Stub::ColorSpace_To_ColorModel(request.sourceSpace);
    const ColorModel targetModel = Stub::ColorSpace_To_ColorModel(request.targetSpace);
    if (sourceModel == ColorModel_None || targetModel == ColorModel_None)
        return false;
    if (request.count == 0)
        return true;

    // The plug-in's samples to the image store's.
    std::vector<uint8_t> staged(size_t(sourceSamples) * size_t(channelTypeElementSize(sourceType)));
    if (!Stub::ConvertFromHostSamples(staged.data(), src, sourceType, sourceType, int32_t(sourceSamples)))
        return false;

    if (sourceModel == targetModel) {
        // The bridge has nothing to do within one model: only the sample size changes.
        return Stub::ConvertToHostSamples(dst, staged.data(), targetType, sourceType, int32_t(sourceSamples));
    }
    if (sourceModel == ColorModel_CMYK)
        InvertOwn(staged, sourceType, sourceSamples);
    const PixelFormat sourceFormat(ChannelSetForModel(sourceModel, false), sourceType);
    const PixelFormat targetFormat(ChannelSetForModel(targetModel, false), targetType);
    cManagerCMM_Profile* profiles = cManagerCMM_Profile::Instance();
    if (profiles == nullptr)
        return false;
    const CMM::cProcessing::ptr_t processing = CreateProcessing(sourceFormat, profiles->DefaultProfile(sourceModel),
        targetFormat, profiles->DefaultProfile(targetModel), -1, -1, -1);
    if (!processing)
        return false;
    std::vector<uint8_t> converted(size_t(targetSamples) * size_t(channelTypeElementSize(targetType)));
    processing->Process(staged.data(), converted.data(), request.count);
    if (targetModel == ColorModel_CMYK)
        InvertOwn(converted, targetType, targetSamples);
    return Stub::ConvertToHostSamples(dst, converted.data(), targetType, targetType, int32_t(targetSamples));
}

} // namespace Vemar::AdobeIFace
