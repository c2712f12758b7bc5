/*
 * Carries a batch of listening to the player a library takes its songs from, then to the library
 * itself. writeListening() drives it: writeToPlayer() turns pids into file paths through the
 * library's items, hands them to the writer that playerWriter() picks for the source, and turns
 * the files the player lacks back into pids. What remains goes through the script runner, with the
 * cursor in the same transaction. playerRunning() is a separate check for whether a player is
 * open, made from /proc and the session bus.
 */
#include "zorbits/stats/player_writer.h"

#include "zorbits/core/error.h"
#include "zorbits/core/fault_point.h"
#include "zorbits/core/process.h"
#include "zorbits/library/database_impl.h"
#include "zorbits/library/sources/mpd.h"
#include "zorbits/library/sources/rhythmbox.h"
#include "zorbits/stats/apple_script_music_writer.h"
#include "zorbits/stats/beets_writer.h"
#include "zorbits/stats/library_script_runner.h"
#include "zorbits/stats/mpd_writer.h"
#include "zorbits/stats/rhythmbox_writer.h"
#include "zorbits/stats/strawberry_writer.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <system_error>

namespace zorbits {

namespace {

// Every descriptor of every process of this user (others' cannot be read) that names `file`.
bool heldOpen(const std::filesystem::path& file) {
    // The links under /proc name resolved paths, so a store reached through a symbolic link would
    // not match without this.
    std::error_code ec;
    const std::filesystem::path wanted = std::filesystem::weakly_canonical(file, ec);
    if (ec) return false;
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    bool found = false;
    // This process is left out, since a descriptor of its own on the store does not mean that a
    // player is open.
    const pid_t self = ::getpid();
    while (!found) {
        dirent* entry = ::readdir(proc);
        if (!entry) break;
        int pid = 0;
        const std::string_view name(entry->d_name);
        const auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // Only entries that are numbers throughout are processes; others in /proc, such as
        // "meminfo", are passed over.
        if (err != std::errc() || end != name.data() + name.size() || pid == self) continue;
        const std::string fdDir = "/proc/" + std::string(name) + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        // The process may have ended since it was listed, or belong to another user.
        if (!fds) continue;
        while (dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            char target[4096];
            const std::string link = fdDir + "/" + fd->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
            // readlink does not terminate what it writes, so the text is bounded by the returned
            // length.
            if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == wanted.native()) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

// Gives the first executable match in PATH order, with a fixed list of folders when PATH is unset
// or empty.
std::optional<std::string> onPath(const GetEnv& getenv, const std::string& tool) {
    const char* path = getenv("PATH");
    std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        // An empty entry, as in "/usr/bin::/bin", is skipped rather than taken as the current
        // folder.
        if (!dir.empty()) {
            const std::string candidate = std::string(dir) + "/" + tool;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// Asked with dbus-send on the bus the environment names; a bus that cannot be reached has
// no owner to tell of (the open store is the other sign).
bool busNameOwned(const std::string& busName, const GetEnv& getenv) {
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (busName.empty() || !address || !*address) return false;
    const std::optional<std::string> tool = onPath(getenv, "dbus-send");
    if (!tool) return false;
    ProcessOptions options;
    // Longer than the 2000 ms reply timeout given to dbus-send, so the tool has time to give up by
    // itself before it is stopped.
    options.timeout = std::chrono::milliseconds(3000);
    try {
        const ProcessResult r = runProcess(
            *tool, {"--bus=" + std::string(address), "--print-reply", "--reply-timeout=2000", "--dest=org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + busName},
            options);
        // A successful exit says only that the bus answered; whether the name has an owner is in
        // the printed reply.
        return r.succeeded() && r.out.find("boolean true") != std::string::npos;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

// Either sign is enough. The descriptors are looked at first, so dbus-send is started only when no
// process was found holding the store.
bool playerRunning(const std::filesystem::path& store, const std::string& busName, const GetEnv& getenv) {
    return heldOpen(store) || busNameOwned(busName, getenv);
}

// Null for a kind that has no case here; callers take that as a source with nothing to write to.
std::unique_ptr<PlayerWriter> playerWriter(const ChosenSource& source, const GetEnv& getenv) {
    switch (source.kind) {
    case SourceKind::strawberry:
    case SourceKind::clementine: return std::make_unique<StrawberryWriter>(source.kind, source.location, getenv);
    case SourceKind::beets: return std::make_unique<BeetsWriter>(source.location);
    case SourceKind::rhythmbox:
        return std::make_unique<RhythmboxWriter>(RhythmboxSource(source.location).files().database, getenv);
    case SourceKind::mpd: return std::make_unique<MpdWriter>(MpdSource(source.location, getenv).address());
    }
    return nullptr;
}

std::set<std::string> writeToPlayer(const LibraryDatabase& database, const ChosenSource& source, const GetEnv& getenv,
                                    const std::vector<StatChange>& changes, std::chrono::system_clock::time_point now,
                                    const std::string& phoneId, std::optional<std::int64_t> writtenThrough) {
    const std::unique_ptr<PlayerWriter> writer = playerWriter(source, getenv);
    if (!writer) return {};
    std::vector<PlayerChange> batch;
    std::set<std::string> playerOnly;  // pids of songs no music folder holds
    LibraryDatabase::Impl& d = database.impl();
    // Limited to songs that came from the source. The second column is 1 for a song without a
    // root, which is how playerOnly is filled below.
    sqlite::Use s(d.statement("SELECT location, root IS NULL FROM items WHERE persistent_id = ?1 AND from_source = 1"));
    for (const StatChange& change : changes) {
        std::uint64_t pid = 0;
        const auto [end, err] = std::from_chars(change.pid.data(), change.pid.data() + change.pid.size(), pid, 16);
        // A pid that is not hexadecimal throughout cannot name an item, so it is left out of the
        // player's batch without being reported here.
        if (err != std::errc() || end != change.pid.data() + change.pid.size()) continue;
        s->bind(1, pid);
        if (s->step() && !s->isNull(0)) {
            batch.push_back(PlayerChange{change, s->text(0)});
            if (s->integer(1) != 0) playerOnly.insert(change.pid);
        }
        // SQLite accepts new bindings only on a reset statement, so this has to run whether or not
        // a row was found.
        s->reset();
    }
    // A batch of none of the player's songs leaves the player alone (open or not); the
    // library's own cursor covers it.
    if (batch.empty()) return {};
    const std::set<std::filesystem::path> lacking = writer->write(batch, now, phoneId, writtenThrough);
    // A file the player lacks is reported only when its song has no root. One under a music folder
    // is not, so its plays still reach the library.
    std::set<std::string> missing;
    for (const PlayerChange& c : batch)
        if (playerOnly.contains(c.change.pid) && lacking.contains(c.file)) missing.insert(c.change.pid);
    return missing;
}

// The player goes first and the library second; a player that fails throws from here before this
// function has written anything to the library. Without a `writtenThrough` the changes are written
// and no cursor is stored.
std::set<std::string> writeListening(LibraryDatabase& database, const GetEnv& getenv,
                                     const std::vector<StatChange>& changes, std::chrono::system_clock::time_point now,
                                     const std::string& phoneId, std::optional<std::int64_t> writtenThrough,
                                     std::string_view phoneKey) {
    std::set<std::string> lacking;
    if (const std::optional<ChosenSource> source = chosenSource(database)) {
        lacking = writeToPlayer(database, *source, getenv, changes, now, phoneId, writtenThrough);
        // The point between the two writes, where the player has the batch and the library does
        // not yet.
        faultPoint("player-written");
    }
    std::vector<StatChange> rest;
    rest.reserve(changes.size());
    // Songs reported as lacking are held back from the library too, so both sides agree on what
    // was not written.
    std::copy_if(changes.begin(), changes.end(), std::back_inserter(rest),
                 [&](const StatChange& c) { return !lacking.contains(c.pid); });
    LibraryScriptRunner runner(database);
    if (writtenThrough)
        runner.alsoInTransaction([&] { database.setStatsCursor(phoneId, *writtenThrough, phoneKey); });
    std::set<std::string> missing = AppleScriptMusicWriter(runner).apply(rest, now);
    // With no song left to write nothing ran, and the cursor is stored on its own.
    if (writtenThrough && missing.size() == rest.size()) database.setStatsCursor(phoneId, *writtenThrough, phoneKey);
    // Merged only after the size comparison above, which is about `rest` alone. With 3 changes, 1
    // lacking in the player and the other 2 missing from the library, 2 equals 2 and the cursor is
    // stored; merged earlier, it would compare 3 with 2.
    missing.merge(lacking);
    return missing;
}

}  // namespace zorbits
