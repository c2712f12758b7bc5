// Rhythmbox's library as a source of the library database: its rhythmdb.xml and the
// playlists.xml beside it (rhythmbox_db.h reads them), found in $XDG_DATA_HOME/rhythmbox.
// The location is the rhythmdb.xml file (a folder holding one is taken too).
//
// Songs keep Rhythmbox's rating (0-5 stars, as 20 per star; none stays none), play count,
// last-played time and the time it came into the library; static playlists come with
// their songs in order, automatic ones as Rhythmbox evaluates them now, and those of a
// form its editor does not write are named in the problems with the reason.
//
// Any thread, one call at a time.
#pragma once

#include "zorbits/library/sources/rhythmbox_db.h"
#include "zorbits/library/sources/source.h"

#include <memory>
#include <optional>
#include <string>

namespace zorbits {

class RhythmboxSource final : public LibrarySource {
public:
    explicit RhythmboxSource(std::filesystem::path database);

    SourceKind kind() const override { return SourceKind::rhythmbox; }
    std::string location() const override { return files_.database.native(); }
    bool present() const override;
    std::string changeToken() const override;
    SourceCounts counts() const override;
    SourceContents read(std::stop_token stop = {}) const override;

    const rhythmbox::StoreFiles& files() const { return files_; }

    static std::optional<std::string> standardLocation(const GetEnv& getenv);
    static std::unique_ptr<LibrarySource> open(const std::string& location);
    // 0-5 stars on the 0-100 scale; 0 (unrated) as none.
    static std::optional<std::int64_t> rating(double stars);

private:
    rhythmbox::StoreFiles files_;
};

}  // namespace zorbits
