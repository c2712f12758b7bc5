// beets' library: one SQLite file (the `library` of its configuration, by default
// library.db beside config.yaml in $BEETSDIR or $XDG_CONFIG_HOME/beets), read-only.
// `items` gives the songs (`path` the file's bytes, `length` in seconds, `added`), and the
// flexible attributes its plugins keep in `item_attributes` give the rest, as texts:
// `rating` 0-1 (absent: unrated), `play_count`, `skip_count`, `last_played` (seconds).
// beets keeps no playlists in its library (its playlist plugins write .m3u files), so
// none are read.
//
// Any thread, one call at a time.
#pragma once

#include "zorbits/library/sources/source.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zorbits {

class BeetsSource final : public LibrarySource {
public:
    explicit BeetsSource(std::filesystem::path file) : file_(std::move(file)) {}

    SourceKind kind() const override { return SourceKind::beets; }
    std::string location() const override { return file_.native(); }
    bool present() const override;
    std::string changeToken() const override;
    SourceCounts counts() const override;
    SourceContents read(std::stop_token stop = {}) const override;

    // The library file its configuration names: the `library:` line of config.yaml (~
    // for the home folder, a relative path from the configuration's folder), else
    // library.db there.
    static std::optional<std::string> standardLocation(const GetEnv& getenv);
    static std::unique_ptr<LibrarySource> open(const std::string& location);

    // A flexible attribute's text as a number; absent for what is no number.
    static std::optional<double> number(std::string_view text);

private:
    std::filesystem::path file_;
};

}  // namespace zorbits
