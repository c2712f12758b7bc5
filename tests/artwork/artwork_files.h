// Small file helpers of the artwork tests: whole-file reads and writes, the folder of real audio files that make_audio.sh writes, and a byte
// builder for hand-made structures.
#pragma once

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

// Appends big- and little-endian fields, text and raw bytes.
class ByteBuilder {
public:
    ByteBuilder& text(std::string_view s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    ByteBuilder& raw(std::span<const std::uint8_t> b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    ByteBuilder& zeros(std::size_t n) {
        bytes_.insert(bytes_.end(), n, 0);
        return *this;
    }
    ByteBuilder& be(std::uint64_t value, int width) {
        for (int i = width - 1; i >= 0; --i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    ByteBuilder& le(std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    ByteBuilder& synchsafe(std::uint32_t value) {
        for (int i = 3; i >= 0; --i) bytes_.push_back(static_cast<std::uint8_t>((value >> (7 * i)) & 0x7f));
        return *this;
    }
    std::size_t size() const { return bytes_.size(); }
    const Bytes& bytes() const { return bytes_; }
    operator const Bytes&() const { return bytes_; }  // NOLINT(google-explicit-constructor)

private:
    Bytes bytes_;
};

}  // namespace zorbits::test
