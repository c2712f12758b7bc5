/*
 * Runs the MP4 art reader over the input, trapping reads over 16 bytes.
 */
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zorbits::fuzz::HeaderOnlySource source(data, size, 16);  // one atom header
    zorbits::EmbeddedArt::mp4(source);
    return 0;
}
