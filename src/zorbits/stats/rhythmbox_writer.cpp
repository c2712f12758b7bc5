/*
 * Adds a batch of plays and ratings to Rhythmbox by one of two routes, chosen anew at each write.
 * writeThroughBus is tried first: an empty optional means nothing was set and sends write on to
 * the file, while a set of missing files, even an empty one, ends the call. The file route matches
 * changes to songs by path and hands rewrite the new values with the stamp taken at reading. Both
 * routes get their values from updated. The file route also records a cursor, which writtenThrough
 * later checks against the file on disk.
 */
#include "zorbits/stats/rhythmbox_writer.h"

#include "zorbits/core/atomic_file.h"
#include "zorbits/core/error.h"
#include "zorbits/core/text.h"
#include "zorbits/library/sources/rhythmbox_bus.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <unordered_map>

namespace zorbits {

namespace {

[[noreturn]] void failWith(const std::string& text) { throw ZorbitsError::musicApp(text); }

// Clamped first, so the result stays within 0 to 5: 70 gives 3.5, and 130 counts as 100 and gives
// 5.0.
double stars(std::int64_t rating) { return static_cast<double>(std::clamp<std::int64_t>(rating, 0, 100)) / 20.0; }

// What an entry becomes with a change.
rhythmbox::EntryStatistics updated(rhythmbox::EntryStatistics s, const StatChange& c) {
    // The results are absolute values, not increments: an entry at 7 plays with a change of 2
    // becomes 9. Applying the same change to its own result would count it again, so callers pass
    // the statistics as they were read.
    s.playCount += c.plays;
    if (c.plays > 0) s.lastPlayed = std::max(s.lastPlayed, c.lastPlayed);
    if (c.rating) s.rating = stars(*c.rating);
    return s;
}

// The batch through Rhythmbox's D-Bus interface; nothing when it does not run, or quit
// before anything was set (its file is the store then).
std::optional<std::set<std::filesystem::path>> writeThroughBus(const GetEnv& getenv,
                                                               const std::vector<PlayerChange>& changes) {
    const std::unique_ptr<rhythmbox::Bus> bus = rhythmbox::Bus::session(getenv);
    if (!bus || !bus->rhythmboxRunning()) return std::nullopt;
    std::set<std::filesystem::path> missing;
    // Read all first: a song it lacks is missing, and a failure here writes nothing.
    std::vector<std::tuple<const StatChange*, std::string, rhythmbox::EntryStatistics>> entries;
    try {
        for (const PlayerChange& c : changes) {
            const std::string uri = rhythmbox::fileUri(c.file);
            std::optional<rhythmbox::EntryStatistics> now = uri.empty() ? std::nullopt : bus->entry(uri);
            if (!now) {
                missing.insert(c.file);
                continue;
            }
            // Keeps a pointer into the caller's changes, which outlive this vector, and the
            // statistics as read, which serve both as the base of the new values and as what a
            // failed batch puts back.
            entries.emplace_back(&c.change, uri, *now);
        }
    } catch (const rhythmbox::RhythmboxGone&) {
        return std::nullopt;
    }
    // Declared outside the try so that the handler knows how far the loop came: if the set at
    // index 2 throws, done is 2 and entries 0 and 1 are put back.
    std::size_t done = 0;
    try {
        for (; done < entries.size(); ++done) {
            const auto& [change, uri, before] = entries[done];
            bus->setEntry(uri, updated(before, *change));
        }
    } catch (const rhythmbox::RhythmboxBusError&) {
        // Put back those already set, so that the retry of the next sync counts them once.
        for (std::size_t i = 0; i < done; ++i) {
            try {
                bus->setEntry(std::get<1>(entries[i]), std::get<2>(entries[i]));
            } catch (const rhythmbox::RhythmboxBusError&) {
                break;  // it went away, saving what it had
            }
        }
        // Rethrows the error that stopped the batch, not one met while putting entries back; write
        // turns it into ZorbitsError::musicApp.
        throw;
    }
    return missing;
}

// The cursors kept beside Rhythmbox's store: per store file, per phone, the cursor and the
// identity of the rhythmdb.xml its batch wrote.
nlohmann::json loadCursors(const std::filesystem::path& file) {
    try {
        if (auto text = atomic_file::read(file, 1 << 20)) {
            nlohmann::json j = nlohmann::json::parse(*text);
            if (j.is_object()) return j;
        }
    } catch (const std::exception&) {
        // A damaged record keeps no cursor: the library database's own stands.
    }
    // A file that is absent, unparsable or not a JSON object ends here, so callers can index the
    // result as an object. A write that follows then stores a record holding its own cursor alone.
    return nlohmann::json::object();
}

// The result is stored and later compared as a whole, so adding, renaming or dropping a key here
// makes the records already on disk unequal and their cursors no longer stand.
nlohmann::json stampJson(const rhythmbox::FileStamp& s) {
    return {{"device", s.device}, {"inode", s.inode}, {"size", s.size}, {"mtimeNs", s.mtimeNs}};
}

}  // namespace

// cursors_ is built from the member getenv_, since the parameter has been moved from by then. This
// relies on the class declaring getenv_ before cursors_, because members are initialized in order
// of declaration.
RhythmboxWriter::RhythmboxWriter(std::filesystem::path database, GetEnv getenv)
    : files_{database, database.parent_path() / "playlists.xml"},
      getenv_(std::move(getenv)),
      cursors_(environment::dataHome(getenv_) / "Zorbits" / "rhythmbox-cursors.json") {}

std::set<std::filesystem::path> RhythmboxWriter::write(const std::vector<PlayerChange>& changes,
                                                       std::chrono::system_clock::time_point, const std::string& phoneId,
                                                       std::optional<std::int64_t> writtenThrough) {
    // An empty batch touches neither the player nor the cursor record, even when writtenThrough is
    // given.
    if (changes.empty()) return {};
    try {
        if (auto missing = writeThroughBus(getenv_, changes)) return std::move(*missing);
    } catch (const rhythmbox::RhythmboxBusError& e) {
        failWith(e.what());
    }
    if (rhythmbox::rhythmboxProcessRunning(files_.database.parent_path()))
        failWith("Rhythmbox is running in a session this program can't reach; close it first");

    // Closed: its file, as it stands.
    std::set<std::filesystem::path> missing;
    try {
        rhythmbox::FileStamp stamp;
        const std::vector<rhythmbox::Song> songs = rhythmbox::readSongs(files_.database, &stamp);
        // The map points into songs, which is const and lives to the end of this block, so the
        // pointers stay valid.
        std::unordered_map<std::string, const rhythmbox::Song*> byFile;
        for (const auto& s : songs) {
            if (auto file = songPath(s.location)) {
                // Each song is entered under its path as stored and under the nfc form, so that a
                // name whose accents are encoded differently still matches. emplace keeps the
                // first song when two share a key.
                byFile.emplace(file->native(), &s);
                byFile.emplace(nfc(file->native()), &s);
            }
        }
        std::map<std::string, rhythmbox::EntryUpdate> updates;
        for (const PlayerChange& c : changes) {
            auto it = byFile.find(c.file.native());
            if (it == byFile.end()) it = byFile.find(nfc(c.file.native()));
            if (it == byFile.end()) {
                missing.insert(c.file);
                continue;
            }
            const rhythmbox::Song& song = *it->second;
            const rhythmbox::EntryStatistics after = updated({song.playCount, song.lastPlayed, song.rating}, c.change);
            rhythmbox::EntryUpdate u;
            // Fields the change does not touch stay unset in the update. A change with skips alone
            // therefore adds no update, though its song still counts as found.
            if (c.change.plays > 0) {
                u.playCount = after.playCount;
                u.lastPlayed = after.lastPlayed;
            }
            if (c.change.rating) u.rating = after.rating;
            if (u.playCount || u.rating) updates[song.location] = u;
        }
        // The lambda gets the stamp of the new file, not the one read above, since the cursor must
        // match the file that will be in place afterwards. The record is loaded again here so that
        // other stores and phones keep their entries.
        rhythmbox::rewrite(files_.database, stamp, updates, [&](const rhythmbox::FileStamp& written) {
            if (!writtenThrough) return;
            nlohmann::json all = loadCursors(cursors_);
            all[files_.database.native()][phoneId] = {{"through", *writtenThrough}, {"file", stampJson(written)}};
            std::filesystem::create_directories(cursors_.parent_path());
            atomic_file::write(cursors_, all.dump(), 0600);
        });
    } catch (const rhythmbox::StoreError& e) {
        // Filesystem errors derive from std::system_error, so a failure to create the cursor's
        // directory is reported here too.
        failWith(e.what());
    } catch (const std::system_error& e) {
        failWith(fmt::format("Rhythmbox's {} couldn't be written: {}", files_.database.string(), e.what()));
    }
    return missing;
}

std::optional<std::int64_t> RhythmboxWriter::writtenThrough(const std::string& phoneId) {
    const nlohmann::json all = loadCursors(cursors_);
    const auto store = all.find(files_.database.native());
    if (store == all.end() || !store->is_object()) return std::nullopt;
    const auto phone = store->find(phoneId);
    if (phone == store->end() || !phone->is_object()) return std::nullopt;
    const std::optional<rhythmbox::FileStamp> now = rhythmbox::stampOf(files_.database);
    // at and get throw when a key is absent or of the wrong type, so a malformed entry counts as
    // no cursor.
    try {
        // It stands only while rhythmdb.xml is the file that batch wrote.
        if (!now || phone->at("file") != stampJson(*now)) return std::nullopt;
        return phone->at("through").get<std::int64_t>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace zorbits
