#pragma once

#include <cstdint>
#include <optional>

// What the system says of its memory, for a program that is to refuse work its memory cannot hold
// rather than be killed for it.

namespace Vemar::Platform {

// The memory the system could give for new work without swapping (the kernel's estimate,
// MemAvailable), in bytes; nothing when it cannot be read.
std::optional<int64_t> availableMemoryBytes();

} // namespace Vemar::Platform
