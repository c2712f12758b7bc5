// Shared by the EmbeddedArt fuzz targets: the input as a source that traps when a reader
// asks for more bytes at once than its structure's header, so a reader that starts to read
// bodies is caught as surely as one that reads out of bounds.
#pragma once

#include "zorbits/artwork/embedded_art.h"

#include <cstddef>
#include <cstdint>

namespace zorbits::fuzz {

class HeaderOnlySource final : public ByteSource {
public:
    HeaderOnlySource(const std::uint8_t* data, std::size_t size, std::size_t largestRead)
        : memory_(std::span(data, size)), largestRead_(largestRead) {}

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (out.size() > largestRead_) __builtin_trap();
        const std::size_t n = memory_.readAt(offset, out);
        if (n > out.size()) __builtin_trap();
        return n;
    }
    std::uint64_t size() const override { return memory_.size(); }

private:
    MemorySource memory_;
    std::size_t largestRead_;
};

}  // namespace zorbits::fuzz
