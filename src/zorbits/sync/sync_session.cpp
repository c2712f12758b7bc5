/*
 * Takes one phone through a sync from library to report. The library is loaded, changed by the
 * phone's statistics and by conversions, and only then planned against the phone's manifest;
 * SyncRunner carries out the plan. One Outcome gathers the results along the way, while the
 * loading, connecting and measuring go through the functions in Services. A dry run takes no lock,
 * writes no statistics and returns once the plan is made. The functions at the end turn reports
 * into text and decide whether a plan deletes too much.
 */
#include "zorbits/sync/sync_session.h"

#include "zorbits/core/bytecount.h"
#include "zorbits/artwork/music_app_artwork.h"
#include "zorbits/core/error.h"
#include "zorbits/core/text.h"
#include "zorbits/core/fault_point.h"
#include "zorbits/core/utf8.h"
#include "zorbits/library/database.h"
#include "zorbits/library/reader.h"
#include "zorbits/stats/library_stats_writer.h"
#include "zorbits/stats/stats_sync.h"
#include "zorbits/sync/conversion_settings.h"
#include "zorbits/sync/fill_settings.h"
#include "zorbits/sync/phone_link.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace zorbits {

namespace {

// Used between steps, so that a stop takes effect even when the step just done didn't look at the
// token.
void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw Cancelled();
}

std::string plural(std::int64_t count) { return count == 1 ? "" : "s"; }

}  // namespace

TooManyDeletes::TooManyDeletes(std::int64_t deletes, std::int64_t onPhone)
    : std::runtime_error(fmt::format(
          "This sync would remove {} of the {} songs on the phone, so it stopped before changing anything there.",
          deletes, onPhone)),
      deletes_(deletes),
      onPhone_(onPhone) {}

SyncAlreadyRunning::SyncAlreadyRunning(const std::string& phoneName)
    : std::runtime_error(fmt::format("A sync of {} is already running.", phoneName)) {}

SyncSession::SyncSession(Services services, PairingStore& store) : services_(std::move(services)), store_(store) {}

// The functions capture copies or shared pointers, so they hold no reference to the arguments
// given here. What isn't set, such as now, fileInfo and runnerClock, stays as Services initialises
// it.
SyncSession::Services SyncSession::standardServices(const Zorbits& zorbits, Transport transport,
                                                    std::filesystem::path library, const GetEnv& getenv) {
    Services services;
    // Songs in other formats are kept in the loaded library, because only run() knows the phone
    // and so whether to convert them or take them out.
    services.loadLibrary = [library, getenv](LibraryScan scan, std::stop_token stop) {
        return scanAndLoadMusicLibrary(library, scan, LibraryScanner::optionsFor(getenv, std::move(stop)),
                                       Convertible::keep, ScannedFiles::keep);
    };
    // Shared by the two functions below, which keep it alive for as long as a copy of either
    // exists.
    const auto settings = std::make_shared<ConversionSettings>(zorbits.store()->directory());
    services.converts = [settings](const std::string& phoneId) { return settings->converts(phoneId); };
    services.cacheLimit = [settings] { return settings->cacheLimit(); };
    services.conversionCache.emplace(ConversionCache::standardFolder(getenv));
    const auto fills = std::make_shared<FillSettingsStore>(zorbits.store()->directory());
    services.fill = [fills](const std::string& phoneId) { return fills->find(phoneId); };
    services.ffmpeg = Ffmpeg::locate(getenv);
    services.connect = [zorbits, transport = std::move(transport)](std::stop_token stop) {
        PairedConnection c = zorbits.connect(transport, true, stop);
        return Connection{std::move(c.phone), std::move(c.client), c.endpoint.description,
                          std::move(c.endpoint.onClose)};
    };
    services.makeWriter = [library, getenv](const PairedPhone& phone) {
        return std::make_unique<LibraryStatsWriter>(library, phone.phoneId, phone.keyFingerprintHex, getenv);
    };
    // Gives the library's own cursor without making a writer; run() takes the larger of it and the
    // pairing's.
    services.libraryWrittenThrough = [library, getenv](const PairedPhone& phone) {
        return LibraryStatsWriter::writtenThrough(library, phone.phoneId, phone.keyFingerprintHex, getenv);
    };
    services.makeArtwork = [library] { return std::make_unique<MusicAppArtwork>(library); };
    return services;
}

