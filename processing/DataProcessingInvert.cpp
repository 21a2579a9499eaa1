#include "processing/DataProcessingInvert.h"

#include <QtGlobal>

namespace Vemar::DataStorage {

BaseDataProcessing::ptr_t CreateInvertProcessing(ChannelType d, ChannelType s)
{
    return MakeInvertProcessing(d, s);
}

BaseDataProcessing::ptr_t MakeInvertProcessing(ChannelType d, ChannelType s)
{
    BaseDataProcessing::ptr_t operation = createProcessingFor<DataProcessing_invert, 2>({d, s});
    if (!operation)
        qCritical("( %d, %d ) unsupported parameters type\n", d, s);
    return operation;
}

} // namespace Vemar::DataStorage
