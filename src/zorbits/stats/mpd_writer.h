// The phone's listening written into MPD: the stickers "playCount" (+ plays) and "rating"
// (value / 10, 0-10; a rating of 0 removes it), as MPD's clients name them. MPD keeps no
// time of last play and no skip count.
//
// The songs are checked first (one MPD lacks is reported, nothing is written for it); then
// every set goes in one command list, which MPD carries out whole once it has it, even if
// this process dies meanwhile. The list ends with the phone's cursor, a sticker
// "zorbits-cursor:<phone>" on the batch's first song (the older ones of that phone go in the
// same list), so a batch MPD took is never counted twice. MPD stops a list at a command it
// refuses: the stickers already set are then put back and the batch fails. Only MPD dying in
// the middle of a list (its sticker file is written per command) leaves part of a batch.
//
// Used from one thread; made per batch.
#pragma once

#include "zorbits/library/sources/mpd_client.h"
#include "zorbits/stats/player_writer.h"

namespace zorbits {

class MpdWriter final : public PlayerWriter {
public:
    MpdWriter(mpd::Address address, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::set<std::filesystem::path> write(const std::vector<PlayerChange>& changes,
                                          std::chrono::system_clock::time_point now, const std::string& phoneId,
                                          std::optional<std::int64_t> writtenThrough) override;
    std::optional<std::int64_t> writtenThrough(const std::string& phoneId) override;

    // The cursor sticker's name; nothing for a phone id that is not a plain token.
    static std::optional<std::string> cursorSticker(const std::string& phoneId);

private:
    mpd::Address address_;
    std::chrono::milliseconds timeout_;
};

}  // namespace zorbits
