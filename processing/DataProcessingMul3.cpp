/*
 * Turns four runtime element types into a multiplication object; both factories end in the same
 * table lookup.
 */
#include "processing/DataProcessingMul3.h"

#include <QtGlobal>

namespace Vemar::DataStorage {

BaseDataProcessing::ptr_t CreateMul3Processing(ChannelType d, ChannelType a, ChannelType b, ChannelType c)
{
    return MakeMul3Processing(d, a, b, c);
}

BaseDataProcessing::ptr_t MakeMul3Processing(ChannelType d, ChannelType a, ChannelType b, ChannelType c)
{
    // The destination type is the most significant base-3 digit: f32 from three u8 sources picks
    // member 2 * 27 = 54 of 81.
    BaseDataProcessing::ptr_t operation = createProcessingFor<DataProcessing_mul3, 4>({d, a, b, c});
    if (!operation)
        qCritical("( %d, %d, %d ) unsupported parameters type\n", d, a, b);
    return operation;
}

} // namespace Vemar::DataStorage
