// FlatIndex: numbers distinct keys 0, 1, 2, ... in the order they are first added, in one
// open-addressed array, for the hundred thousand keys of one planning run where a
// node-based map spends its time allocating and chasing pointers. The caller keeps the
// keys (and anything stored per key, in vectors indexed by the number) and passes each
// key's hash with a test "is number n this key". Planner-internal; not thread-safe.
#pragma once

#include "zorbits/planner/prefetch.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace zorbits {

class FlatIndex {
public:
    explicit FlatIndex(std::size_t expected = 0) {
        std::size_t capacity = 16;
        while (capacity < 2 * expected) capacity *= 2;
        slots_.assign(capacity, Slot{});
    }

    std::size_t size() const { return size_; }

    // Asks for the slot where a key with this hash is looked for, ahead of find or add.
    void prefetch(std::uint64_t hash) const { prefetch::at(&slots_[mix(hash) & mask()]); }

    // The number of the key with this hash for which isKey(number) holds, if any. An
    // exact hash is the key itself (two keys with equal exact hashes are equal): isKey is
    // then not asked, and exact and other hashes never match each other.
    template <class IsKey>
    std::optional<std::uint32_t> find(std::uint64_t hash, bool exact, const IsKey& isKey) const {
        const std::uint64_t mixed = mix(hash);
        for (std::size_t i = mixed & mask();; i = (i + 1) & mask()) {
            const Slot& s = slots_[i];
            if (s.numberPlusOne == 0) return std::nullopt;
            if (s.mixed == mixed && s.exact == exact && (exact || isKey(s.numberPlusOne - 1))) return s.numberPlusOne - 1;
        }
    }

    // Like find, but a key not yet numbered gets the next number (size() before the
    // call); second tells whether it did.
    template <class IsKey>
    std::pair<std::uint32_t, bool> add(std::uint64_t hash, bool exact, const IsKey& isKey) {
        if (2 * (size_ + 1) > slots_.size()) grow();
        const std::uint64_t mixed = mix(hash);
        for (std::size_t i = mixed & mask();; i = (i + 1) & mask()) {
            Slot& s = slots_[i];
            if (s.numberPlusOne == 0) {
                const auto number = static_cast<std::uint32_t>(size_++);
                s = Slot{mixed, number + 1, exact};
                return {number, true};
            }
            if (s.mixed == mixed && s.exact == exact && (exact || isKey(s.numberPlusOne - 1)))
                return {s.numberPlusOne - 1, false};
        }
    }

private:
    struct Slot {
        std::uint64_t mixed = 0;          // the mixed hash, which settles most mismatches
        std::uint32_t numberPlusOne = 0;  // 0: empty
        bool exact = false;
    };

    // A bijection that spreads hashes whose low bits repeat (an exact hash is often a
    // plain number), so that equal mixed hashes mean equal hashes.
    static std::uint64_t mix(std::uint64_t h) {
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        h ^= h >> 33;
        return h;
    }
    std::size_t mask() const { return slots_.size() - 1; }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& s : old) {
            if (s.numberPlusOne == 0) continue;
            std::size_t i = s.mixed & mask();
            while (slots_[i].numberPlusOne != 0) i = (i + 1) & mask();
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace zorbits
