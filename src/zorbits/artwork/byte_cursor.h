// ByteCursor: reads fixed-width fields from a span of bytes front to back and fails closed.
// A read past the end sets the cursor's failed state for good and yields 0 or an empty
// span, so a parser checks ok() once after reading a header instead of after each field.
// checkedAdd: offset arithmetic on sizes taken from a file, which may be any value.
// Plain values, no shared state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zorbits {

class ByteCursor {
public:
    explicit ByteCursor(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

    bool ok() const { return ok_; }
    std::size_t remaining() const { return rest_.size(); }

    std::span<const std::uint8_t> take(std::size_t count) {
        if (!ok_ || count > rest_.size()) return fail();
        auto out = rest_.first(count);
        rest_ = rest_.subspan(count);
        return out;
    }

    // True when the next bytes are exactly `text` (they are consumed either way).
    bool tagIs(std::string_view text) {
        auto bytes = take(text.size());
        if (!ok_) return false;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (bytes[i] != static_cast<std::uint8_t>(text[i])) return false;
        return true;
    }

    std::uint64_t bigEndian(std::size_t width) {
        std::uint64_t value = 0;
        for (std::uint8_t b : take(width)) value = (value << 8) | b;
        return value;
    }

    std::uint64_t littleEndian(std::size_t width) {
        std::uint64_t value = 0;
        auto bytes = take(width);
        for (std::size_t i = bytes.size(); i > 0; --i) value = (value << 8) | bytes[i - 1];
        return value;
    }

    // Four bytes of seven significant bits each, most significant first (ID3v2 sizes).
    std::uint32_t synchsafe32() {
        std::uint32_t value = 0;
        for (std::uint8_t b : take(4)) value = (value << 7) | (b & 0x7fu);
        return value;
    }

private:
    std::span<const std::uint8_t> fail() {
        ok_ = false;
        rest_ = {};
        return {};
    }

    std::span<const std::uint8_t> rest_;
    bool ok_ = true;
};

// a + b, or nothing when the sum does not fit.
inline std::optional<std::uint64_t> checkedAdd(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

}  // namespace zorbits
