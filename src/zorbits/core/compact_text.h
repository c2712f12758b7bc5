// CompactText: an immutable-looking text of 16 bytes for records kept by the hundred
// thousand (a library snapshot's songs), where most such texts are empty or short. Up to
// 11 bytes live inside the object; longer texts in one heap block of exactly their size.
// std::string takes 32 bytes for any text, so a record with many mostly empty texts costs
// half as much. A value: copies are deep, any thread may read a shared one.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace zorbits {

class CompactText {
public:
    CompactText() noexcept { small_[0] = '\0'; }
    CompactText(std::string_view text) { assign(text); }
    CompactText(const std::string& text) : CompactText(std::string_view(text)) {}
    CompactText(const char* text) : CompactText(std::string_view(text)) {}
    CompactText(const CompactText& other) : CompactText(other.view()) {}
    CompactText(CompactText&& other) noexcept : size_(other.size_) {
        std::memcpy(small_, other.small_, sizeof small_);
        other.size_ = 0;
        other.small_[0] = '\0';
    }
    ~CompactText() { release(); }

    CompactText& operator=(const CompactText& other) {
        if (this != &other) *this = other.view();
        return *this;
    }
    CompactText& operator=(CompactText&& other) noexcept {
        if (this != &other) {
            release();
            size_ = other.size_;
            std::memcpy(small_, other.small_, sizeof small_);
            other.size_ = 0;
            other.small_[0] = '\0';
        }
        return *this;
    }
    CompactText& operator=(std::string_view text) {
        // The text may be this object's own: it is copied before the old one goes.
        CompactText copy(text);
        return *this = std::move(copy);
    }
    CompactText& operator=(const std::string& text) { return *this = std::string_view(text); }
    CompactText& operator=(const char* text) { return *this = std::string_view(text); }

    std::string_view view() const noexcept { return {data(), size_}; }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return str(); }

    const char* data() const noexcept { return isSmall() ? small_ : heap(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    friend bool operator==(const CompactText& a, const CompactText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const CompactText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const CompactText& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const CompactText& a, const char* b) noexcept { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const CompactText& text) { return out << text.view(); }

private:
    static constexpr std::size_t kSmall = 11;  // bytes inside, with room for a closing NUL

    bool isSmall() const noexcept { return size_ <= kSmall; }
    char* heap() const noexcept {
        char* p;
        std::memcpy(&p, small_ + 4, sizeof p);
        return p;
    }
    void assign(std::string_view text) {
        size_ = static_cast<std::uint32_t>(text.size());
        if (isSmall()) {
            if (!text.empty()) std::memcpy(small_, text.data(), text.size());
            small_[text.size()] = '\0';
            return;
        }
        char* p = new char[text.size() + 1];
        std::memcpy(p, text.data(), text.size());
        p[text.size()] = '\0';
        std::memset(small_, 0, 4);
        std::memcpy(small_ + 4, &p, sizeof p);
    }
    void release() noexcept {
        if (!isSmall()) delete[] heap();
    }

    // Inside: the text and its NUL in small_; outside: the block's address in small_[4..12).
    std::uint32_t size_ = 0;
    alignas(4) char small_[12];
};

static_assert(sizeof(CompactText) == 16);

}  // namespace zorbits
