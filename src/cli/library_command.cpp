// zorbits library scan [DIR...] | folders [--json] | forget DIR | import FILE
//                 | sources | use KIND [PATH] | forget-source (library_sources_command.cpp)
//                 | show [--artists | --playlists | --skipped] [--json] | converted [--limit SIZE] [--json]
#include "cli/context.h"
#include "cli/sync_road.h"
#include "zorbits/app/plural.h"
#include "zorbits/app/selection.h"
#include "zorbits/core/text.h"
#include "zorbits/library/database.h"
#include "zorbits/library/import.h"
#include "zorbits/library/music_folders.h"
#include "zorbits/library/reader.h"
#include "zorbits/library/scanner.h"
#include "zorbits/core/bytecount.h"
#include "zorbits/core/utf8.h"
#include "zorbits/library/conversion.h"
#include "zorbits/pairing/pairing_store.h"
#include "zorbits/sync/conversion_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace zorbits::cli {

using app::counted;

namespace {

// CLI11 fills these fields while it parses, through references taken in addLibraryCommand, so the
// object has to outlive that function; a shared_ptr held by the callback sees to it.
struct ScanArgs {
    std::vector<std::string> folders;
    bool json = false;
};

// Paths are shown as text (a name that is not UTF-8 read as Latin-1); texts of the library
// are UTF-8 already.
Json scanJson(const ScanReport& report, const std::vector<std::filesystem::path>& roots) {
    Json folders = Json::array();
    for (const auto& root : roots) folders.push_back(pathText(root));
    Json problems = Json::array();
    for (const ScanProblem& problem : report.problems)
        problems.push_back({{"file", pathText(problem.file)}, {"message", problem.message}});
    Json unavailable = Json::array();
    for (const auto& folder : report.unavailable) unavailable.push_back(pathText(folder));
    Json missing = Json::array();
    for (const MissingPlaylistEntry& m : report.missingEntries)
        missing.push_back({{"playlist", pathText(m.playlist)},
                           {"line", static_cast<std::int64_t>(m.line)},
                           {"entry", m.entry},
                           {"reason", m.reason}});
    // The whole number of lines that name no song, for each playlist. The text output of scan
    // prints only what exceeds the listed entries, so a script that wants the same figure has to
    // subtract.
    Json missingCounts = Json::array();
    for (const MissingPlaylistLines& m : report.missingCounts)
        missingCounts.push_back({{"playlist", pathText(m.playlist)}, {"lines", m.lines}});
    // Scripts read these key names, so renaming one breaks them. The lists are made as arrays
    // above and so appear as [] when there is nothing to report, not as null or a missing key.
    return {{"folders", folders},       {"added", report.added},     {"updated", report.updated},
            {"unchanged", report.unchanged}, {"removed", report.removed}, {"playlists", report.playlists},
            {"problems", problems},     {"unavailable", unavailable}, {"missingEntries", missing},
            {"missingCounts", missingCounts}};
}

// Checks the named folders, settles whether there is anything to scan, and only then opens the
// database for writing and hands folders, default folder and stop token to addMusicFolders.
// Problems with single files or playlists are printed but leave the exit status at kExitOk; only
// what throws makes the command fail.
int scan(Context& context, const ScanArgs& args) {
    std::vector<std::filesystem::path> folders;
    for (const std::string& folder : args.folders) {
        // Checked before the database is opened, so a mistyped folder makes no library.
        try {
            checkMusicFolder(folder);
        } catch (const MusicFolderError& e) {
            throw CommandError(e.what());
        }
        // A relative DIR is joined to the current directory here, so the path handed on means the
        // same folder wherever a later command is started. With `music` given in /home/u it
        // becomes /home/u/music.
        folders.push_back(std::filesystem::absolute(folder));
    }
    const std::filesystem::path defaultFolder = context.defaultMusicFolder();
    if (folders.empty()) {
        // Nothing named and nothing stored: the default folder, only when it is there (a
        // missing one would be stored for good). Nothing is made otherwise.
        std::error_code ec;
        // The order of the two tests matters: the read-only database is opened only once the file
        // is known to exist. It is a temporary, closed at the end of this statement and so before
        // the writable one is opened below. With the error code, a path that can't be examined
        // counts as not there instead of throwing.
        const bool stored = std::filesystem::exists(context.libraryPath(), ec) &&
                            !LibraryDatabase(context.libraryPath(), LibraryDatabase::Mode::readOnly).roots().empty();
        // A stored folder is enough to go on, even if the default folder does not exist. Only when
        // both are lacking is there nothing to scan, and the command ends before a database file
        // is made.
        if (!stored && !std::filesystem::is_directory(defaultFolder, ec))
            throw CommandError(fmt::format("The library has no music folder yet, and there is no {} to start with. "
                                           "Name one: zorbits library scan DIR",
                                           pathText(defaultFolder)));
    }
    LibraryDatabase database(context.libraryPath());
    ScanOptions options;
    options.defaultFolder = defaultFolder;
    // Lets a stop request from the command's environment reach the scan while it runs.
    options.stop = context.env.stop;
    const ScanReport report = addMusicFolders(database, folders, options);

    std::ostream& out = context.env.out;
    // Read after the scan, so that folders added by this very call are counted and listed too.
    const auto roots = database.roots();
    if (args.json) {
        context.printJson(scanJson(report, roots));
        return kExitOk;
    }
    out << fmt::format("Scanned {}: {} added, {} updated, {} unchanged, {} removed, {}.\n",
                       counted(static_cast<std::int64_t>(roots.size()), "music folder"), report.added,
                       report.updated, report.unchanged, report.removed, counted(report.playlists, "playlist"));
    for (const ScanProblem& problem : report.problems)
        out << fmt::format("  {}: {}\n", pathText(problem.file), problem.message);
    for (const auto& folder : report.unavailable)
        out << fmt::format("  Not available, its songs were kept: {}\n", pathText(folder));
    for (const MissingPlaylistEntry& m : report.missingEntries)
        out << fmt::format("  {}, line {}: {} ({})\n", pathText(m.playlist), m.line, m.entry, m.reason);
    for (const MissingPlaylistLines& m : report.missingCounts)
        if (const auto more = m.lines - static_cast<std::int64_t>(ScanReport::kMissingEntriesKept); more > 0)
            out << fmt::format("  {}: {} more that name no song\n", pathText(m.playlist), counted(more, "line"));
    return kExitOk;
}

// The library database, read only; before any scan or import, an error saying how to make one.
LibraryDatabase existingLibrary(const Context& context) {
    // With an error code a path that can't be examined is treated like a missing library, so the
    // user gets the advice below instead of a filesystem exception.
    std::error_code ec;
    if (!std::filesystem::exists(context.libraryPath(), ec))
        throw CommandError(fmt::format("There is no music library yet at {}. Make one with `zorbits library scan` (your "
                                       "music folder) or `zorbits library scan DIR`, or import a Library.xml with "
                                       "`zorbits library import FILE`.",
                                       pathText(context.libraryPath())));
    return LibraryDatabase(context.libraryPath(), LibraryDatabase::Mode::readOnly);
}

// "present, 1,204 songs" / "missing (not mounted?), 56 songs kept".
std::string folderText(const MusicFolder& f) {
    // Made once ahead of the switch because each state shows the count. Except for a present
    // folder the wording says "kept", to make plain that a drive that is not mounted has not cost
    // the library its songs.
    const std::string songs = counted(f.songs, "song");
    switch (f.state) {
    case MusicFolderState::present: return "present, " + songs;
    case MusicFolderState::missing: return fmt::format("missing (not mounted?), {} kept", songs);
    case MusicFolderState::empty: return fmt::format("empty (not mounted?), {} kept", songs);
    case MusicFolderState::unreadable: return fmt::format("can't be read, {} kept", songs);
    }
    // Reached only by a value outside the four states. There is no default case, so a compiler
    // that checks switches over enums can point here when a state is added.
    return songs;
}

// The JSON branch comes before the test for an empty list, so a script gets [] from a library
// without music folders, while a person gets the hint how to add one. A library that does not
// exist yet is an error in both forms, thrown by existingLibrary.
int folders(Context& context, bool json) {
    const LibraryDatabase database = existingLibrary(context);
    const std::vector<MusicFolder> list = musicFolders(database);
    if (json) {
        Json out = Json::array();
        for (const MusicFolder& f : list)
            out.push_back({{"folder", pathText(f.folder)},
                           {"state", stateName(f.state)},
                           {"songs", f.songs},
                           {"playlists", f.playlists}});
        context.printJson(out);
        return kExitOk;
    }
    std::ostream& out = context.env.out;
    if (list.empty()) {
        out << "The library has no music folders. Add one with `zorbits library scan DIR`.\n";
        return kExitOk;
    }
    for (const MusicFolder& f : list) out << fmt::format("{}: {}\n", pathText(f.folder), folderText(f));
    return kExitOk;
}

// Ends in one of three ways: an error naming the known folders if DIR is not one of them, a note
// that another folder keeps the songs, or the counts of what left the library. Only library
// entries are concerned; the files stay on disk.
int forget(Context& context, const std::string& folder) {
    // An empty argument names no folder, so it is refused as a usage error before any database is
    // opened.
    if (folder.empty()) throw UsageError("Name the music folder to forget: zorbits library forget DIR");
    // A library that is not there is not made here only to be told so.
    { const LibraryDatabase existing = existingLibrary(context); }
    // The read-only database of the check above was closed at the end of its block, so this
    // writable one does not overlap with it.
    LibraryDatabase database(context.libraryPath());
    const std::optional<ForgottenFolder> forgotten = forgetMusicFolder(database, folder);
    if (!forgotten) {
        std::string known;
        // The separator is chosen before the append, so the first name gets none: /a and /b become
        // "/a, /b". If the string is still empty after the loop there are no folders, which the
        // message below tells apart.
        for (const auto& root : database.roots()) known += (known.empty() ? "" : ", ") + pathText(root);
        throw CommandError(fmt::format("{} is not a music folder of the library. {}", folder,
                                       known.empty() ? std::string("It has none.") : "Its music folders: " + known + "."));
    }
    std::ostream& out = context.env.out;
    // Set when the songs remain under another music folder of the library. Nothing is said to have
    // left in that case, so the song and playlist counts are printed only in the other branch.
    if (forgotten->keptBy)
        out << fmt::format("Forgot the music folder {}; its songs stay in the library as part of {}.\n",
                           pathText(forgotten->folder), pathText(*forgotten->keptBy));
    else
        out << fmt::format("Forgot the music folder {}: {} and {} left the library (the files are untouched).\n",
                           pathText(forgotten->folder), counted(forgotten->songs, "song"),
                           counted(forgotten->playlists, "playlist"));
    return kExitOk;
}

int importXml(Context& context, const std::string& file) {
    // A file that is not there should not leave an empty library database behind.
    std::error_code ec;
    // A directory is refused as well as a missing path, and an error while looking counts as "not
    // a file". This has to stay ahead of the next line, which opens the database for writing.
    if (!std::filesystem::is_regular_file(file, ec)) throw CommandError(fmt::format("{} is not a file.", pathText(file)));
    LibraryDatabase database(context.libraryPath());
    const ImportReport report = LibraryXml::import(database, file);
    std::ostream& out = context.env.out;
    out << fmt::format("Imported {} and {} from {}", counted(report.tracks, "song"),
                       counted(report.playlists, "playlist"), pathText(file));
    // The sentence is built in pieces, with the full stop added last. Three removed songs give
    // "...; 3 songs no longer in the export.", none give just the first part and the stop.
    if (report.removed > 0) out << fmt::format("; {} no longer in the export", counted(report.removed, "song"));
    out << ".\n";
    // Problems are listed after the summary and don't change the exit status: the import counts as
    // done.
    for (const std::string& problem : report.problems) out << "  " << problem << '\n';
    return kExitOk;
}

// At most one of the first three is true, because addLibraryCommand declares the flags as
// excluding each other; with none of them show prints its summary. The json flag goes with any of
// the four forms.
struct ShowArgs {
    bool artists = false;
    bool playlists = false;
    bool skipped = false;
    bool json = false;
};

// Loads the library once for the playlists, the skipped songs and the summary; the artist list
// needs a wider load of its own. Each branch gathers its data first and then prints it as JSON or
// as text, so both forms come from the same objects.
int show(Context& context, const ShowArgs& args) {
    const LibraryDatabase database = existingLibrary(context);
    const MusicLibrary library = loadMusicLibrary(database);
    std::ostream& out = context.env.out;

    if (args.artists) {
        // Every name `select --artist` takes (album artists, and the songs' own artists:
        // guests, a compilation's performers), songs of other formats included, in the
        // file manager's name order.
        const MusicLibrary all = loadMusicLibrary(database, context.env.stop, Convertible::keep);
        std::vector<LibraryArtist> artists = app::selectableArtists(all);
        // The sort is stable, so artists whose names compare as equal keep the order
        // selectableArtists gave them and the output does not vary between runs on that account.
        std::stable_sort(artists.begin(), artists.end(), [](const LibraryArtist& a, const LibraryArtist& b) {
            return localizedStandardCompare(a.name, b.name) < 0;
        });
        // Songs without a listed artist can't appear under any name above, so the text output
        // counts them apart and names other ways to choose them. One gives "1 song has no artist;
        // choose it by playlist...", three give "3 songs have ... choose them". The JSON list
        // leaves them out.
        const auto untagged = static_cast<std::int64_t>(std::count_if(
            all.tracks.begin(), all.tracks.end(), [](const auto& entry) { return entry.second.listedArtist().empty(); }));
        if (args.json) {
            Json list = Json::array();
            for (const auto& a : artists) list.push_back({{"name", a.name}, {"songs", a.songCount}});
            context.printJson(list);
        } else {
            for (const auto& a : artists) out << fmt::format("{} ({})\n", a.name, counted(a.songCount, "song"));
            if (untagged > 0)
                out << fmt::format("{} no artist; choose {} by playlist or with --entire-library.\n",
                                   untagged == 1 ? std::string("1 song has") : fmt::format("{} songs have", untagged),
                                   untagged == 1 ? "it" : "them");
        }
    } else if (args.playlists) {
        // JSON gives name and folder as separate fields, while the text shows the combined
        // displayName. The id comes first in the text, as in "ID  Name (12 songs, smart)", with
        // the last word only for smart playlists.
        if (args.json) {
            Json list = Json::array();
            for (const auto& p : library.playlists)
                list.push_back({{"id", p.pid},
                                {"name", p.name},
                                {"folder", p.folderPath},
                                {"songs", static_cast<std::int64_t>(p.trackPids.size())},
                                {"smart", p.isSmart}});
            context.printJson(list);
        } else {
            for (const auto& p : library.playlists)
                out << fmt::format("{}  {} ({}{})\n", p.pid, p.displayName(),
                                   counted(static_cast<std::int64_t>(p.trackPids.size()), "song"),
                                   p.isSmart ? ", smart" : "");
        }
    } else if (args.skipped) {
        // The songs that can't be synced, then the files no song could be made of.
        const std::vector<UnreadableFile> unreadable = database.unreadableFiles();
        // One array holds two kinds of entry: songs have a "title", files have a "file" in its
        // place, and both have a "reason". A script tells them apart by the key.
        if (args.json) {
            Json list = Json::array();
            for (const auto& s : library.skipped) list.push_back({{"title", s.title}, {"reason", s.reason}});
            for (const auto& f : unreadable) list.push_back({{"file", pathText(f.path)}, {"reason", f.reason}});
            context.printJson(list);
        } else {
            for (const auto& s : library.skipped) out << fmt::format("{}: {}\n", s.title, s.reason);
            for (const auto& f : unreadable) out << fmt::format("{}: {}\n", pathText(f.path), f.reason);
            // The hint is drawn from the skipped songs alone, not from the unreadable files, and
            // is left out of JSON so that the output stays parseable.
            if (const std::string hint = convertHint(library.skipped, ""); !hint.empty()) out << hint << '\n';
        }
    } else {
        const auto songs = static_cast<std::int64_t>(library.tracks.size());
        // Counts the artists() of the first load, whereas --artists lists the selectable artists
        // of the wider one, so the two numbers can differ.
        const auto artists = static_cast<std::int64_t>(library.artists().size());
        const auto playlists = static_cast<std::int64_t>(library.playlists.size());
        const auto skipped = static_cast<std::int64_t>(library.skipped.size());
        // Comes from the database rather than the loaded library: no song could be made of these
        // files, so they are in neither the tracks nor the skipped songs.
        const auto unreadable = static_cast<std::int64_t>(database.unreadableFiles().size());
        std::vector<std::string> roots;
        for (const auto& root : database.roots()) roots.push_back(pathText(root));
        if (args.json) {
            context.printJson({{"database", pathText(database.path())},
                               {"songs", songs},
                               {"artists", artists},
                               {"playlists", playlists},
                               {"skipped", skipped},
                               {"unreadable", unreadable},
                               {"folders", roots}});
        } else {
            // Reads like "PATH: 120 songs, 14 artists, 3 playlists, 2 that can't be synced, 1 file
            // that couldn't be read." The skipped number is printed bare because the words after
            // it fit one as well as many; the part about unreadable files appears only when there
            // are some.
            out << fmt::format("{}: {}, {}, {}, {} that can't be synced", pathText(database.path()),
                               counted(songs, "song"), counted(artists, "artist"), counted(playlists, "playlist"),
                               skipped);
            if (unreadable > 0) out << fmt::format(", {} that couldn't be read", counted(unreadable, "file"));
            out << ".\n";
            for (const auto& root : roots) out << fmt::format("  music folder {}\n", root);
        }
    }
    return kExitOk;
}

// The option pointer is kept beside the value because the value alone is ambiguous: 0 may mean
// that --limit was not given or that it was given as 0. addLibraryCommand sets the pointer before
// the command can run, and converted relies on that.
struct ConvertedArgs {
    std::int64_t limit = 0;
    CLI::Option* limitOption = nullptr;
    bool json = false;
};

// The cache of conversions: what it holds, and how much it may hold.
int converted(Context& context, const ConvertedArgs& args) {
    ConversionSettings settings(PairingStore::commandLine(context.env.getenv)->directory());
    const ConversionCache cache(ConversionCache::standardFolder(context.env.getenv));
    // Stored before the limit is read back on the next line, so the trim and both outputs work
    // with the new value. Without --limit the stored setting stays as it is, and the command still
    // trims to it.
    if (args.limitOption->count() > 0) settings.setCacheLimit(args.limit);
    const std::int64_t limit = settings.cacheLimit();
    // A lower limit takes effect now; otherwise only what is gone or abandoned goes.
    const ConversionCache::Contents contents = cache.trim(limit);
    if (args.json) {
        // The figures are those after the trim. Here bytes and limit are plain numbers a script
        // can compare; the text below passes them through byteCount for reading.
        context.printJson({{"folder", pathText(cache.folder())},
                           {"songs", contents.entries},
                           {"bytes", contents.bytes},
                           {"limit", limit}});
        return kExitOk;
    }
    context.env.out << fmt::format("The cache of conversions ({}) holds {}, {}; it keeps at most {}.\n",
                                   pathText(cache.folder()), counted(contents.entries, "song"),
                                   byteCount(contents.bytes), byteCount(limit));
    return kExitOk;
}

}  // namespace

