#pragma once

#include <cstddef>

// Private memory taken from the system in whole pages, for stores that manage large regions
// themselves: one mapping serves many buffers, so filling new buffers from several threads at
// once does not queue on the process's mapping lock, as one mapping per buffer would.

namespace Vemar::Platform {

// A region of bytes (a multiple of the page size) of zero-filled, readable and writable memory;
// null when the system refuses.
void* mapPages(std::size_t bytes);
// Gives a region from mapPages back whole.
void unmapPages(void* region, std::size_t bytes);
// Returns the memory behind whole pages of a region to the system; the range stays usable and
// reads as zeros again.
void discardPages(void* start, std::size_t bytes);

} // namespace Vemar::Platform
