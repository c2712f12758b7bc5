#include "reader_fuzz.h"

// Both byte orders over the same input: RIFF (WAV) and IFF (AIFF).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Chunk headers are 8 bytes; an "id3 " chunk's body is scanned in 64 KiB blocks.
    zorbits::fuzz::HeaderOnlySource source(data, size, 64 * 1024);
    zorbits::EmbeddedArt::chunks(source, zorbits::EmbeddedArt::ChunkSizes::littleEndian);
    zorbits::EmbeddedArt::chunks(source, zorbits::EmbeddedArt::ChunkSizes::bigEndian);
    return 0;
}
