// zorbits phones [--json]
// zorbits select PHONE [--entire-library | --no-entire-library] [--artist NAME]...
//                [--remove-artist NAME]... [--playlist NAME-OR-ID]... [--remove-playlist NAME-OR-ID]...
//                [--clear] [--convert | --no-convert] [--fill ORDER | --no-fill] [--fill-size SIZE|free]
//                [--fill-leave-free SIZE] [--whole-albums | --no-whole-albums] [--min-rating N]
//                [--played-only | --no-played-only] [--leave-out-genre NAME]... [--leave-out-artist NAME]...
//                [--no-leave-out] [--reshuffle] [--auto-sync | --no-auto-sync] [--show]
#include "cli/context.h"
#include "zorbits/core/outside_text.h"
#include "cli/phones.h"
#include "zorbits/app/auto_sync.h"
#include "zorbits/app/plural.h"
#include "zorbits/app/selection.h"
#include "zorbits/core/bytecount.h"
#include "zorbits/core/text.h"
#include "zorbits/library/database.h"
#include "zorbits/library/reader.h"
#include "zorbits/sync/conversion_settings.h"
#include "zorbits/sync/fill_settings.h"

#include <fmt/format.h>

#include <ctime>
#include <random>
#include <map>
#include <memory>

namespace zorbits::cli {

using app::counted;
using app::editSelection;
using app::selectionSize;
using app::selectionSummary;
using app::SelectionChange;
using app::SelectionEdit;
using app::SelectionRequest;
using app::SelectionSize;

// Lists the paired phones, and shows or changes what one of them gets: selection, conversion,
// automatic sync and fill. The `select` callback turns the parsed options into a SelectArgs where
// an option not typed is absent. The handler then finds the phone, reads the library, checks the
// fill options, stores the changes one after another while collecting notes, and prints. The
// choices are kept in separate stores under the phone's id, so an error midway leaves the earlier
// ones saved.
Json phoneJson(const PairedPhone& phone, bool hasToken) {
    const SyncSettings settings = phone.syncSettings();
    Json j = {{"id", phone.phoneId},
              {"name", phone.name},
              {"pairedAt", isoDateTime(phone.pairedAt)},
              {"selection",
               {{"entireLibrary", settings.entireLibrary},
                {"artists", settings.artists},
                {"playlistIds", settings.playlistIds}}},
              {"selectionSummary", selectionSummary(settings)},
              {"paired", hasToken}};
    // "lastSync" is there even for a phone never synced, as null, while "usbSerial" is left out
    // when it isn't known.
    j["lastSync"] = phone.lastSync ? Json(isoDateTime(*phone.lastSync)) : Json(nullptr);
    if (phone.usbSerial) j["usbSerial"] = *phone.usbSerial;
    return j;
}

std::string localDateTime(std::chrono::sys_seconds time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    // localtime_r gives null for a moment it can't represent; the UTC form is shown then, so the
    // caller still gets a date.
    if (!localtime_r(&t, &local)) return isoDateTime(time);
    char text[32];
    // A usual result such as "2027-01-03 22:15" takes 16 characters and the closing zero, well
    // within the 32. strftime returns 0 when the text doesn't fit, and the buffer must not be read
    // then.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return length > 0 ? std::string(text, length) : isoDateTime(time);
}

namespace {

std::shared_ptr<PairingStore> commandLineStore(const Context& context) {
    return PairingStore::commandLine(context.env.getenv);
}

int listPhones(Context& context, bool json) {
    auto store = commandLineStore(context);
    const auto phones = store->phones();
    if (json) {
        Json list = Json::array();
        // The token is asked for separately from the record, because a record can be there without
        // one; "paired" is false then.
        for (const auto& phone : phones) list.push_back(phoneJson(phone, store->hasToken(phone.phoneId)));
        context.printJson(list);
        return kExitOk;
    }
    std::ostream& out = context.env.out;
    if (phones.empty()) {
        out << "No phones are paired. Pair one with `zorbits pair CODE`.\n";
        return kExitOk;
    }
    for (const auto& phone : phones) {
        out << escapedControls(phone.name) << (store->hasToken(phone.phoneId) ? "" : " (its token is missing: pair it again)") << '\n';
        out << "  id:         " << escapedControls(phone.phoneId) << '\n';
        out << "  last sync:  " << (phone.lastSync ? localDateTime(*phone.lastSync) : std::string("never")) << '\n';
        out << "  selection:  " << selectionSummary(phone.syncSettings()) << '\n';
    }
    return kExitOk;
}

// Many options are here twice: as the plain value the parser writes into, and as an optional the
// callback fills only if the option was typed. The handler reads the optionals, so `--min-rating
// 0` counts as a change although 0 is also the starting value.
struct SelectArgs {
    std::string phone;
    bool entireLibrary = false;
    // The parser collects the names here, but select doesn't read these lists: they have lost the
    // order between the options, which `request` keeps.
    std::vector<std::string> addArtists, removeArtists, addPlaylists, removePlaylists;
    bool clear = false;
    bool show = false;
    bool json = false;
    std::optional<bool> convert;
    std::optional<bool> autoSync;
    // The fill; each absent when not typed.
    std::optional<std::string> fill;
    bool noFill = false;
    std::optional<std::string> fillSize;
    std::optional<std::int64_t> fillLeaveFree;
    std::optional<bool> wholeAlbums;
    std::optional<std::int64_t> minRating;
    std::optional<bool> playedOnly;
    std::vector<std::string> leaveOutGenres, leaveOutArtists;
    bool noLeaveOut = false;
    bool reshuffle = false;
    // What the options parse into, before the callback says which were typed.
    std::string fillOrder, fillSizeText;
    std::int64_t fillLeaveFreeBytes = 0, minRatingValue = 0;
    SelectionRequest request;  // the edits in the order typed, filled after parsing
};

// The library as a phone gets it: with the songs of other formats when it converts them.
std::optional<MusicLibrary> readLibrary(const Context& context, bool converts) {
    // Without a readable database the selection can still be shown and stored, only without counts
    // and names. Other exceptions pass through to the caller.
    try {
        const LibraryDatabase database(context.libraryPath(), LibraryDatabase::Mode::readOnly);
        return loadMusicLibrary(database, context.env.stop, converts ? Convertible::keep : Convertible::skip);
    } catch (const LibraryDatabaseError&) {
        return std::nullopt;
    }
}

// "20GB", "800MB", "1.5 GB" (powers of 1000) as bytes; nothing for anything else.
std::optional<std::int64_t> parseByteSize(std::string text) {
    // With true, KB, MB and GB are powers of 1000. The validator rewrites the text in place and
    // returns an error message, empty on success: "20GB" becomes "20000000000", which stoll then
    // reads.
    const CLI::AsSizeValue size(true);
    try {
        if (!size(text).empty()) return std::nullopt;
        std::size_t used = 0;
        const long long bytes = std::stoll(text, &used);
        // A number without a unit is left as typed by the validator, so this check makes sure that
        // stoll used the whole text. A number too large for stoll throws and ends as nothing too.
        if (used != text.size() || bytes < 0) return std::nullopt;
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// "the rest with highest rated songs, leaving 2 GB free; whole albums; rated 60 or more"
std::string fillDescription(const FillSettings& f) {
    std::string out = fmt::format("the rest with {} songs", Fill::orderText(f.order));
    // These two orders don't fit the "with ... songs" wording, so they replace the whole opening.
    // The limits below are added to whichever text stands.
    if (f.order == FillOrder::longestUnplayed) out = "the rest with the songs not played for the longest";
    if (f.order == FillOrder::shuffle) out = "the rest with a shuffle of the library";
    // A size limit hides the space to leave free, though both can be stored: with 20GB and 2GB
    // set, only "up to" is shown.
    if (f.upTo)
        out += fmt::format(", up to {}", byteCount(*f.upTo));
    else if (f.leaveFree > 0)
        out += fmt::format(", leaving {} free", byteCount(f.leaveFree));
    if (f.wholeAlbums) out += "; whole albums";
    // 0 means any rating, so it isn't mentioned.
    if (f.minRating > 0) out += fmt::format("; rated {} or more", f.minRating);
    if (f.playedOnly) out += "; played at least once";
    const auto list = [](const std::vector<std::string>& names) {
        std::string text;
        for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
        return text;
    };
    if (!f.leaveOutGenres.empty()) out += "; leaving out genres " + list(f.leaveOutGenres);
    if (!f.leaveOutArtists.empty()) out += "; leaving out artists " + list(f.leaveOutArtists);
    return out;
}

// Tells whether an option that adjusts a fill was typed. The optionals are tested for being there,
// not for their value, so `--no-whole-albums` counts too. --fill and --no-fill are left to the
// callers, which treat them differently.
bool fillOptionsGiven(const SelectArgs& a) {
    return a.fillSize || a.fillLeaveFree || a.wholeAlbums || a.minRating || a.playedOnly || !a.leaveOutGenres.empty() ||
           !a.leaveOutArtists.empty() || a.noLeaveOut || a.reshuffle;
}

// The fill options typed, checked before anything is changed: the order and size they
// name, if any.
struct FillRequest {
    std::optional<FillOrder> order;
    // Empty both for "free" and for no --fill-size at all; changeFill looks at the typed option to
    // tell the two apart.
    std::optional<std::int64_t> upTo;
};

FillRequest checkFill(const FillSettingsStore& fills, const PairedPhone& phone, const SelectArgs& a) {
    const std::string name = escapedControls(phone.name);
    // Refused rather than ignored, since the other options would have no fill left to act on.
    if (a.noFill && (a.fill || fillOptionsGiven(a)))
        throw CommandError("--no-fill turns the fill off; it takes no other fill option.");
    std::optional<FillOrder> order;
    if (a.fill) {
        order = Fill::parseOrder(*a.fill);
        if (!order)
            throw CommandError(fmt::format("No fill order called {}: highest-rated, most-played, recently-added, "
                                           "rotation or shuffle.", escapedControls(*a.fill)));
    }
    std::optional<std::int64_t> upTo;
    // "free" names no number: upTo stays empty, which stands for no size limit.
    if (a.fillSize && *a.fillSize != "free") {
        const auto bytes = parseByteSize(*a.fillSize);
        if (!bytes) throw CommandError(fmt::format("{} is no size: give one like 20GB or 800MB, or free.", escapedControls(*a.fillSize)));
        upTo = *bytes;
    }
    if (a.minRating && (*a.minRating < 0 || *a.minRating > 100))
        throw CommandError("--min-rating takes a rating from 0 to 100.");
    // An option such as --min-rating only adjusts a fill, so it needs a stored one or a --fill in
    // the same command.
    if (!a.noFill && !order && !fills.find(phone.phoneId))
        throw CommandError(fmt::format("{} is not filled: turn the fill on with --fill ORDER first.", name));
    return {order, upTo};
}

// Applies the fill options typed to the phone's stored choices; the notes say what changed.
void changeFill(FillSettingsStore& fills, const PairedPhone& phone, const SelectArgs& a, const FillRequest& request,
                std::vector<std::string>& notes) {
    const std::string name = escapedControls(phone.name);
    const std::optional<FillOrder>& order = request.order;
    const std::optional<std::int64_t>& upTo = request.upTo;
    // The callback edits the stored choice itself: an empty optional turns the fill off, and a
    // value creates or replaces it.
    fills.change(phone.phoneId, [&](std::optional<FillSettings>& current) {
        // Turning off a fill that isn't on adds no note, so repeating the command is harmless and
        // quiet.
        if (a.noFill) {
            if (current) notes.push_back(name + " is no longer filled past its selection.");
            current.reset();
            return;
        }
        // Asked again on the stored value: checkFill looked earlier, and the fill may have been
        // turned off since.
        if (!current && !order) throw CommandError(fmt::format("{} is not filled: turn the fill on with --fill ORDER first.", name));
        const bool was = current.has_value();
        // Starts from what is stored, so options not typed keep their values; a new fill starts
        // from the defaults.
        FillSettings f = current.value_or(FillSettings{});
        if (order) f.order = *order;
        // Tests the typed option, not upTo: `--fill-size free` has to replace a stored 20GB with
        // nothing.
        if (a.fillSize) f.upTo = upTo;
        if (a.fillLeaveFree) f.leaveFree = std::max<std::int64_t>(*a.fillLeaveFree, 0);
        if (a.wholeAlbums) f.wholeAlbums = *a.wholeAlbums;
        if (a.minRating) f.minRating = *a.minRating;
        if (a.playedOnly) f.playedOnly = *a.playedOnly;
        // Clearing comes before adding, so both can be used at once: with Pop stored,
        // `--no-leave-out --leave-out-genre Jazz` empties the list and then leaves only Jazz in
        // it.
        if (a.noLeaveOut) f.leaveOutGenres.clear(), f.leaveOutArtists.clear();
        // A name already in the list isn't added twice. The comparison is exact, so "Jazz" and
        // "jazz" are two entries.
        for (const auto& g : a.leaveOutGenres)
            if (std::find(f.leaveOutGenres.begin(), f.leaveOutGenres.end(), g) == f.leaveOutGenres.end())
                f.leaveOutGenres.push_back(g);
        for (const auto& n : a.leaveOutArtists)
            if (std::find(f.leaveOutArtists.begin(), f.leaveOutArtists.end(), n) == f.leaveOutArtists.end())
                f.leaveOutArtists.push_back(n);
        if (a.reshuffle) {
            std::random_device random;
            // One draw fills the upper half of the 64-bit seed and another the lower half. The
            // seed is stored with the fill, so the shuffle can stay the same until it is dealt
            // again.
            f.seed = (static_cast<std::uint64_t>(random()) << 32) ^ random();
            notes.push_back(fmt::format("The shuffle of {} is dealt again{}.", name,
                                        f.order == FillOrder::shuffle ? "" : " (it counts once the fill is a shuffle)"));
        }
        // Must come before the assignment below, which would make the two equal. `was` is tested
        // first because *current may be read only when there was a fill. Typing the stored values
        // again gives no note.
        if (!was || f != *current) notes.push_back(fmt::format("{} will be filled with {}.", name, fillDescription(f)));
        current = f;
    });
}

// `settings` is passed beside the phone because that record was read before any change and still
// holds the old selection. `library` may be null; the song count and size are left out then.
void showSelection(Context& context, const PairedPhone& phone, const SyncSettings& settings,
                   const MusicLibrary* library, bool converts, const std::optional<FillSettings>& fill) {
    std::ostream& out = context.env.out;
    out << fmt::format("{} syncs {}", escapedControls(phone.name), selectionSummary(settings));
    if (library) {
        const SelectionSize size = selectionSize(*library, settings);
        out << fmt::format(": {}, {}", counted(size.songs, "song"), byteCount(size.bytes));
    }
    out << ".\n";
    for (const auto& artist : settings.artists) out << "  artist    " << artist << '\n';
    std::map<std::string, std::string> names;
    if (library)
        for (const auto& playlist : library->playlists) names.emplace(playlist.pid, playlist.displayName());
    // The selection stores playlist ids, not names, so a renamed playlist appears here under its
    // present name.
    for (const auto& pid : settings.playlistIds) {
        const auto name = names.find(pid);
        out << "  playlist  " << pid << ' '
            << (name != names.end() ? name->second : std::string("(no longer in the library)")) << '\n';
    }
    if (converts) out << "  songs of other formats (Ogg, Opus, \u2026) are converted for it\n";
    if (fill) out << "  fill      " << fillDescription(*fill) << '\n';
}

Json selectionJson(const PairedPhone& phone, const SyncSettings& settings, const MusicLibrary* library,
                   const std::vector<std::string>& notes) {
    std::map<std::string, std::string> names;
    if (library)
        for (const auto& playlist : library->playlists) names.emplace(playlist.pid, playlist.displayName());
    Json playlists = Json::array();
    for (const auto& pid : settings.playlistIds) {
        const auto name = names.find(pid);
        // A stored playlist the library no longer has keeps its id, without a name.
        playlists.push_back({{"id", pid}, {"name", name != names.end() ? Json(name->second) : Json(nullptr)}});
    }
    Json j = {{"phone", {{"id", phone.phoneId}, {"name", phone.name}}},
              {"entireLibrary", settings.entireLibrary},
              {"artists", settings.artists},
              {"playlists", playlists},
              {"summary", selectionSummary(settings)},
              {"notes", notes}};
    // Null rather than 0 when there is no library, so a script can tell "not known" from a
    // selection without songs.
    if (library) {
        const SelectionSize size = selectionSize(*library, settings);
        j["songs"] = size.songs;
        j["bytes"] = size.bytes;
    } else {
        j["songs"] = nullptr;
        j["bytes"] = nullptr;
    }
    return j;
}

// Everything that can be refused by looking at the fill options alone is refused before the first
// store is written. The later steps each write their own store and add to the same notes, which
// are printed in that order at the end.
int select(Context& context, const SelectArgs& args) {
    auto store = commandLineStore(context);
    const PairedPhone phone = findPairedPhone(*store, args.phone);
    ConversionSettings conversion(store->directory());
    // Counted as the next sync will send them: the songs it converts among them.
    const bool converts = args.convert.value_or(conversion.converts(phone.phoneId));
    const std::optional<MusicLibrary> library = readLibrary(context, converts);
    // Points into `library`, which therefore has to stay in place to the end. Null stands for no
    // readable library.
    const MusicLibrary* snapshot = library ? &*library : nullptr;

    FillSettingsStore fills(store->directory());
    const bool fillChanges = args.fill || args.noFill || fillOptionsGiven(args);
    // If this check came after the selection is stored, a mistyped --fill-size would end the
    // command with an error but the selection already changed.
    const FillRequest fillRequest = fillChanges ? checkFill(fills, phone, args) : FillRequest{};

    // entireLibrary is an optional, so `--no-entire-library` counts as a change although its value
    // is false.
    const bool changes = args.request.clear || args.request.entireLibrary || !args.request.edits.empty();
    SyncSettings settings = phone.syncSettings();
    std::vector<std::string> notes;
    if (changes) {
        SelectionChange change = editSelection(settings, args.request, snapshot);
        // The settings are copied into the record here and moved from only on the next line, so
        // these two steps can't be swapped. `phone` isn't updated; `settings` is what the output
        // below has to use.
        store->update(phone.phoneId, [&](PairedPhone& record) { record.sync = change.settings; });
        settings = std::move(change.settings);
        notes = std::move(change.notes);
    }
    if (args.convert) {
        // Saved before the output asks conversion.converts again, so what is shown is the stored
        // choice.
        conversion.setConverts(phone.phoneId, *args.convert);
        notes.push_back((*args.convert ? "Songs of other formats (Ogg, Opus, \u2026) will be converted for "
                                       : "Songs of other formats are no longer converted for ") +
                        phone.name + ".");
    }
    // The desktop app syncs by itself, so the choice lives in its folder, by the phone's id.
    const app::AutoSyncSettings autoSync(PairingStore::standard(context.env.getenv)->directory());
    if (args.autoSync) {
        autoSync.setEnabled(phone.phoneId, *args.autoSync);
        notes.push_back(*args.autoSync ? "The desktop app will sync " + phone.name + " by itself when it connects."
                                       : phone.name + " no longer syncs by itself when it connects.");
    }
    if (fillChanges) changeFill(fills, phone, args, fillRequest, notes);
    // Read back after the change, so the output shows the fill as stored, or none after --no-fill.
    const std::optional<FillSettings> fill = fills.find(phone.phoneId);
    if (args.json) {
        Json j = selectionJson(phone, settings, snapshot, notes);
        j["convert"] = conversion.converts(phone.phoneId);
        j["autoSync"] = autoSync.enabled(phone.phoneId);
        j["fill"] = fill ? fillSettingsJson(*fill) : Json(nullptr);
        if (fill) j["fillSummary"] = fillDescription(*fill);
        context.printJson(j);
        return kExitOk;
    }
    for (const auto& note : notes) context.env.out << note << '\n';
    // With no change typed, `zorbits select PHONE` shows the selection; after a change only the
    // notes appear unless --show is given. The JSON form has returned by now and includes the
    // selection either way.
    if (args.show || (!changes && !args.convert && !args.autoSync && !fillChanges))
        showSelection(context, phone, settings, snapshot, conversion.converts(phone.phoneId), fill);
    return kExitOk;
}

// The edits in the order they were typed.
std::vector<SelectionEdit> editsInOrder(const CLI::App& command, const std::map<const CLI::Option*, SelectionEdit::Kind>& kinds) {
    std::vector<SelectionEdit> edits;
    // Counts how many values of each option have been used. The parse order names an option once
    // for each value typed: `--artist A --playlist P --artist B` gives artist, playlist, artist.
    // The counts 0, 0 and 1 then pick A, P and B, so the edits come out as typed.
    std::map<const CLI::Option*, std::size_t> used;
    for (const CLI::Option* option : command.parse_order()) {
        const auto kind = kinds.find(option);
        // Options that aren't edits, such as PHONE or --json, are in the parse order too and are
        // passed over.
        if (kind == kinds.end()) continue;
        const std::size_t index = used[option]++;
        // Keeps the index within the option's values, should the parse order name it more often
        // than it has any.
        if (index < option->results().size()) edits.push_back({kind->second, option->results()[index]});
    }
    return edits;
}

}  // namespace

void addPhonesCommands(CLI::App& app, Context& context) {
    auto json = std::make_shared<bool>(false);
    CLI::App* phones = app.add_subcommand("phones", "List the paired phones: name, id, last sync, selection");
    phones->add_flag("--json", *json, "Print JSON for scripts");
    phones->callback([&context, json] { context.action = [&context, json] { return listPhones(context, *json); }; });

    auto args = std::make_shared<SelectArgs>();
    CLI::App* select = app.add_subcommand("select", "Show or change what is synced to a phone");
    select->add_option("PHONE", args->phone, "The phone's name or id")->required();
    // The "!" makes the second spelling store false in the same variable. The value alone can't
    // tell that from neither being typed, so the option is kept for its count.
    CLI::Option* entire =
        select->add_flag("--entire-library,!--no-entire-library", args->entireLibrary, "Sync the whole library (or not)");
    using Kind = SelectionEdit::Kind;
    // Links each repeatable option to the edit it stands for, keyed by the pointer that
    // parse_order reports. allow_extra_args(false) lets an option take one value each time; a list
    // option would otherwise go on taking words, and a PHONE typed after `--artist A` could become
    // another artist.
    const std::map<const CLI::Option*, Kind> kinds = {
        {select->add_option("--artist", args->addArtists, "Add an artist (repeatable)")
             ->type_name("NAME")->allow_extra_args(false),
         Kind::addArtist},
        {select->add_option("--remove-artist", args->removeArtists, "Remove an artist (repeatable)")
             ->type_name("NAME")
             ->allow_extra_args(false),
         Kind::removeArtist},
        {select->add_option("--playlist", args->addPlaylists, "Add a playlist by name or id (repeatable)")
             ->type_name("NAME-OR-ID")
             ->allow_extra_args(false),
         Kind::addPlaylist},
        {select->add_option("--remove-playlist", args->removePlaylists, "Remove a playlist by name or id (repeatable)")
             ->type_name("NAME-OR-ID")
             ->allow_extra_args(false),
         Kind::removePlaylist},
    };
    select->add_flag("--clear", args->clear, "Start from an empty selection");
    select->add_flag("--show", args->show, "Show the selection (also after changing it)");
    select->add_flag("--json", args->json, "Print the selection (after any change) as JSON for scripts");
    auto convert = std::make_shared<bool>(false);
    CLI::Option* convertOption = select->add_flag(
        "--convert,!--no-convert", *convert,
        "Convert songs of other formats (Ogg, Opus, WMA, WavPack, ...) with ffmpeg for this phone (or not)");
    CLI::Option* fillOption =
        select
            ->add_option("--fill", args->fillOrder,
                         "Fill the rest of the phone with songs in this order: highest-rated, most-played, "
                         "recently-added, rotation (not played for the longest) or shuffle")
            ->type_name("ORDER");
    select->add_flag("--no-fill", args->noFill, "Fill nothing past the selection");
    // Kept as text because it also takes the word free; checkFill turns it into bytes later.
    CLI::Option* fillSizeOption =
        select->add_option("--fill-size", args->fillSizeText,
                           "Fill up to this size (20GB, 800MB, ...), or free: the phone's free space after the selection "
                           "(the default)")
            ->type_name("SIZE|free");
    // This one takes only sizes, so the parser converts it: "2GB" arrives as 2000000000, and text
    // that is no size is refused while parsing.
    CLI::Option* leaveFreeOption =
        select
            ->add_option("--fill-leave-free", args->fillLeaveFreeBytes,
                         "With the free space: leave this much more free (2GB, ...) beside the 500 MB always kept spare")
            ->transform(CLI::AsSizeValue(true).description(""))
            ->type_name("SIZE");
    auto autoSync = std::make_shared<bool>(false);
    CLI::Option* autoSyncOption = select->add_flag(
        "--auto-sync,!--no-auto-sync", *autoSync,
        "Sync this phone by itself when it connects, in the desktop app (or not)");
    auto wholeAlbums = std::make_shared<bool>(false);
    CLI::Option* wholeAlbumsOption = select->add_flag(
        "--whole-albums,!--no-whole-albums", *wholeAlbums,
        "Fill with whole albums only, each in the order of its best song (or single songs)");
    // Any whole number gets through here; checkFill holds it to 0-100.
    CLI::Option* minRatingOption =
        select->add_option("--min-rating", args->minRatingValue, "Fill with songs rated at least N (0-100; 0: any)")
            ->type_name("N");
    auto playedOnly = std::make_shared<bool>(false);
    CLI::Option* playedOnlyOption = select->add_flag("--played-only,!--no-played-only", *playedOnly,
                                                     "Fill with songs played at least once (or any)");
    // The order among these names doesn't matter, so the lists are used directly and the options
    // aren't in `kinds`.
    select->add_option("--leave-out-genre", args->leaveOutGenres, "Fill with no song of this genre (repeatable)")
        ->type_name("NAME")
        ->allow_extra_args(false);
    select->add_option("--leave-out-artist", args->leaveOutArtists, "Fill with no song of this artist (repeatable)")
        ->type_name("NAME")
        ->allow_extra_args(false);
    select->add_flag("--no-leave-out", args->noLeaveOut, "Leave out no genre or artist from the fill any more");
    select->add_flag("--reshuffle", args->reshuffle, "Deal the fill's shuffle again");
    // Runs once the options are parsed, when their counts are known. The captured option pointers
    // belong to the subcommand that also holds this callback, so they last as long as it does; the
    // values are shared pointers.
    select->callback([&context, args, select, kinds, entire, convert, convertOption, fillOption, fillSizeOption,
                      leaveFreeOption, wholeAlbums, wholeAlbumsOption, minRatingOption, playedOnly, playedOnlyOption,
                      autoSync, autoSyncOption] {
        // The count decides, the value follows: `--no-convert` has count 1 and false, giving an
        // optional that holds false, while an option not typed has count 0 and gives nothing. The
        // same pattern serves the options below.
        args->convert = convertOption->count() > 0 ? std::optional<bool>(*convert) : std::nullopt;
        args->autoSync = autoSyncOption->count() > 0 ? std::optional<bool>(*autoSync) : std::nullopt;
        const auto given = [](const CLI::Option* o) { return o->count() > 0; };
        args->fill = given(fillOption) ? std::optional<std::string>(args->fillOrder) : std::nullopt;
        args->fillSize = given(fillSizeOption) ? std::optional<std::string>(args->fillSizeText) : std::nullopt;
        args->fillLeaveFree = given(leaveFreeOption) ? std::optional<std::int64_t>(args->fillLeaveFreeBytes) : std::nullopt;
        args->wholeAlbums = given(wholeAlbumsOption) ? std::optional<bool>(*wholeAlbums) : std::nullopt;
        args->minRating = given(minRatingOption) ? std::optional<std::int64_t>(args->minRatingValue) : std::nullopt;
        args->playedOnly = given(playedOnlyOption) ? std::optional<bool>(*playedOnly) : std::nullopt;
        args->request = {args->clear, entire->count() > 0 ? std::optional<bool>(args->entireLibrary) : std::nullopt,
                         editsInOrder(*select, kinds)};
        // The full name is needed because the local variable `select`, the subcommand, hides the
        // function. The action needs only `args`, which now holds all that was typed.
        context.action = [&context, args] { return ::zorbits::cli::select(context, *args); };
    });
}

}  // namespace zorbits::cli
