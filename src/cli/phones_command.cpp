// zorbits phones [--json]
// zorbits select PHONE [--entire-library | --no-entire-library] [--artist NAME]...
//                [--remove-artist NAME]... [--playlist NAME-OR-ID]... [--remove-playlist NAME-OR-ID]...
//                [--clear] [--convert | --no-convert] [--show]
#include "cli/context.h"
#include "zorbits/core/outside_text.h"
#include "cli/phones.h"
#include "zorbits/app/plural.h"
#include "zorbits/app/selection.h"
#include "zorbits/core/bytecount.h"
#include "zorbits/core/text.h"
#include "zorbits/library/database.h"
#include "zorbits/library/reader.h"
#include "zorbits/sync/conversion_settings.h"

#include <fmt/format.h>

#include <ctime>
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
    j["lastSync"] = phone.lastSync ? Json(isoDateTime(*phone.lastSync)) : Json(nullptr);
    if (phone.usbSerial) j["usbSerial"] = *phone.usbSerial;
    return j;
}

std::string localDateTime(std::chrono::sys_seconds time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    if (!localtime_r(&t, &local)) return isoDateTime(time);
    char text[32];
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

struct SelectArgs {
    std::string phone;
    bool entireLibrary = false;
    std::vector<std::string> addArtists, removeArtists, addPlaylists, removePlaylists;
    bool clear = false;
    bool show = false;
    bool json = false;
    std::optional<bool> convert;
    SelectionRequest request;  // the edits in the order typed, filled after parsing
};

// The library as a phone gets it: with the songs of other formats when it converts them.
std::optional<MusicLibrary> readLibrary(const Context& context, bool converts) {
    try {
        const LibraryDatabase database(context.libraryPath(), LibraryDatabase::Mode::readOnly);
        return loadMusicLibrary(database, context.env.stop, converts ? Convertible::keep : Convertible::skip);
    } catch (const LibraryDatabaseError&) {
        return std::nullopt;
    }
}

void showSelection(Context& context, const PairedPhone& phone, const SyncSettings& settings,
                   const MusicLibrary* library, bool converts) {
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
    for (const auto& pid : settings.playlistIds) {
        const auto name = names.find(pid);
        out << "  playlist  " << pid << ' '
            << (name != names.end() ? name->second : std::string("(no longer in the library)")) << '\n';
    }
    if (converts) out << "  songs of other formats (Ogg, Opus, \u2026) are converted for it\n";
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

int select(Context& context, const SelectArgs& args) {
    auto store = commandLineStore(context);
    const PairedPhone phone = findPairedPhone(*store, args.phone);
    ConversionSettings conversion(store->directory());
    // Counted as the next sync will send them: the songs it converts among them.
    const bool converts = args.convert.value_or(conversion.converts(phone.phoneId));
    const std::optional<MusicLibrary> library = readLibrary(context, converts);
    const MusicLibrary* snapshot = library ? &*library : nullptr;

    const bool changes = args.request.clear || args.request.entireLibrary || !args.request.edits.empty();
    SyncSettings settings = phone.syncSettings();
    std::vector<std::string> notes;
    if (changes) {
        SelectionChange change = editSelection(settings, args.request, snapshot);
        store->update(phone.phoneId, [&](PairedPhone& record) { record.sync = change.settings; });
        settings = std::move(change.settings);
        notes = std::move(change.notes);
    }
    if (args.convert) {
        conversion.setConverts(phone.phoneId, *args.convert);
        notes.push_back((*args.convert ? "Songs of other formats (Ogg, Opus, \u2026) will be converted for "
                                       : "Songs of other formats are no longer converted for ") +
                        phone.name + ".");
    }
    if (args.json) {
        Json j = selectionJson(phone, settings, snapshot, notes);
        j["convert"] = conversion.converts(phone.phoneId);
        context.printJson(j);
        return kExitOk;
    }
    for (const auto& note : notes) context.env.out << note << '\n';
    if (args.show || (!changes && !args.convert))
        showSelection(context, phone, settings, snapshot, conversion.converts(phone.phoneId));
    return kExitOk;
}

// The edits in the order they were typed.
std::vector<SelectionEdit> editsInOrder(const CLI::App& command, const std::map<const CLI::Option*, SelectionEdit::Kind>& kinds) {
    std::vector<SelectionEdit> edits;
    std::map<const CLI::Option*, std::size_t> used;
    for (const CLI::Option* option : command.parse_order()) {
        const auto kind = kinds.find(option);
        if (kind == kinds.end()) continue;
        const std::size_t index = used[option]++;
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
    CLI::Option* entire =
        select->add_flag("--entire-library,!--no-entire-library", args->entireLibrary, "Sync the whole library (or not)");
    using Kind = SelectionEdit::Kind;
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
    select->callback([&context, args, select, kinds, entire, convert, convertOption] {
        args->convert = convertOption->count() > 0 ? std::optional<bool>(*convert) : std::nullopt;
        args->request = {args->clear, entire->count() > 0 ? std::optional<bool>(args->entireLibrary) : std::nullopt,
                         editsInOrder(*select, kinds)};
        context.action = [&context, args] { return ::zorbits::cli::select(context, *args); };
    });
}

}  // namespace zorbits::cli
