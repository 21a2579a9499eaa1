#pragma once

#include <exception>

// The plug-in host's own exception: a printf-formatted message of at most 511 characters.

namespace Vemar::AdobeIFace {

class AIException : public std::exception
{
public:
    explicit AIException(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const char* what() const noexcept override { return message_; }

private:
    char message_[512];
};

} // namespace Vemar::AdobeIFace