// Returns only when the sync or dry run got to its end; a stop, a second sync of the same phone,
// the delete guard and the phone's errors leave by exception, and the Outcome is lost with them.
// Locals are destroyed in reverse order, so the cache is tidied and the sync lock let go before
// the link and then the connection end.
SyncSession::Outcome SyncSession::run(const Options& options, const Callbacks& callbacks, std::stop_token stop) const {
    const auto stage = [&](Stage s) {
        if (callbacks.stage) callbacks.stage(s);
    };
    Outcome out;

    // 1. The library, read afresh after a scan of its music folders.
    throwIfStopped(stop);
    stage(Stage::readingLibrary);
    LiveLibrary live = services_.loadLibrary(options.libraryScan, stop);
    // Must come before the scan is moved out on the next line, since the notes read its list of
    // unavailable folders.
    out.scanNotes = scanNotes(live);
    out.scan = std::move(live.scan);
    MusicLibrary library = std::move(live.library);
    throwIfStopped(stop);

    // 2. The phone, woken if its app sleeps; the connection closes on every way out.
    stage(Stage::connecting);
    Connection connection = services_.connect(stop);
    out.phone = connection.phone;
    out.route = connection.description;
    if (callbacks.connected) callbacks.connected(connection.phone, connection.description);
    const std::string phoneId = connection.phone.phoneId;
    // Settings given in the options replace the pairing's for this run and aren't stored.
    const SyncSettings settings = options.settings.value_or(connection.phone.syncSettings());
    // Requests safe to repeat are repeated over a link that drops a connection; a phone
    // that goes away ends the sync with PhoneDisconnected instead of a wait per song.
    PhoneLink link(*connection.client, connection.phone.name, services_.runnerClock);
    // The link, not the connection's own client: a request sent past it would be neither repeated
    // nor counted towards a disconnection.
    PhoneApi& client = link;
    // Held until run() ends, so that two syncs don't write statistics or change the phone at once.
    // A dry run goes without it and can run beside a sync.
    std::optional<FileLock> syncLock;
    if (!options.dryRun) {
        syncLock = store_.trySyncLock(phoneId);
        if (!syncLock) throw SyncAlreadyRunning(connection.phone.name);
    }

    // 3 and 4. Statistics first, so the metadata sent matches what the library now holds.
    if (!options.dryRun) {
        stage(Stage::statistics);
        // Both cursors as they are now, under the lock: this pairing's, and the library's
        // own, which a crash between the write-back and the store's update leaves ahead, and
        // which the other front end's pairing of the phone moves too.
        const PairedPhone record = store_.phone(phoneId).value_or(connection.phone);
        // A pairing without a cursor starts at 0. With 40 stored here and 55 in the library,
        // statistics go on from 55, so what lies between isn't added twice.
        std::int64_t writtenThrough = record.statsWrittenThrough.value_or(0);
        if (services_.libraryWrittenThrough)
            writtenThrough = std::max(writtenThrough, services_.libraryWrittenThrough(record));
        const std::unique_ptr<MusicAppWriter> writer = services_.makeWriter(record);
        out.stats = StatsSync::run(
            client, *writer, writtenThrough,
            [&](std::int64_t cursor) {
                // A crash here leaves the pairing's cursor behind the library's, the case the
                // maximum above makes up for.
                faultPoint("statistics-written");
                store_.update(phoneId, [cursor](PairedPhone& record) { record.statsWrittenThrough = cursor; });
            },
            services_.now(), stop);
        // The library was loaded before the write-back, so the changes are applied to it in memory
        // instead of loading it again.
        if (!out.stats.changes.empty()) library = applying(std::move(library), out.stats.changes);
    }

    // Songs of other formats: converted for a phone that has it on, else skipped as today.
    out.converting = services_.conversionCache && services_.converts && services_.converts(phoneId);
    std::vector<SkippedTrack> conversionSkipped;
    // A copy, because a dry run wraps it below, and fillPlan() may wrap it again, to answer with
    // estimated sizes; the services keep the plain one.
    FileInfoFunction fileInfo = services_.fileInfo;
    // The cache is tidied after the run on every way out, once this sync's conversions are
    // the newest entries; a dry run leaves it as it is.
    struct Trim {
        // Null means there is nothing to tidy: conversion is off, this is a dry run, or the tidy
        // at the end of run() is done.
        const std::optional<ConversionCache>* cache = nullptr;
        std::int64_t limit = 0;
        bool grew = true;  // until the conversions are done and none was made
        ~Trim() {
            if (cache) (*cache)->tidy(limit, grew);
        }
    } trim;
    if (!out.converting) {
        // These songs leave the library before the planner sees it.
        library = withoutConvertible(std::move(library));
    } else {
        stage(Stage::converting);
        // Read once, so both places that tidy keep to the same limit even if the setting changes
        // during the sync.
        const std::int64_t limit = services_.cacheLimit ? services_.cacheLimit() : ConversionCache::kDefaultLimit;
        if (!options.dryRun) {
            trim.cache = &services_.conversionCache;
            trim.limit = limit;
        }
        ConversionOptions conversion = services_.conversion;
        conversion.dryRun = options.dryRun;
        // Only the convertible songs are looked up in it: the whole library's pids are not
        // gathered when the whole library is selected.
        std::set<std::string> pids;
        if (settings.entireLibrary)
            for (const ConvertibleSong& song : library.convertible) pids.insert(song.pid);
        else
            pids = library.selectedPids(settings);
        // The library is moved in and comes back in the outcome; until it is assigned again, the
        // local one must not be read.
        ConversionOutcome converted = convertSongs(std::move(library), pids, *services_.conversionCache,
                                                   services_.ffmpeg, conversion, callbacks.converting, stop);
        // Must be read before the list is moved into the Outcome below.
        trim.grew = !converted.converted.empty();
        library = std::move(converted.library);
        conversionSkipped = std::move(converted.skipped);
        out.converted = std::move(converted.converted);
        if (options.dryRun) {
            out.cache = services_.conversionCache->contents();
            // The plan of a dry run counts each file not converted yet at a guessed size.
            fileInfo = [estimates = std::move(converted.estimates), base = services_.fileInfo](
                           const std::filesystem::path& file) -> std::optional<FileInfo> {
                // Matched by the exact native path; a file without an estimate is measured as
                // before.
                if (const auto it = estimates.find(file.native()); it != estimates.end())
                    return FileInfo{it->second.size, it->second.modified};
                return base(file);
            };
        }
    }
    throwIfStopped(stop);

    // 5 and 6. The phone's inventory and the plan.
    stage(Stage::planning);
    // The plan, the fill and the delete guard all work from this one copy of the inventory.
    out.manifest = client.manifest(stop);
    {
        // Lives until the fill has been applied, because with a fill the covers are planned only
        // there.
        const std::unique_ptr<ArtworkSource> artwork = services_.makeArtwork ? services_.makeArtwork() : nullptr;
        const std::optional<FillSettings> fill = services_.fill ? services_.fill(phoneId) : std::nullopt;
        // With a fill the covers are planned once, for the selection's songs and the fill's.
        out.plan = SyncPlanner::plan(library, settings, out.manifest, fileInfo, fill ? nullptr : artwork.get(), stop);
        if (fill) {
            // Needed before fillPlan(), which reckons with the free space. The dry run below asks
            // for it only when there was no fill.
            out.freeBytes = client.info(stop).freeBytes;
            // Changes the library, fileInfo, the skipped songs and trim.grew through references,
            // so Fill::apply must come after it to see the converted songs and their sizes.
            fillPlan(out, library, *fill, phoneId, fileInfo, conversionSkipped, trim.grew, options.dryRun, callbacks, stop);
            out.plan = Fill::apply(std::move(out.plan), *out.fill, library, out.manifest, fileInfo, artwork.get());
        }
    }
    // Songs that could not be converted are reported whatever the selection.
    out.plan.skipped.insert(out.plan.skipped.end(), conversionSkipped.begin(), conversionSkipped.end());
    throwIfStopped(stop);

    // Returns ahead of the delete guard, so a dry run shows a plan with too many deletes instead
    // of throwing.
    if (options.dryRun) {
        if (!out.fill) out.freeBytes = client.info(stop).freeBytes;
        if (options.fetchSpace) out.space = fetchSpace(client, stop);
        out.library = std::move(library);
        return out;
    }
    const auto deletes = static_cast<std::int64_t>(out.plan.deletes.size());
    const auto onPhone = static_cast<std::int64_t>(out.manifest.tracks.size());
    // Has to come before SyncRunner::run, which starts with the deletes.
    if (options.guardDeletes && tooManyDeletes(deletes, onPhone, options.maxDelete))
        throw TooManyDeletes(deletes, onPhone);

    // 7. The run.
    stage(Stage::running);
    // The runner calls its callback without checking it, and calling an empty std::function
    // throws, so an unset one is replaced by one that does nothing.
    const SyncRunner::ProgressCallback noProgress = [](const SyncProgress&) {};
    out.report = SyncRunner::run(out.plan, client, kConcurrency, callbacks.progress ? callbacks.progress : noProgress,
                                 stop, services_.runnerClock);

    // 8. The time of the sync; a failure to store it costs nothing but the date shown.
    stage(Stage::finishing);
    try {
        // Rounded down to whole seconds: 12.9 s is stored as 12 s.
        const auto now = std::chrono::floor<std::chrono::seconds>(services_.now());
        store_.update(phoneId, [now](PairedPhone& record) { record.lastSync = now; });
    } catch (const std::exception&) {
    }
    out.summary = summary(*out.report, out.stats);
    if (out.fill) out.summary += " " + out.fill->summary() + ".";
    // Scan notes come first, then the lines about statistics and songs.
    out.problems = out.scanNotes;
    for (std::string& line : problems(*out.report, out.stats)) out.problems.push_back(std::move(line));
    if (trim.cache) {
        // Tidied here rather than left to Trim, because the result belongs in the Outcome and a
        // destructor can't return it.
        out.cache = (*trim.cache)->tidy(trim.limit, trim.grew);
        // Keeps Trim from tidying a second time.
        trim.cache = nullptr;
    }
    // The sync itself is done by now, so a failure to get these figures is dropped; a stop still
    // ends the call with Cancelled.
    if (options.fetchSpace) {
        try {
            out.space = fetchSpace(client, stop);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception&) {
        }
    }
    out.library = std::move(library);
    return out;
}

