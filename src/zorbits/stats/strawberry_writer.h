// The phone's listening written into Strawberry's or Clementine's library: only while the
// program is closed (it keeps its store open while it runs, and would overwrite or be
// confused by a change it did not make), in one SQLite transaction with the phone's cursor
// in a table of Zorbits' own in the same file (`zorbits_stats_cursors`), so the same play
// is never counted twice, even after a crash.
//
// Per song (found by its file): `playcount` and `skipcount` grow by the batch's plays and
// skips, `lastplayed` moves to the latest play when that is later, `rating` becomes the
// phone's rating / 100, or -1 (unrated) for a rating of 0. The player keeps no skip date.
//
// Used from one thread; made per batch.
#pragma once

#include "zorbits/stats/player_writer.h"

namespace zorbits {

class StrawberryWriter final : public PlayerWriter {
public:
    StrawberryWriter(SourceKind kind, std::filesystem::path store, GetEnv getenv);

    std::set<std::filesystem::path> write(const std::vector<PlayerChange>& changes,
                                          std::chrono::system_clock::time_point now, const std::string& phoneId,
                                          std::optional<std::int64_t> writtenThrough) override;
    std::optional<std::int64_t> writtenThrough(const std::string& phoneId) override;

    // The bus name the running program owns: org.mpris.MediaPlayer2.strawberry, ...clementine.
    static std::string busName(SourceKind kind);

private:
    SourceKind kind_;
    std::filesystem::path store_;
    GetEnv getenv_;
};

}  // namespace zorbits
