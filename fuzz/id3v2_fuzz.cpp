/*
 * Runs the ID3v2 art reader over the input, trapping reads over 10 bytes.
 */
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zorbits::fuzz::HeaderOnlySource source(data, size, 10);  // one frame header
    zorbits::EmbeddedArt::id3v2(source);
    return 0;
}