// Sets out.fill and leaves out.plan to the caller; the plan, manifest and free bytes in `out` must
// be filled in already. With conversion on it may choose twice: first with guessed sizes, to learn
// which songs are worth converting, then with the real sizes once they are converted. Converting
// the whole library just to measure it is avoided that way.
void SyncSession::fillPlan(Outcome& out, MusicLibrary& library, const FillSettings& fill, const std::string& phoneId,
                           FileInfoFunction& fileInfo, std::vector<SkippedTrack>& conversionSkipped, bool& cacheGrew,
                           bool dryRun, const Callbacks& callbacks, std::stop_token stop) const {
    // Built afresh for each choice, since the second must see the library that came back from the
    // conversion.
    const auto inputs = [&] {
        return Fill::Inputs{library, out.plan, out.manifest, out.freeBytes, SyncRunner::reserveBytes, phoneId};
    };
    // The format a song has to be converted to, or nothing if it goes as it is. The dot is cut off
    // first: ".ogg" is looked up as "ogg".
    const auto formatOf = [](const LibraryTrack& t) -> std::optional<ConvertedFormat> {
        std::string extension = std::filesystem::path(t.fileURL).extension().string();
        if (!extension.empty()) extension.erase(0, 1);
        return Conversion::formatFor(extension);
    };
    // Nothing will be converted, so one choice with the files' own sizes is enough.
    if (!out.converting) {
        out.fill = Fill::choose(inputs(), fill, Fill::fileSize(fileInfo));
        return;
    }
    // A song still in another format counts at its conversion's size: the cache's, or
    // before the first conversion a guess from its length (or its size, for lossless).
    const ConversionCache& cache = *services_.conversionCache;
    const bool canConvert = services_.ffmpeg.has_value();
    const Fill::SongSize plain = Fill::fileSize(fileInfo);
    const Fill::SongSize guessed = [&](const LibraryTrack& t) -> std::optional<std::int64_t> {
        const std::optional<ConvertedFormat> format = formatOf(t);
        if (!format) return plain(t);
        const std::optional<SourceFile> source = SourceFile::measure(t.fileURL);
        if (!source) return std::nullopt;
        FileInfo measured;
        // A conversion already in the cache counts even without ffmpeg; only one still to be made
        // needs it, and without it the song has no size.
        if (cache.find(*source, *format, &measured)) return measured.size;
        if (!canConvert) return std::nullopt;
        // 32 bytes per millisecond is 256 kbit/s: a song of 200,000 ms counts as 6,400,000 bytes.
        // A negative length counts as 0.
        return *format == ConvertedFormat::flac ? source->size : std::max<std::int64_t>(t.durationMs, 0) * 32;
    };
    const Fill::Choice first = Fill::choose(inputs(), fill, guessed);
    std::set<std::string> pids;
    // Gathers the songs to convert. Those the choice drops are passed over; those whose conversion
    // is already cached are included, as their tracks still name the source file.
    for (const Fill::Song& song : first.songs) {
        if (song.action == Fill::Song::Action::drop) continue;
        if (const auto it = library.tracks.find(song.pid); it != library.tracks.end() && formatOf(it->second))
            pids.insert(song.pid);
    }
    // No chosen song needs converting, so a second choice isn't needed.
    if (pids.empty()) {
        out.fill = first;
        return;
    }
    // Stages can go back: the caller sees converting after planning here, and then planning again.
    if (callbacks.stage) callbacks.stage(Stage::converting);
    ConversionOptions conversion = services_.conversion;
    conversion.dryRun = dryRun;
    ConversionOutcome converted =
        convertSongs(std::move(library), pids, cache, services_.ffmpeg, conversion, callbacks.converting, stop);
    library = std::move(converted.library);
    // Kept true if run() already made conversions, even when none is made here.
    cacheGrew = cacheGrew || !converted.converted.empty();
    conversionSkipped.insert(conversionSkipped.end(), converted.skipped.begin(), converted.skipped.end());
    out.converted.insert(out.converted.end(), converted.converted.begin(), converted.converted.end());
    // Wraps the function as it now stands, so these estimates are tried first, then those from
    // run(), then the file itself. It must come before the second choice, which measures through
    // it.
    if (dryRun && !converted.estimates.empty())
        fileInfo = [estimates = std::move(converted.estimates), base = fileInfo](
                       const std::filesystem::path& file) -> std::optional<FileInfo> {
            if (const auto it = estimates.find(file.native()); it != estimates.end())
                return FileInfo{it->second.size, it->second.modified};
            return base(file);
        };
    if (callbacks.stage) callbacks.stage(Stage::planning);
    // Again with the conversions' own sizes; a song not converted now waits for a later sync.
    const Fill::SongSize exact = [&formatOf, measure = Fill::fileSize(fileInfo)](
                                     const LibraryTrack& t) -> std::optional<std::int64_t> {
        // Still in another format, so it was not converted and gets no size.
        if (formatOf(t)) return std::nullopt;
        return measure(t);
    };
    // This may differ from the first choice: a song guessed at 6,400,000 bytes can turn out at
    // 7,000,000 and no longer fit.
    out.fill = Fill::choose(inputs(), fill, exact);
}

