#pragma once

#include <QString>

#include <cstdint>

// What an image file's header claims, read before the long read so that a run the machine has no
// room for is refused at once rather than after the whole file: the bytes of the image store's
// tiles its pixels take as the demo holds them (whole tiles of each colour channel, and of the
// alpha the file has or its transparent colour makes, at 8 or 16 bits a sample). PNG (IHDR, and a
// tRNS chunk before the pixels), JPEG (its frame header) and binary or plain PGM and PPM give it;
// other formats, a damaged header, and a size the readers refuse for itself (SizeProblem,
// BlockProblem) give 0, and the reader says why. Only the first bytes are looked at (of a PNG the
// chunks before its pixels). Reading thread only.

namespace Vemar::Demo {

uint64_t ClaimedTileBytes(const QString& path);

} // namespace Vemar::Demo
