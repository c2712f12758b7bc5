// Small file helpers of the artwork tests: whole-file reads and writes, and the folder of
// real audio files that make_audio.sh writes.
#pragma once

#include "byte_builder.h"
#include "support/temp_dir.h"
#include "zorbits/core/bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace zorbits::test {

inline std::filesystem::path audioDir() { return ARTWORK_AUDIO_DIR; }

inline Bytes readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A copy of one of make_audio.sh's files in dir, under another name if given.
inline std::filesystem::path copyAudio(const TempDir& dir, std::string_view from, std::string_view as = {}) {
    const auto to = dir / (as.empty() ? from : as);
    std::filesystem::copy_file(audioDir() / from, to, std::filesystem::copy_options::overwrite_existing);
    return to;
}


}  // namespace zorbits::test