// Only counts above zero get a part, joined by commas, as in "3 songs added (...), 2 removed."
// Skipped songs aren't counted here; problems() lists them.
std::string SyncSession::summary(const SyncReport& report, const StatsResult& stats) {
    std::vector<std::string> parts;
    if (report.uploaded > 0)
        parts.push_back(
            fmt::format("{} song{} added ({})", report.uploaded, plural(report.uploaded), byteCount(report.bytesSent)));
    if (report.deleted > 0) parts.push_back(fmt::format("{} removed", report.deleted));
    if (report.covers > 0) parts.push_back(fmt::format("{} album cover{}", report.covers, plural(report.covers)));
    const auto failed = static_cast<std::int64_t>(report.failed.size());
    if (failed > 0) parts.push_back(fmt::format("{} failed", failed));
    // After a statistics error the plays are left out here, and statsProblem() words the error
    // instead.
    if (!stats.error && stats.plays > 0)
        parts.push_back(fmt::format("{} play{} from the phone added to the library", stats.plays, plural(stats.plays)));
    if (parts.empty()) return "Everything was already up to date.";
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
    return out + ".";
}

// One line per problem: statistics first, then failures, uploads never started, and skipped songs.
std::vector<std::string> SyncSession::problems(const SyncReport& report, const StatsResult& stats) {
    std::vector<std::string> lines;
    if (auto line = statsProblem(stats)) lines.push_back(std::move(*line));
    for (const SyncFailure& failure : report.failed) lines.push_back(failure.title + ": " + failure.error);
    // The count picks both noun and verb: 1 gives "1 more song wasn't sent", 3 gives "3 more songs
    // weren't sent".
    if (report.notSent > 0)
        lines.push_back(fmt::format("{} more song{} sent: the phone\u2019s storage is full.", report.notSent,
                                    report.notSent == 1 ? " wasn\u2019t" : "s weren\u2019t"));
    for (const SkippedTrack& skipped : report.skipped) lines.push_back(skipped.title + ": " + skipped.reason);
    return lines;
}

