#include "adobeiface/samples/FourCharCodeText.h"

namespace Vemar::AdobeIFace {

const char* FourCharCodeText(uint32_t code)
{
    // One buffer a thread, so that a log line on one thread cannot change another's text.
    thread_local char text[5];
    text[0] = static_cast<char>(code >> 24);
    text[1] = static_cast<char>(code >> 16);
    text[2] = static_cast<char>(code >> 8);
    text[3] = static_cast<char>(code);
    text[4] = '\0';
    return text;
}

} // namespace Vemar::AdobeIFace
