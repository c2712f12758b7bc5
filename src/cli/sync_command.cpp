// zorbits sync [PHONE] [--usb [SERIAL] | --wifi [NAME] | --address HOST:PORT] [--dry-run]
//              [--no-scan] [--max-delete N] [--json]
#include "cli/context.h"
#include "cli/phones.h"
#include "cli/progress_display.h"
#include "cli/route.h"
#include "zorbits/app/plural.h"
#include "zorbits/app/sync_view.h"
#include "cli/sync_road.h"
#include "zorbits/core/bytecount.h"
#include "zorbits/core/outside_text.h"
#include "zorbits/core/error.h"
#include "zorbits/core/saturating.h"
#include "zorbits/core/text.h"
#include "zorbits/core/utf8.h"
#include "zorbits/library/conversion.h"
#include "zorbits/phone/connection_failure.h"
#include "zorbits/sync/sync_session.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <new>
#include <vector>

namespace zorbits::cli {

using app::counted;

namespace {

// addSyncCommand binds these fields to the command line by reference, so the object has to stay
// alive until parsing is done. sync() then only reads it.
struct SyncArgs {
    std::string phone;
    RouteArgs route;
    bool dryRun = false;
    bool noScan = false;
    bool json = false;
    std::int64_t maxDelete = 0;
    // The two option pointers tell whether an argument was given at all, which the values cannot:
    // `--max-delete 0` and no --max-delete both leave maxDelete at 0.
    CLI::Option* phoneOption = nullptr;
    CLI::Option* maxDeleteOption = nullptr;
};

Json reportJson(const SyncReport& r) {
    // Both lists start as empty arrays, so a sync without failures prints [] for them and not
    // null.
    Json failed = Json::array();
    for (const auto& f : r.failed) failed.push_back({{"title", f.title}, {"error", f.error}});
    Json skipped = Json::array();
    for (const auto& s : r.skipped) skipped.push_back({{"title", s.title}, {"reason", s.reason}});
    return {{"uploaded", r.uploaded}, {"deleted", r.deleted},   {"playlists", r.playlists},
            {"covers", r.covers},     {"unchanged", r.unchanged}, {"failed", failed},
            {"skipped", skipped},     {"bytesSent", r.bytesSent}, {"seconds", r.seconds},
            {"notSent", r.notSent}};
}

Json statsJson(const StatsResult& s) {
    Json j = {{"events", s.events}, {"plays", s.plays}, {"skips", s.skips}, {"ratings", s.ratings}, {"missing", s.missing}};
    // The key is present either way, null without an error, so a script need not test for it.
    j["error"] = s.error ? Json(*s.error) : Json(nullptr);
    return j;
}

// What the scan of the music folders before the read found, null when there was none.
Json scanJson(const SyncSession::Outcome& o) {
    if (!o.scan) return nullptr;
    Json unavailable = Json::array();
    for (const auto& folder : o.scan->unavailable) unavailable.push_back(pathText(folder));
    return {{"added", o.scan->added},
            {"updated", o.scan->updated},
            {"removed", o.scan->removed},
            {"unavailable", unavailable},
            {"notes", o.scanNotes}};
}

// What conversion did (or would do), null when it is off for the phone.
Json conversionJson(const SyncSession::Outcome& o) {
    if (!o.converting) return nullptr;
    return {{"converted", o.converted}, {"cacheBytes", o.cache.bytes}, {"cacheSongs", o.cache.entries}};
}

std::string_view actionName(Fill::Song::Action action) {
    switch (action) {
        case Fill::Song::Action::add: return "add";
        case Fill::Song::Action::keep: return "keep";
        case Fill::Song::Action::drop: return "drop";
    }
    // Reached only for a value outside the three enumerators. The switch has no default, which
    // lets a compiler warn when an action is added and not named here.
    return "add";
}

// What the fill took and dropped, and why; null when the phone has no fill.
Json fillJson(const SyncSession::Outcome& o) {
    if (!o.fill) return nullptr;
    const Fill::Choice& c = *o.fill;
    // This list goes out under "entries" and holds dropped songs as well as those kept or added;
    // the "songs" key below is the number taken, from taken().
    Json songs = Json::array();
    for (const Fill::Song& s : c.songs)
        songs.push_back({{"pid", s.pid}, {"title", s.title}, {"artist", s.artist}, {"action", actionName(s.action)},
                         {"rank", s.rank}, {"bytes", s.bytes}, {"reason", c.reason(s)}});
    return {{"order", std::string(Fill::orderName(c.order))},
            {"room", c.room},
            {"target", c.target},
            {"bytes", c.bytes},
            {"songs", c.taken()},
            {"summary", c.summary()},
            {"entries", songs}};
}

// Says the same as fillJson in lines for a reader, with amounts as readable sizes where the JSON
// has plain byte numbers.
void printFill(std::ostream& out, const Fill::Choice& c) {
    std::int64_t added = 0, kept = 0, dropped = 0;
    // The nested conditional picks the counter to increment: songs marked add, add, keep and drop
    // give 2 to send, 1 kept and 1 to remove. An action that is neither add nor keep counts as
    // dropped.
    for (const Fill::Song& s : c.songs)
        ++(s.action == Fill::Song::Action::add ? added : s.action == Fill::Song::Action::keep ? kept : dropped);
    out << fmt::format("Would fill {} of {} with {} ({}): {} to send, {} kept, {} to remove{}\n", byteCount(c.bytes),
                       byteCount(c.target), counted(c.taken(), "song"), Fill::orderText(c.order), added, kept, dropped,
                       c.songs.empty() ? "." : ":");
    // The action is padded to four characters so that "add" lines up with "keep" and "drop".
    for (const Fill::Song& s : c.songs)
        out << fmt::format("  {:<4}  {} - {} ({}): {}\n", actionName(s.action), escapedControls(s.artist),
                           escapedControls(s.title), byteCount(s.bytes), c.reason(s));
}

// The text form of a dry run; planJson is the other. Both take their verdicts from the same two
// tests, tooManyDeletes and planFits, which dryRunRefusal uses too, so what is printed agrees with
// the refusal and the exit code.
void printPlan(Context& context, const SyncSession::Outcome& o, const std::optional<std::int64_t>& maxDelete) {
    const SyncPlan& plan = o.plan;
    // The plan names the songs to remove by pid only, so their paths are looked up in the phone's
    // manifest. If a pid occurs twice there, emplace keeps the first path.
    std::map<std::string, std::string> phonePaths;
    for (const auto& t : o.manifest.tracks) phonePaths.emplace(t.pid, t.path);
    const auto deletes = static_cast<std::int64_t>(plan.deletes.size());
    const auto onPhone = static_cast<std::int64_t>(o.manifest.tracks.size());
    const bool guarded = SyncSession::tooManyDeletes(deletes, onPhone, maxDelete);

    std::ostream& out = context.env.out;
    out << fmt::format("Dry run with {} over {}: nothing is changed.\n", escapedControls(o.phone.name), escapedControls(o.route));
    for (const auto& note : o.scanNotes) out << note << '\n';
    // A count of zero ends its line with a full stop, and any other with a colon, because the list
    // then follows.
    const auto heading = [](std::size_t count) { return count == 0 ? "." : ":"; };
    out << fmt::format("Would send {} ({}){}\n", counted(static_cast<std::int64_t>(plan.uploads.size()), "song"),
                       byteCount(plan.bytesToSend()), heading(plan.uploads.size()));
    for (const auto& u : plan.uploads) {
        out << "  " << u.path << " (" << byteCount(u.size);
        // The size printed before this is the whole file's, also when only the rest of it is still
        // to be sent.
        if (u.resumeFrom > 0) out << ", resuming at " << byteCount(u.resumeFrom);
        out << ")\n";
    }
    out << fmt::format("Would remove {}{}{}\n", counted(deletes, "song"),
                       guarded ? " (more than a sync removes without --max-delete)" : "", heading(plan.deletes.size()));
    for (const auto& pid : plan.deletes) {
        // A pid that the manifest does not hold is shown as it is, so the number of lines still
        // matches the count in the heading.
        const auto path = phonePaths.find(pid);
        out << "  " << (path != phonePaths.end() ? path->second : pid) << '\n';
    }
    out << fmt::format("Would store {}{}\n", counted(static_cast<std::int64_t>(plan.covers.size()), "album cover"),
                       heading(plan.covers.size()));
    for (const auto& c : plan.covers) out << "  " << c.dir << '\n';
    if (!plan.coverDeletes.empty())
        out << fmt::format("Would remove {}.\n", counted(static_cast<std::int64_t>(plan.coverDeletes.size()), "old album cover"));
    out << fmt::format("Would send {} and the details of {}.\n",
                       counted(static_cast<std::int64_t>(plan.playlists.size()), "playlist"),
                       counted(static_cast<std::int64_t>(plan.library.size()), "song"));
    out << fmt::format("Already on the phone: {}.\n", counted(plan.unchanged, "song"));
    if (!plan.skipped.empty()) {
        out << fmt::format("Left out ({}):\n", static_cast<std::int64_t>(plan.skipped.size()));
        for (const auto& s : plan.skipped) out << "  " << s.title << ": " << s.reason << '\n';
        // The hint tells how to turn conversion on, so it is left out when the phone already has
        // it.
        if (const std::string hint = o.converting ? "" : convertHint(plan.skipped, o.phone.name); !hint.empty())
            out << hint << '\n';
    }
    if (o.converting) {
        out << fmt::format("Would convert {} (the cache of conversions holds {}, {}){}\n",
                           counted(static_cast<std::int64_t>(o.converted.size()), "song"),
                           counted(o.cache.entries, "song"), byteCount(o.cache.bytes), heading(o.converted.size()));
        for (const auto& title : o.converted) out << "  " << title << '\n';
    }
    if (o.fill) printFill(out, *o.fill);
    // A negative bytesNeeded means that the sync frees more than it takes: -500 is shown as 500
    // bytes freed. The sign is turned with saturatingSub because plain negation overflows for the
    // most negative value.
    const std::string change = plan.bytesNeeded < 0 ? fmt::format("{} freed", byteCount(saturatingSub(0, plan.bytesNeeded)))
                                                    : fmt::format("{} needed", byteCount(plan.bytesNeeded));
    // The verdict counts the reserve too, so "not enough space" can follow a free amount larger
    // than the needed one. With 100 MB free and 80 MB needed, a reserve above 20 MB is enough to
    // cause it.
    out << fmt::format("Space: {}, {} free with {} kept spare: {}.\n", change, byteCount(o.freeBytes),
                       byteCount(SyncRunner::reserveBytes), planFits(plan, o.freeBytes) ? "it fits" : "not enough space");
}

// Builds all of the dry run's document except "phone", "route" and "refused", which sync() adds.
Json planJson(const SyncSession::Outcome& o, const std::optional<std::int64_t>& maxDelete) {
    const SyncPlan& plan = o.plan;
    Json uploads = Json::array();
    for (const auto& u : plan.uploads)
        uploads.push_back({{"pid", u.track.pid}, {"title", u.track.title}, {"path", u.path}, {"size", u.size},
                           {"resumeFrom", u.resumeFrom}});
    std::map<std::string, std::string> phonePaths;
    for (const auto& t : o.manifest.tracks) phonePaths.emplace(t.pid, t.path);
    Json deletes = Json::array();
    for (const auto& pid : plan.deletes) {
        const auto path = phonePaths.find(pid);
        // An unknown path is an empty string here, where printPlan falls back to the pid, since
        // the pid has a key of its own.
        deletes.push_back({{"pid", pid}, {"path", path != phonePaths.end() ? path->second : ""}});
    }
    Json covers = Json::array();
    // Only the size of the picture goes out, not its data.
    for (const auto& c : plan.covers)
        covers.push_back({{"key", c.key}, {"dir", c.dir}, {"bytes", static_cast<std::int64_t>(c.jpeg.size())}});
    Json skipped = Json::array();
    for (const auto& s : plan.skipped) skipped.push_back({{"title", s.title}, {"reason", s.reason}});
    const auto onPhone = static_cast<std::int64_t>(o.manifest.tracks.size());
    // "fits" and "tooManyDeletes" are given separately, so a script sees both when both stand in
    // the way; the refusal text names only the first. "playlists" is a count, unlike the lists
    // around it.
    return {{"dryRun", true},
            {"scan", scanJson(o)},
            {"conversion", conversionJson(o)},
            {"fill", fillJson(o)},
            {"uploads", uploads},
            {"deletes", deletes},
            {"covers", covers},
            {"coverDeletes", plan.coverDeletes},
            {"playlists", static_cast<std::int64_t>(plan.playlists.size())},
            {"unchanged", plan.unchanged},
            {"skipped", skipped},
            {"bytesToSend", plan.bytesToSend()},
            {"bytesNeeded", plan.bytesNeeded},
            {"freeBytes", o.freeBytes},
            {"reserveBytes", SyncRunner::reserveBytes},
            {"fits", planFits(plan, o.freeBytes)},
            {"tooManyDeletes",
             SyncSession::tooManyDeletes(static_cast<std::int64_t>(plan.deletes.size()), onPhone, maxDelete)}};
}

// Keeps a sync's outcome (the snapshot, the phone's inventory and the plan: tens of
// thousands of records for a large library) until the process exits, when the command
// line's process ends with its command: freeing it record by record costs milliseconds
// that the exit spares. Held through a pointer that is never freed, so it stays reachable.
class LeftToExit {
public:
    // Keeps a reference, so the outcome must be declared before this object: locals are destroyed
    // in reverse order, and the destructor still moves from it.
    LeftToExit(SyncSession::Outcome& outcome, bool leave) : outcome_(outcome), leave_(leave) {}
    // Not copyable, because two objects on one outcome would each move it away, the second finding
    // it already emptied.
    LeftToExit(const LeftToExit&) = delete;
    LeftToExit& operator=(const LeftToExit&) = delete;
    ~LeftToExit() {
        if (!leave_) return;
        // An exception leaving a destructor ends the process. If there is no memory to keep the
        // outcome, it stays with its owner and is freed in the ordinary way.
        try {
            // Created at the first use. The vector itself is never destroyed, since only the
            // pointer is static, so its records are not freed at exit either.
            static auto* const kept = new std::vector<SyncSession::Outcome>;
            kept->push_back(std::move(outcome_));
        } catch (const std::bad_alloc&) {
        }
    }

private:
    SyncSession::Outcome& outcome_;
    bool leave_;
};

// Settles the phone and the route, runs one session, then turns its outcome into text or JSON and
// an exit code. Failures with a message of their own end in context.fail; other exceptions pass on
// to the caller.
int sync(Context& context, const SyncArgs& args) {
    const Environment& env = context.env;
    auto store = PairingStore::commandLine(env.getenv);
    // Checked before any route is looked for, as a search could find no phone to sync with.
    if (store->phones().empty()) throw CommandError("No phone is paired yet. Pair one with `zorbits pair CODE` first.");
    std::optional<PairedPhone> named;
    if (args.phoneOption->count() > 0) named = findPairedPhone(*store, args.phone);
    std::optional<Transport> route = chosenRoute(args.route);
    // Noted before the next line fills in a default route, after which a route the user chose
    // could no longer be told from one that was found.
    const bool routeChosen = route.has_value();
    if (!route) route = defaultRoute(*store, named, env.getenv, env.stop);
    // The phone looked for: the one named, else the only one paired; a failure to find it
    // is told as for a named one. With several paired and none named, any of them.
    std::optional<PairedPhone> sought = named;
    const auto phones = store->phones();
    // `sought` is for wording failures, while `named` is also enforced once a phone answers. With
    // one phone paired and none named, sought is that phone and named stays empty, so
    // commandLineServices does not compare the phone reached with it.
    if (!sought && phones.size() == 1) sought = phones.front();
    // Filled only when the search was open to several phones: none named, no route chosen and more
    // than one paired. Two paired phones and no arguments fill it; adding --usb leaves it empty.
    const std::vector<std::string> anyOf =
        !sought && !routeChosen && phones.size() > 1 ? pairedPhonesSought(*store) : std::vector<std::string>{};

    const Zorbits zorbits(store, {}, env.getenv);
    SyncSession::Services services = commandLineServices(context, zorbits, *route, named, sought, anyOf);
    const SyncSession session(std::move(services), *store);

    SyncSession::Options options;
    options.dryRun = args.dryRun;
    options.libraryScan = args.noScan ? LibraryScan::skip : LibraryScan::scan;
    // The guard is on for every sync from the command line; --max-delete moves its limit but does
    // not switch it off.
    options.guardDeletes = true;
    // An explicit 0 must arrive as a limit of 0, not as no limit given. Without a value the
    // default described in the option's help applies.
    const std::optional<std::int64_t> maxDelete =
        args.maxDeleteOption->count() > 0 ? std::optional<std::int64_t>(args.maxDelete) : std::nullopt;
    options.maxDelete = maxDelete;

    // JSON output stays a single document: no progress then.
    std::ostringstream discarded;
    // The display may write to `discarded`, which is declared first so that it outlives it. For
    // JSON the terminal flag is off as well, whatever the output is.
    ProgressDisplay display(args.json ? static_cast<std::ostream&>(discarded) : env.out, env.terminal && !args.json,
                            env.columns);
    SyncSession::Callbacks callbacks;
    callbacks.stage = [&](SyncSession::Stage stage) {
        // A stage without a text leaves the display as it was.
        if (const std::string text = app::stageText(stage, options.libraryScan); !text.empty()) display.stage(text);
    };
    // Stays empty until a phone has answered, which is how the last handler below tells a
    // connection that was lost from one that was never made.
    std::optional<std::string> reached;
    callbacks.connected = [&](const PairedPhone& phone, const std::string& via) {
        reached = phone.name;
        display.stage(fmt::format("Connected to {} over {}.", escapedControls(phone.name), escapedControls(via)));
    };
    callbacks.progress = [&](const SyncProgress& progress) { display.report(progress); };
    callbacks.converting = [&](const ConversionProgress& progress) {
        if (!progress.title.empty()) display.note(app::conversionText(progress));
    };

    SyncSession::Outcome outcome;
    // Declared right after the outcome and outside the try block, so that it covers the early
    // returns as well as the normal end.
    const LeftToExit leftToExit(outcome, env.endsWithCommand);
    try {
        outcome = session.run(options, callbacks, env.stop);
    } catch (const TooManyDeletes& e) {
        display.finish();
        // The suggested limit is the exact number this sync wanted to remove, so repeating the
        // command with it allows these deletes and no more.
        return context.fail(e.what(), kExitFailed, {fmt::format("To allow it: zorbits sync --max-delete {}", e.deletes())});
    } catch (const PhoneDisconnected& e) {
        display.finish();
        return context.fail(e.what(), kExitFailed,
                            {"Check the phone's USB cable or Wi-Fi and that the app is open, then run zorbits sync again."});
    } catch (const Cancelled&) {
        display.finish();
        return context.fail("Sync stopped. Songs already sent stay on the phone; the next sync goes on from there.",
                            kExitInterrupted);
    } catch (const std::exception& e) {
        // The connection failed after it was made: said with the phone's name.
        const auto text = reached ? connectionFailureText(e, *reached) : std::nullopt;
        // Rethrown unchanged when no phone had been reached or when the error is not one that
        // connectionFailureText puts into words, so that the caller reports it.
        if (!text) throw;
        display.finish();
        return context.fail(*text, kExitFailed);
    }
    display.finish();
    // Only a sync that ran to its end gets here, and a dry run is left out because it promises to
    // change nothing.
    if (!args.dryRun) rememberAddress(context, *store, outcome.phone.phoneId, *route);

    if (args.dryRun) {
        // Worked out from the finished plan, because a dry run returns its plan where the real
        // sync would stop with an error.
        const std::optional<std::string> refusal = dryRunRefusal(outcome, maxDelete);
        if (args.json) {
            Json j = planJson(outcome, maxDelete);
            j["phone"] = phoneJson(outcome.phone, true);
            j["route"] = routeJson(*route, outcome.phone);
            j["refused"] = refusal ? Json(*refusal) : Json(nullptr);
            context.printJson(j);
        } else {
            printPlan(context, outcome, maxDelete);
        }
        if (refusal) {
            // The plan is the answer; the refusal goes to stderr only, so that JSON stays one document.
            env.err << *refusal << '\n';
            // The dry run itself succeeded, but the exit code answers for the real sync, so a
            // script can use it as a test beforehand.
            return kExitFailed;
        }
        return kExitOk;
    }
    // Dereferenced without a check, so a real run has to have filled the report. Dry runs have
    // returned above.
    const SyncReport& report = *outcome.report;
    if (args.json) {
        // The record as stored now, with its new last-sync date.
        const PairedPhone phone = store->phone(outcome.phone.phoneId).value_or(outcome.phone);
        context.printJson({{"phone", phoneJson(phone, true)},
                           {"route", routeJson(*route, outcome.phone)},
                           {"summary", outcome.summary},
                           {"problems", outcome.problems},
                           {"report", reportJson(report)},
                           {"stats", statsJson(outcome.stats)},
                           {"scan", scanJson(outcome)},
                           {"conversion", conversionJson(outcome)},
                           {"fill", fillJson(outcome)}});
    } else {
        env.out << outcome.summary << '\n';
        for (const auto& line : outcome.problems) env.out << "  " << line << '\n';
        // Only the text output has this hint; in JSON the songs left out and their reasons are in
        // the report's "skipped" list.
        if (const std::string hint = outcome.converting ? "" : convertHint(outcome.plan.skipped, outcome.phone.name);
            !hint.empty())
            env.out << hint << '\n';
        // Says nothing when conversion is on but no song needed it this time.
        if (outcome.converting && !outcome.converted.empty())
            env.out << fmt::format("Converted {} for this sync; the cache of conversions holds {}, {}.\n",
                                   counted(static_cast<std::int64_t>(outcome.converted.size()), "song"),
                                   counted(outcome.cache.entries, "song"), byteCount(outcome.cache.bytes));
    }
    // Songs that could not be sent make the sync a failure for scripts; skipped ones do not.
    return report.failed.empty() ? kExitOk : kExitFailed;
}

}  // namespace

// Recognises songs left out for their format by the wording of the reason, since that is what a
// skipped track carries here. The pattern is taken from SkipReason itself, so a new wording there
// is followed as long as the extension stays just before a closing bracket.
std::string convertHint(const std::vector<SkippedTrack>& skipped, const std::string& phone) {
    const std::string prefix = SkipReason::unsupportedFormat("");  // "unsupported format (.)"
    // Drops the closing bracket and leaves "unsupported format (.", 21 characters. It is a view
    // into `prefix`, which must therefore stay alive and unchanged.
    const std::string_view start = std::string_view(prefix).substr(0, prefix.size() - 1);
    std::int64_t convertible = 0;
    for (const auto& s : skipped) {
        if (!s.reason.starts_with(start) || !s.reason.ends_with(")")) continue;
        // For "unsupported format (.FLAC)", 26 characters, this takes 26 - 21 - 1 = 4 from
        // position 21, "FLAC", lowercased for the lookup. The length cannot go below zero: the
        // start ends in a full stop and the reason in a bracket, so a match has at least 22
        // characters.
        const std::string extension = s.reason.substr(start.size(), s.reason.size() - start.size() - 1);
        if (Conversion::convertibleExtensions().contains(lowercased(extension))) ++convertible;
    }
    if (convertible == 0) return {};
    return fmt::format("{} of other formats can be converted for the phone: zorbits select {} --convert",
                       convertible == 1 ? std::string("1 song") : fmt::format("{} songs", convertible),
                       phone.empty() ? std::string("PHONE") : "\"" + escapedControls(phone) + "\"");
}

// The one place where the room is judged for the text, the JSON and the refusal, so the three
// cannot disagree.
bool planFits(const SyncPlan& plan, std::int64_t freeBytes) {
    return SyncRunner::fitsWithReserve(freeBytes, plan.bytesNeeded);  // exact for any value a phone sends
}

std::optional<std::string> dryRunRefusal(const SyncSession::Outcome& o, const std::optional<std::int64_t>& maxDelete) {
    const auto deletes = static_cast<std::int64_t>(o.plan.deletes.size());
    const auto onPhone = static_cast<std::int64_t>(o.manifest.tracks.size());
    std::string reason;
    // The delete guard comes first, so it is the reason given when space is short too. With 60 of
    // 100 songs to remove and the guard tripped, the sentence ends in `--max-delete 60`, the
    // number that would let it through.
    if (SyncSession::tooManyDeletes(deletes, onPhone, maxDelete))
        reason = fmt::format("it would remove {} of the {} songs on the phone. To allow it: zorbits sync --max-delete {}",
                             deletes, onPhone, deletes);
    else if (!planFits(o.plan, o.freeBytes))
        reason = ZorbitsError::notEnoughSpace(o.plan.bytesNeeded, o.freeBytes).what();
    else
        return std::nullopt;
    return "The real sync would stop here, before changing anything: " + reason;
}

// Takes the standard services and replaces only `connect`, wrapping the original so that its
// failures are explained and the phone that answers is checked.
SyncSession::Services commandLineServices(const Context& context, const Zorbits& zorbits, const Transport& route,
                                          const std::optional<PairedPhone>& named,
                                          const std::optional<PairedPhone>& sought,
                                          const std::vector<std::string>& anyOf) {
    SyncSession::Services services = SyncSession::standardServices(zorbits, route, context.libraryPath());
    // Everything is captured by value because the function is called after this one has returned.
    // The original connect is copied before the assignment replaces it; reaching it through
    // `services` instead would make the wrapper call itself.
    services.connect = [connect = services.connect, named, sought, route, anyOf](std::stop_token stop) {
        // Called on the spot so that the connection is initialised from the try block, while the
        // check below stays outside it and its error is not explained as a failure to reach the
        // phone.
        SyncSession::Connection connection = [&] {
            try {
                return connect(stop);
            } catch (...) {
                // Both calls run inside the handler, where the current exception is still at hand.
                // Nothing is returned after them, so the second must end by throwing.
                explainNonePairedFound(anyOf);
                explainReachFailure(sought ? sought->name : std::string(), route, sought.has_value());
            }
        }();
        // The phone reached must be the one named (a Wi-Fi name can be another's).
        if (named) checkReached(connection.phone, *named);
        return connection;
    };
    return services;
}

void addSyncCommand(CLI::App& app, Context& context) {
    // Shared because parsing happens after this function returns. The callback holds a copy of the
    // pointer, and the action it sets holds another, so the values last until the command has run.
    auto args = std::make_shared<SyncArgs>();
    CLI::App* sync = app.add_subcommand(
        "sync", "Sync a paired phone: plays back into the library first, then songs, covers, playlists and details");
    args->phoneOption = sync->add_option("PHONE", args->phone, "The phone's name or id (default: the only one reachable)");
    addRouteOptions(*sync, args->route);
    sync->add_flag("--dry-run", args->dryRun, "Show what the sync would do, and change nothing");
    sync->add_flag("--no-scan", args->noScan,
                   "Sync the library as last scanned (by default the music folders are scanned first, so songs "
                   "added or deleted there are seen)");
    // The check turns down a negative N while parsing, so sync() only sees limits of 0 and up.
    args->maxDeleteOption = sync->add_option("--max-delete", args->maxDelete,
                                             "Allow up to N songs to be removed from the phone (by default a sync "
                                             "stops before removing more than half of them, when that is over 20)")
                                ->check(CLI::Validator(CLI::NonNegativeNumber).description(""))  // "N", not "N:NONNEGATIVE"
                                ->type_name("N");
    sync->add_flag("--json", args->json, "Print JSON for scripts");
    // Parsing only records the action; the sync starts when the caller runs it. The function's
    // name is written in full because the local variable `sync` hides it. The context is captured
    // by reference and must outlive both.
    sync->callback([&context, args] { context.action = [&context, args] { return ::zorbits::cli::sync(context, *args); }; });
}

}  // namespace zorbits::cli
