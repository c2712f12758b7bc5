/*
 * Runs the FLAC art reader over the input, trapping any read over 4 bytes.
 */
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zorbits::fuzz::HeaderOnlySource source(data, size, 4);  // one block header
    zorbits::EmbeddedArt::flac(source);
    return 0;
}
