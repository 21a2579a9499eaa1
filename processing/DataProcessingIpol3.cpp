#include "processing/DataProcessingIpol3.h"

#include <QtGlobal>

namespace Vemar::DataStorage {

BaseDataProcessing::ptr_t CreateIpol3Processing(ChannelType d, ChannelType a, ChannelType b, ChannelType w)
{
    return MakeIpol3Processing(d, a, b, w);
}

BaseDataProcessing::ptr_t MakeIpol3Processing(ChannelType d, ChannelType a, ChannelType b, ChannelType w)
{
    BaseDataProcessing::ptr_t operation = createProcessingFor<DataProcessing_ipol3, 4>({d, a, b, w});
    if (!operation)
        qCritical("( %d, %d, %d ) unsupported parameters type\n", d, a, b);
    return operation;
}

} // namespace Vemar::DataStorage
