// The phone's listening written into beets' library: the flexible attributes its plugins
// keep (`play_count`, `skip_count`, `last_played`, `rating` 0-1; no rating: the attribute
// removed), in one SQLite transaction with a busy timeout, so a `beet` command at work is
// waited for rather than overwritten, with the phone's cursor in a table of Zorbits' own in
// the same file (`zorbits_stats_cursors`). beets is a command, not a program that stays
// open, so nothing else is waited for. Its audio files are never touched (no tags written).
//
// Used from one thread; made per batch.
#pragma once

#include "zorbits/stats/player_writer.h"

namespace zorbits {

class BeetsWriter final : public PlayerWriter {
public:
    explicit BeetsWriter(std::filesystem::path store) : store_(std::move(store)) {}

    std::set<std::filesystem::path> write(const std::vector<PlayerChange>& changes,
                                          std::chrono::system_clock::time_point now, const std::string& phoneId,
                                          std::optional<std::int64_t> writtenThrough) override;
    std::optional<std::int64_t> writtenThrough(const std::string& phoneId) override;

private:
    std::filesystem::path store_;
};

}  // namespace zorbits
