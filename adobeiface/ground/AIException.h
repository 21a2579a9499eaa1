#pragma once

#include <cstdint>
#include <exception>

// The plug-in host's own exceptions: AIException, a printf-formatted message of at most 511
// characters, and DummyException, the broken exchange (a protocol fault, Tessaly gone, no broker),
// which ends the run silently.

namespace Vemar::AdobeIFace {

class AIException : public std::exception
{
public:
    explicit AIException(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const char* what() const noexcept override { return message_; }

private:
    char message_[512];
};

struct DummyException
{
    int32_t value = 0;
};

} // namespace Vemar::AdobeIFace
