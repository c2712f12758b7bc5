// FlatIndex: numbers distinct keys 0, 1, 2, ... in the order they are first added, in one
// open-addressed array of numbers, for the hundred thousand keys of one planning run where
// a node-based map spends its time allocating and chasing pointers. The caller keeps the
// keys (and anything stored per key, in vectors indexed by the number) and passes each
// key's hash with a test "is number n this key". Planner-internal; not thread-safe.
#pragma once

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

    std::size_t size() const { return hashes_.size(); }

    // Asks for the slot where a key with this hash is looked for, ahead of find or add.
    void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[mix(hash) & mask()]); }

    // The number of the key with this hash for which isKey(number) holds, if any.
    template <class IsKey>
    std::optional<std::uint32_t> find(std::uint64_t hash, const IsKey& isKey) const {
        hash = mix(hash);
        for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
            const Slot& s = slots_[i];
            if (s.numberPlusOne == 0) return std::nullopt;
            if (s.tag == tagOf(hash) && isKey(s.numberPlusOne - 1)) return s.numberPlusOne - 1;
        }
    }

    // The key's number, a new one (size() before the call) when the key is new; second
    // tells whether it is.
    template <class IsKey>
    std::pair<std::uint32_t, bool> add(std::uint64_t hash, const IsKey& isKey) {
        if (2 * (size() + 1) > slots_.size()) grow();
        const std::uint64_t mixed = mix(hash);
        for (std::size_t i = mixed & mask();; i = (i + 1) & mask()) {
            Slot& s = slots_[i];
            if (s.numberPlusOne == 0) {
                const auto number = static_cast<std::uint32_t>(size());
                s = Slot{number + 1, tagOf(mixed)};
                hashes_.push_back(mixed);
                return {number, true};
            }
            if (s.tag == tagOf(mixed) && isKey(s.numberPlusOne - 1)) return {s.numberPlusOne - 1, false};
        }
    }

private:
    // The high half of the hash beside the number settles most mismatches without
    // asking the caller.
    struct Slot {
        std::uint32_t numberPlusOne = 0;  // 0: empty
        std::uint32_t tag = 0;
    };

    // Spreads hashes whose low bits repeat (std::hash of an integer is the integer).
    static std::uint64_t mix(std::uint64_t h) {
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        h ^= h >> 33;
        return h;
    }
    static std::uint32_t tagOf(std::uint64_t mixed) { return static_cast<std::uint32_t>(mixed >> 32); }
    std::size_t mask() const { return slots_.size() - 1; }

    void grow() {
        slots_.assign(slots_.size() * 2, Slot{});
        for (std::uint32_t number = 0; number < hashes_.size(); ++number) {
            std::size_t i = hashes_[number] & mask();
            while (slots_[i].numberPlusOne != 0) i = (i + 1) & mask();
            slots_[i] = Slot{number + 1, tagOf(hashes_[number])};
        }
    }

    std::vector<Slot> slots_;
    std::vector<std::uint64_t> hashes_;  // mixed, by number
};

}  // namespace zorbits
