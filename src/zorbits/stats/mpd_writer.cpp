/*
 * Adds a batch of plays and ratings to MPD's sticker store and reads the phone's cursor back from
 * it. write() first reads the present stickers of each song, then builds two lists side by side:
 * the commands to send, and those that restore the old values. The first list goes out as one
 * command list with the cursor at its end; the second is used only if that fails. MPD errors leave
 * both public calls as ZorbitsError::musicApp.
 */
#include "zorbits/stats/mpd_writer.h"

#include "zorbits/core/error.h"
#include "zorbits/library/sources/mpd_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zorbits {

namespace {

[[noreturn]] void failWith(const std::string& text) { throw ZorbitsError::musicApp(text); }

// Text that does not start with a number, or one too large for 64 bits, gives 0; anything after
// the digits is ignored, so "12x" gives 12.
std::int64_t integer(const std::string& s) {
    std::int64_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// Every song holding the sticker `name`, with its value.
std::vector<std::pair<std::string, std::string>> withSticker(mpd::Connection& mpd, const std::string& name) {
    std::vector<std::pair<std::string, std::string>> out;
    mpd::Pairs pairs;
    try {
        // The empty URI makes MPD search its whole database, not one folder.
        pairs = mpd.command("sticker find song \"\" " + mpd::quote(name));
    } catch (const mpd::MpdAck& e) {
        if (e.code() == mpd::MpdAck::kNoExist) return out;
        throw;
    }
    std::string file;
    // MPD names the file before the sticker found on it, so the last file seen is the one a
    // sticker line belongs to.
    for (const auto& [key, value] : pairs) {
        if (key == "file") file = value;
        else if (key == "sticker" && value.starts_with(name + "=")) out.emplace_back(file, value.substr(name.size() + 1));
    }
    return out;
}

// A song of the batch as MPD has it, with its stickers before the batch.
struct Song {
    std::string uri;
    std::optional<std::string> playCount, rating;
    // Points into the caller's batch, which has to outlive this song.
    const StatChange* change;
};

}  // namespace

MpdWriter::MpdWriter(mpd::Address address, std::chrono::milliseconds timeout)
    : address_(std::move(address)), timeout_(timeout) {}

// The allowed characters keep spaces, quotes and '=' out of the name; '=' matters because MPD's
// answers separate name and value with it. The id "ab-1" gives "zorbits-cursor:ab-1".
std::optional<std::string> MpdWriter::cursorSticker(const std::string& phoneId) {
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    };
    if (phoneId.empty() || phoneId.size() > 128 || !std::all_of(phoneId.begin(), phoneId.end(), plain))
        return std::nullopt;
    return "zorbits-cursor:" + phoneId;
}

