#include "platform/DebuggerOutput.h"

#include <cerrno>
#include <unistd.h>

namespace Vemar::Platform {

void writeDebuggerOutput(const std::string& text)
{
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace Vemar::Platform
