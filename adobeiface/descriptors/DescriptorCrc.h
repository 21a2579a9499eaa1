#pragma once

#include <cstddef>
#include <cstdint>

// The checksum of the descriptor serial form: CRC-16/ARC (polynomial 0x8005 bit-reflected,
// initial value 0, reflected output, no final XOR).

namespace Vemar::AdobeIFace {

uint16_t DescriptorCrc(const void* data, std::size_t size);

} // namespace Vemar::AdobeIFace
