// ByteBuilder: appends big- and little-endian fields, ID3 synchsafe sizes, text and raw
// bytes, for hand-made file structures in the artwork tests and benchmark.
#pragma once

#include "zorbits/core/bytes.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace zorbits::test {

// Collects bytes in one growing buffer. The appending calls return the builder itself, so a
// structure is written as a chain in file order. What bytes() and the conversion hand out refers
// to that buffer, so the builder must outlive it.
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
    // The width is in bytes, at most 8: be(0x0102, 4) appends 00 00 01 02. Higher bits that don't
    // fit are dropped.
    ByteBuilder& be(std::uint64_t value, int width) {
        for (int i = width - 1; i >= 0; --i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    ByteBuilder& le(std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    // Seven bits go in each of four bytes, so 257 becomes 00 00 02 01; values must stay below
    // 2^28.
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