// Declares the subcommands and ties each to its function in two steps: the callback, run by CLI11
// while it parses, only stores an action in the context, and the work begins when that action is
// called. The arguments are held by shared_ptr and captured by value, so they outlive this
// function; the context is captured by reference and has to outlive the app.
void addLibraryCommand(CLI::App& app, Context& context) {
    CLI::App* library = app.add_subcommand("library", "Scan and manage the music folders, import a Library.xml, show the library");
    // Exactly one subcommand must follow, so a bare `zorbits library` is a parse error instead of
    // a command that does nothing.
    library->require_subcommand(1);

    auto scanArgs = std::make_shared<ScanArgs>();
    CLI::App* scanCommand = library->add_subcommand(
        "scan", "Add music folders (if given) and scan every music folder of the library for changes");
    scanCommand->add_option("DIR", scanArgs->folders, "Music folders to add before scanning");
    scanCommand->add_flag("--json", scanArgs->json, "Print JSON for scripts");
    scanCommand->callback([&context, scanArgs] { context.action = [&context, scanArgs] { return scan(context, *scanArgs); }; });

    // A single flag needs no struct, but it still lives on the heap: CLI11 keeps a reference to
    // the bool and writes to it during parsing, after this function has returned.
    auto foldersJson = std::make_shared<bool>(false);
    CLI::App* foldersCommand = library->add_subcommand(
        "folders", "List the music folders: present or not (an unmounted drive keeps its songs), and their songs");
    foldersCommand->add_flag("--json", *foldersJson, "Print JSON for scripts");
    foldersCommand->callback(
        [&context, foldersJson] { context.action = [&context, foldersJson] { return folders(context, *foldersJson); }; });

    auto forgetFolder = std::make_shared<std::string>();
    CLI::App* forgetCommand = library->add_subcommand(
        "forget", "Forget a music folder: its songs and playlists leave the library (the files stay on disk)");
    forgetCommand->add_option("DIR", *forgetFolder, "The music folder, as `zorbits library folders` lists it")->required();
    forgetCommand->callback(
        [&context, forgetFolder] { context.action = [&context, forgetFolder] { return forget(context, *forgetFolder); }; });

    auto importFile = std::make_shared<std::string>();
    CLI::App* importCommand = library->add_subcommand(
        "import", "Import the songs and playlists of a Library.xml export, keeping their persistent IDs");
    importCommand->add_option("FILE", *importFile, "The Library.xml file")->required();
    importCommand->callback(
        [&context, importFile] { context.action = [&context, importFile] { return importXml(context, *importFile); }; });

    auto showArgs = std::make_shared<ShowArgs>();
    CLI::App* showCommand = library->add_subcommand("show", "Show the library: a summary, or one of its lists");
    auto* artists = showCommand->add_flag("--artists", showArgs->artists, "The artists and their song counts");
    auto* playlists = showCommand->add_flag("--playlists", showArgs->playlists, "The playlists with their ids");
    auto* skipped = showCommand->add_flag("--skipped", showArgs->skipped,
                                          "The songs that can't be synced and the files that couldn't be read, and why");
    // CLI11 records an exclusion on both options, so two calls cover the three pairs: artists with
    // playlists, artists with skipped, and playlists with skipped. The json flag is left out
    // because it may accompany each of them.
    artists->excludes(playlists, skipped);
    playlists->excludes(skipped);
    showCommand->add_flag("--json", showArgs->json, "Print JSON for scripts");
    showCommand->callback([&context, showArgs] { context.action = [&context, showArgs] { return show(context, *showArgs); }; });

    auto convertedArgs = std::make_shared<ConvertedArgs>();
    // The place of this call decides where its commands stand in the help, since CLI11 lists
    // subcommands in the order they were added: after show and before converted.
    addLibrarySourceCommands(*library, context);

    CLI::App* convertedCommand = library->add_subcommand(
        "converted", "Show the cache of songs converted from other formats, and set how much it may hold");
    // The chained calls each return the same option, which is kept so that converted can ask
    // whether it was given. The transform turns the text into bytes before it is stored; its true
    // argument makes the plain units decimal, so 5GB is 5,000,000,000, while 5GiB is
    // 5,368,709,120.
    convertedArgs->limitOption =
        convertedCommand
            ->add_option("--limit", convertedArgs->limit,
                         "At most this many bytes (5GB, 800MB, ...; default 5GB); the least recently used go first")
            ->transform(CLI::AsSizeValue(true).description(""))  // "SIZE", without the units table
            ->type_name("SIZE");
    convertedCommand->add_flag("--json", convertedArgs->json, "Print JSON for scripts");
    convertedCommand->callback(
        [&context, convertedArgs] { context.action = [&context, convertedArgs] { return converted(context, *convertedArgs); }; });
}

}  // namespace zorbits::cli