std::optional<std::string> SyncSession::statsProblem(const StatsResult& stats) {
    if (!stats.error) return std::nullopt;
    return "Plays from the phone weren\u2019t written to the library (they\u2019ll be tried again next sync): " + *stats.error;
}

// Failures and skipped songs in one list by title. Covers and playlists that failed are in it too,
// since the runner records them among the failures.
std::vector<std::string> SyncSession::notSynced(const SyncReport& report) {
    std::vector<std::pair<std::string, std::string>> songs;
    for (const SyncFailure& failure : report.failed) songs.emplace_back(failure.title, failure.error);
    for (const SkippedTrack& skipped : report.skipped) songs.emplace_back(skipped.title, skipped.reason);
    // Stable, so under equal titles a failure stays ahead of a skipped song.
    std::stable_sort(songs.begin(), songs.end(),
                     [](const auto& a, const auto& b) { return localizedStandardLess(a.first, b.first); });
    std::vector<std::string> lines;
    lines.reserve(songs.size());
    for (auto& [title, why] : songs) lines.push_back(title + ": " + why);
    return lines;
}

// Troubles that didn't keep the library from loading; each of the three is checked by itself, so
// several can appear together.
std::vector<std::string> SyncSession::scanNotes(const LiveLibrary& read) {
    std::vector<std::string> lines;
    if (read.scanError)
        lines.push_back("The music folders weren\u2019t scanned, so the library is as it was last scanned: " +
                        *read.scanError);
    if (read.scan)
        for (const std::filesystem::path& folder : read.scan->unavailable)
            lines.push_back(pathText(folder) + ": not available, so its songs were kept");
    if (read.source && read.source->unavailable)
        lines.push_back(fmt::format("{}'s library wasn\u2019t read, so its songs are as they were last read: {}",
                                    playerName(read.source->source.kind), *read.source->unavailable));
    return lines;
}

// A given maximum decides alone, and 0 then refuses any delete. Otherwise the deletes must exceed
// kGuardFloor and also outnumber the songs that stay: of 100 songs, 50 deletes pass (50 against
// 50), while 51 against 49 are too many if above the floor.
bool SyncSession::tooManyDeletes(std::int64_t deletes, std::int64_t onPhone, std::optional<std::int64_t> maxDelete) {
    if (maxDelete) return deletes > *maxDelete;
    return deletes > kGuardFloor && deletes > onPhone - deletes;
}

}  // namespace zorbits
