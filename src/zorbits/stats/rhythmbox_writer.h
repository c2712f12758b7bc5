// The phone's listening written into Rhythmbox.
//
// While it runs (its bus name has an owner on the session bus), through its D-Bus
// interface: every entry is read first (a song it lacks is reported, nothing is written for
// it), then play-count + plays, last-played moved only forward, rating = value / 20 are set
// entry by entry; when a set fails, those already set are put back as they were and the
// batch fails. Rhythmbox keeps its entries in memory and saves them itself.
//
// While it is closed, rhythmdb.xml is rewritten atomically (rhythmbox_db.h), refused when it
// changed since it was read, and refused while a Rhythmbox of this user runs over that
// store where the session bus does not reach (its next save would undo the write). The
// phone's cursor is kept beside the store ($XDG_DATA_HOME/Zorbits/rhythmbox-cursors.json)
// with the identity of the file the batch wrote, recorded before that file replaces the old
// one: it stands for as long as rhythmdb.xml is that file, so a crash between this write and
// the library database's never counts a play twice.
//
// Rhythmbox keeps no skip count: skips are not written. While it runs no cursor can be kept
// with the write: a crash between the D-Bus calls and the library database's transaction
// (milliseconds) would count that batch's plays twice in Rhythmbox.
//
// Used from one thread; made per batch.
#pragma once

#include "zorbits/library/sources/rhythmbox_db.h"
#include "zorbits/stats/player_writer.h"

namespace zorbits {

class RhythmboxWriter final : public PlayerWriter {
public:
    RhythmboxWriter(std::filesystem::path database, GetEnv getenv);

    std::set<std::filesystem::path> write(const std::vector<PlayerChange>& changes,
                                          std::chrono::system_clock::time_point now, const std::string& phoneId,
                                          std::optional<std::int64_t> writtenThrough) override;
    std::optional<std::int64_t> writtenThrough(const std::string& phoneId) override;

private:
    rhythmbox::StoreFiles files_;
    GetEnv getenv_;
    std::filesystem::path cursors_;
};

}  // namespace zorbits
