/*
 * Gives a colour model's channel count, alpha left out, and its display name; RGB is the fallback.
 */
#include "tools/demo/image/DemoImage.h"

namespace Vemar::Demo {

int32_t ChannelsOf(ColourModel model)
{
    return model == ColourModel::Gray ? 1 : model == ColourModel::CMYK ? 4 : 3;
}

const char* NameOf(ColourModel model)
{
    return model == ColourModel::Gray ? "gray" : model == ColourModel::CMYK ? "CMYK" : "RGB";
}

} // namespace Vemar::Demo
