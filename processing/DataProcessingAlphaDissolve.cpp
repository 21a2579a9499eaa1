#include "processing/DataProcessingAlphaDissolve.h"

#include <QtGlobal>

namespace Vemar::DataStorage {

BaseDataProcessing::ptr_t CreateAlphaDissolveProcessing(ChannelType d, ChannelType s, int32_t seed)
{
    BaseDataProcessing::ptr_t operation = MakeAlphaDissolveProcessing(d, s);
    if (operation && seed != 0)
        static_cast<AlphaDissolveProcessing*>(operation.get())->setSeed(seed);
    return operation;
}

BaseDataProcessing::ptr_t MakeAlphaDissolveProcessing(ChannelType d, ChannelType s)
{
    BaseDataProcessing::ptr_t operation = createProcessingFor<DataProcessing_alpha_dissolve, 2>({d, s});
    if (!operation)
        qCritical("( %d, %d ) unsupported parameters type\n", d, s);
    return operation;
}

} // namespace Vemar::DataStorage
