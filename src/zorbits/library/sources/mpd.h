// MPD's library as a source of the library database, over its protocol (mpd_store.h):
// its songs, stored playlists and the rating (0-10, as 10 per step; none stays none) and
// playCount stickers its clients keep. The location is MPD's address as the user gives it
// (a socket path, host or host:port); empty, MPD is looked for where its clients look.
//
// Its change token is MPD's database update time, and, for an MPD whose config file this
// computer reads, the sticker file's size and time (stickers change without a database
// update). Any thread, one call at a time; every call has its own connection and time-out.
#pragma once

#include "zorbits/library/sources/mpd_client.h"
#include "zorbits/library/sources/source.h"

#include <memory>
#include <optional>
#include <string>

namespace zorbits {

class MpdSource final : public LibrarySource {
public:
    explicit MpdSource(std::string location, GetEnv getenv = environment::process());

    SourceKind kind() const override { return SourceKind::mpd; }
    std::string location() const override { return location_; }
    bool present() const override;
    std::string changeToken() const override;
    SourceCounts counts() const override;
    SourceContents read(std::stop_token stop = {}) const override;

    mpd::Address address() const;

    static std::optional<std::string> standardLocation(const GetEnv& getenv);
    static std::unique_ptr<LibrarySource> open(const std::string& location);
    // A rating sticker (0-10) on the 0-100 scale; 0 or none as none.
    static std::optional<std::int64_t> rating(std::optional<std::int64_t> stored);

private:
    std::string location_;
    GetEnv getenv_;
};

}  // namespace zorbits
