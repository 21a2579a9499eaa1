#pragma once

#include <stdexcept>

namespace Vemar::Glimmet {

// Every failure while reading a document leaves the reader as a std::runtime_error carrying one of
// these fixed texts (or zlib's own message); the COM layer turns any of them into E_FAIL, so the
// texts are for tests and debugging only and must stay exactly as they are.
//
// Which text a check uses:
//   ReadErrorText      the stream itself failed (read or seek refused), or a tile is missing or short
//   DamagedFileText    the structure does not fit: lengths, offsets, counts or types out of range
//   CrcErrorText       a chunk directory does not match its stored CRC-32
//   SignatureErrorText the first eight bytes are not the document signature
//   ReadBeyondText     the data ends (stream or enclosing section) before a value is complete
inline constexpr const char* ReadErrorText = "Read error!";
inline constexpr const char* DamagedFileText = "Damaged file!";
inline constexpr const char* CrcErrorText = "CRC error!";
inline constexpr const char* SignatureErrorText = "Signature error!";
inline constexpr const char* ReadBeyondText = "Read beyond of file!";

[[noreturn]] inline void throwReadError()
{
    throw std::runtime_error(ReadErrorText);
}
[[noreturn]] inline void throwDamagedFile()
{
    throw std::runtime_error(DamagedFileText);
}
[[noreturn]] inline void throwCrcError()
{
    throw std::runtime_error(CrcErrorText);
}
[[noreturn]] inline void throwSignatureError()
{
    throw std::runtime_error(SignatureErrorText);
}
[[noreturn]] inline void throwReadBeyond()
{
    throw std::runtime_error(ReadBeyondText);
}

} // namespace Vemar::Glimmet
