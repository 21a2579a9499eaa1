#pragma once

#include "platform/SystemMemory.h"

#include <cstdint>
#include <string>

// The memory a decoder the demo calls sets aside whole before it hands over the image: libjpeg's
// coefficients of a JPEG of several scans, Qt's image of a GIF's whole screen. Unlike the rows the
// demo's own readers store as they arrive, that memory follows the size the file claims, so it is
// weighed first: it may be no more than a fixed ceiling, and no more than the process may still
// take (the system's free memory, or the memory limit of the process's control group, which in a
// container is what counts) less what the image store may yet take for the image's tiles and a
// part for the rest of the read (its bands, the libraries' buffers). What a decoder is let take is
// counted, so that memory made ahead of the read for later (MemoryAhead) gives way to it. Reading
// thread only, but for the count.

namespace Vemar::Demo {

// The most a decoder may set aside, whatever the machine has free.
constexpr uint64_t kDecoderMemoryCeiling = uint64_t(512) << 20;

// Empty when bytes are within both bounds; else the refusal, "<kImageDoesNotFit>: <what>: 763 MiB
// ..., more than the 512 MiB the demo lets a decoder take" (or what the process may still take,
// or map under an address-space limit, and what sets that).
std::string DecoderMemoryProblem(uint64_t bytes, const std::string& what);

// The refusal for memory that ran out where no bound was weighed first (a failed allocation):
// kImageDoesNotFit, with the bytes that were needed when known (0: not known), and under an
// address-space limit (prlimit --as) that limit and what the process has mapped, and where the need
// is not known, the size of the image store's mappings.
std::string OutOfMemory(uint64_t needed = 0);

// "address-space limit (RLIMIT_AS), 1024 MiB, of which 1000 MiB is mapped"
std::string AddressSpaceText(const Platform::AddressSpaceRoom& space);

// The bytes DecoderMemoryProblem has let decoders set aside in this process, all told. Any thread.
uint64_t DecoderBytesGranted();

// Bytes in whole MiB, rounded: "763 MiB".
std::string MiB(uint64_t bytes);

} // namespace Vemar::Demo
