#include "colortransfers/ProcessingLayout.h"

#include "cmm/ColorFormat.h"
#include "colorbridge/ColorFormatBridge.h"

namespace Vemar::DataStorage {

namespace {

ProcessingSide sideOf(CMM::cColorFormat word)
{
    namespace F = CMM::ColorFormat;
    ProcessingSide side;
    // The bridge speaks for the words it refuses (a flavoured word logs its message).
    side.format = PixelFormatFromColorFormat(word);
    const int bytes = F::Bytes(word);
    if ((bytes != 0 && bytes != 1 && bytes != 2) || F::Planar(word) || F::Flavor(word))
        return side;
    side.pixelSize = F::PixelSize(word);
    if (side.format.count() == 0)
        return side;
    const ChannelType type = side.format.commonType();
    side.usable = side.pixelSize > 0 && side.format.pixelSize() == side.pixelSize
        && (type == ChannelType_u8 || type == ChannelType_u16 || type == ChannelType_f32);
    return side;
}

} // namespace

ProcessingLayout LayoutOf(const CMM::cProcessing* processing)
{
    ProcessingLayout layout;
    const CMM::cXForm* transform = processing != nullptr ? processing->Transform() : nullptr;
    if (transform == nullptr || !transform->IsValid())
        return layout;
    layout.in = sideOf(transform->InputFormat());
    layout.out = sideOf(transform->OutputFormat());
    return layout;
}

} // namespace Vemar::DataStorage