std::set<std::filesystem::path> MpdWriter::write(const std::vector<PlayerChange>& changes,
                                                 std::chrono::system_clock::time_point, const std::string& phoneId,
                                                 std::optional<std::int64_t> writtenThrough) {
    std::set<std::filesystem::path> missing;
    // An empty batch returns before connecting, so no cursor is stored for it either.
    if (changes.empty()) return missing;
    try {
        mpd::Connection mpd(address_, timeout_);
        const std::filesystem::path music = mpd::musicDirectory(mpd);
        std::vector<Song> songs;
        for (const PlayerChange& c : changes) {
            const std::filesystem::path relative = c.file.lexically_relative(music);
            // A file outside the music folder has no URI in MPD: for the folder /music,
            // /other/a.mp3 comes out as ../other/a.mp3. The path is empty when no relative form
            // exists at all.
            if (relative.empty() || *relative.begin() == "..") {
                missing.insert(c.file);
                continue;
            }
            Song s{relative.native(), {}, {}, &c.change};
            try {
                for (const auto& [key, value] : mpd.command("sticker list song " + mpd::quote(s.uri))) {
                    if (key != "sticker") continue;
                    // Split at the first '=' only, so a value may hold further ones: "playCount=7"
                    // gives the name playCount and the value 7.
                    const auto eq = value.find('=');
                    if (value.substr(0, eq) == "playCount") s.playCount = value.substr(eq + 1);
                    if (value.substr(0, eq) == "rating") s.rating = value.substr(eq + 1);
                }
            } catch (const mpd::MpdAck& e) {
                if (e.code() != mpd::MpdAck::kNoExist) throw;
                missing.insert(c.file);  // MPD has no such song
                continue;
            }
            songs.push_back(std::move(s));
        }
        // The cursor sticker needs a song to sit on, so with none left neither plays nor cursor
        // are written here.
        if (songs.empty()) return missing;

        std::vector<std::string> sets, undo;
        for (const Song& s : songs) {
            const std::string uri = mpd::quote(s.uri);
            if (s.change->plays > 0) {
                // A missing, unreadable or negative count starts from 0. With "7" stored and 3 new
                // plays the list sets "10", while the undo puts back the stored text "7" exactly
                // as it was read.
                const std::int64_t before = s.playCount ? std::max<std::int64_t>(integer(*s.playCount), 0) : 0;
                sets.push_back(fmt::format("sticker set song {} playCount \"{}\"", uri, before + s.change->plays));
                undo.push_back(s.playCount ? fmt::format("sticker set song {} playCount {}", uri, mpd::quote(*s.playCount))
                                           : fmt::format("sticker delete song {} playCount", uri));
            }
            if (s.change->rating) {
                // Halves round up: 85 becomes 8.5 and then 9. A value of 4 becomes 0.4 and then 0,
                // which removes the rating just as 0 does.
                const std::int64_t r =
                    std::lround(static_cast<double>(std::clamp<std::int64_t>(*s.change->rating, 0, 100)) / 10.0);
                if (r > 0) sets.push_back(fmt::format("sticker set song {} rating \"{}\"", uri, r));
                else if (s.rating) sets.push_back(fmt::format("sticker delete song {} rating", uri));
                else continue;  // unrated stays unrated
                // Reached only when a rating command was queued above, so each one has its
                // counterpart in the undo list.
                undo.push_back(s.rating ? fmt::format("sticker set song {} rating {}", uri, mpd::quote(*s.rating))
                                        : fmt::format("sticker delete song {} rating", uri));
            }
        }
        // The phone's cursor last: MPD carries out a list it has whole, in order.
        if (const auto name = cursorSticker(phoneId); name && writtenThrough) {
            // The phone's old cursors are deleted before the new one is set; the other way round,
            // a cursor already on the batch's first song would be deleted right after being
            // written.
            for (const auto& [file, value] : withSticker(mpd, *name))
                sets.push_back(fmt::format("sticker delete song {} {}", mpd::quote(file), mpd::quote(*name)));
            sets.push_back(fmt::format("sticker set song {} {} \"{}\"", mpd::quote(songs.front().uri), mpd::quote(*name),
                                       *writtenThrough));
        }
        try {
            mpd.commandList(sets);
        } catch (const mpd::MpdError&) {
            // MPD stops at the command it refused: every sticker is put back as it was,
            // which undoes those before it (the rest are so already).
            try {
                // The failed connection may be unusable, so the undo opens its own. Its commands
                // go one at a time, because in a command list the first refusal would keep the
                // rest from running.
                mpd::Connection again(address_, timeout_);
                for (const auto& u : undo) {
                    try {
                        again.command(u);
                    } catch (const mpd::MpdAck&) {
                        // a sticker that was never set
                    }
                }
            } catch (const mpd::MpdError&) {
            }
            // The first error is the one reported, whether or not the undo got through.
            throw;
        }
    } catch (const mpd::MpdError& e) {
        failWith(e.what());
    }
    return missing;
}

std::optional<std::int64_t> MpdWriter::writtenThrough(const std::string& phoneId) {
    const auto name = cursorSticker(phoneId);
    if (!name) return std::nullopt;
    try {
        mpd::Connection mpd(address_, timeout_);
        std::optional<std::int64_t> best;
        // Should several songs carry the phone's cursor, the highest counts; with none the result
        // stays empty rather than 0.
        for (const auto& [file, value] : withSticker(mpd, *name)) best = std::max(best.value_or(0), integer(value));
        return best;
    } catch (const mpd::MpdError& e) {
        failWith(e.what());
    }
}

}  // namespace zorbits
