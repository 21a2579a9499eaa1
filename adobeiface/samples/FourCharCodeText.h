#pragma once

#include <cstdint>

namespace Vemar::AdobeIFace {

// A four-character code as text: its four bytes in reading order (most significant first) and a
// terminating zero, in a 5-byte buffer of the calling thread that the next call overwrites. A
// zero byte inside the code ends the text there.
const char* FourCharCodeText(uint32_t code);

} // namespace Vemar::AdobeIFace
