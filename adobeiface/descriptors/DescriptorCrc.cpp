#include "adobeiface/descriptors/DescriptorCrc.h"

#include <boost/crc.hpp>

namespace Vemar::AdobeIFace {

uint16_t DescriptorCrc(const void* data, std::size_t size)
{
    boost::crc_16_type crc;
    crc.process_bytes(data, size);
    return static_cast<uint16_t>(crc.checksum());
}

} // namespace Vemar::AdobeIFace
