#include "adobeiface/ground/AIException.h"

#include <cstdarg>
#include <cstdio>

namespace Vemar::AdobeIFace {

AIException::AIException(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message_, sizeof message_, format, arguments);
    va_end(arguments);
    message_[sizeof message_ - 1] = '\0';
}

} // namespace Vemar::AdobeIFace
