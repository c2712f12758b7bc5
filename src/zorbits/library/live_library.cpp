/*
 * Brings the database up to date and then reads it. scanAndLoadMusicLibrary runs the folder scan,
 * then the player refresh, and turns ordinary failures of either into scanError so that the read
 * still happens; Cancelled passes through. The load comes last, on a read-only connection opened
 * after both steps are done, so it sees what they committed. Measurements from the scan are handed
 * on only when both steps succeeded, and are then withdrawn from tracks the scan reported as
 * doubtful.
 */
#include "zorbits/library/live_library.h"

#include "zorbits/core/error.h"

#include <string_view>
#include <system_error>
#include <unordered_set>

namespace zorbits {

std::optional<ScanReport> scanMusicFolders(const std::filesystem::path& database, const ScanOptions& options) {
    std::error_code error;
    if (!std::filesystem::exists(database, error)) {
        // The folder is chosen before the database is opened, so without one no empty database is
        // left on disk.
        const std::optional<std::filesystem::path> folder = LibraryScanner::defaultFolderToStore(options);
        if (!folder) return std::nullopt;
        LibraryDatabase fresh(database);
        fresh.addRoot(*folder);
        return LibraryScanner::scan(fresh, options);
    }
    // Asked without the write lock, which a library of no music folders never needs.
    if (LibraryDatabase(database, LibraryDatabase::Mode::readOnly).roots().empty()) return std::nullopt;
    LibraryDatabase writable(database);
    return LibraryScanner::scan(writable, options);
}

LiveLibrary scanAndLoadMusicLibrary(const std::filesystem::path& database, LibraryScan scan, const ScanOptions& options,
                                    Convertible convertible, ScannedFiles files) {
    LiveLibrary out;
    if (scan == LibraryScan::scan) {
        try {
            out.scan = scanMusicFolders(database, options);
        } catch (const Cancelled&) {
            // A stop has to leave the function; it must not end up as text in scanError.
            throw;
        } catch (const std::exception& e) {
            out.scanError = e.what();
        }
        // Runs even when the folder scan failed, since the two steps are independent.
        try {
            out.source = refreshSource(database, options.getenv ? options.getenv : environment::process(), options.stop);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            // The scan's own error wins over the refresh's. Either one makes `measured` false
            // below.
            if (!out.scanError) out.scanError = e.what();
        }
    }
    // Catches a stop that neither step threw for, and one made when the scan was skipped.
    if (options.stop.stop_requested()) throw Cancelled();
    // The scan just measured every file it kept, but for those it could not reach or read
    // (which keep what was stored before) and those of folders it could not read.
    const bool measured = files == ScannedFiles::keep && out.scan && !out.scanError;
    out.library = loadMusicLibrary(LibraryDatabase(database, LibraryDatabase::Mode::readOnly), options.stop, convertible,
                                   measured ? ScannedFiles::keep : ScannedFiles::skip);
    if (measured && (!out.scan->problems.empty() || !out.scan->unavailable.empty())) {
        // These views point into the strings of out.scan, which must stay unchanged until the loop
        // ends.
        std::unordered_set<std::string_view> doubtful;
        for (const ScanProblem& problem : out.scan->problems) doubtful.insert(problem.file.native());
        for (const std::filesystem::path& folder : out.scan->unavailable) doubtful.insert(folder.native());
        for (auto& [pid, track] : out.library.tracks) {
            // The file itself, or any folder above it.
            std::string_view path = track.fileURL;
            // With "/m/a" doubtful, "/m/a/b/x.mp3" is tried, then "/m/a/b", then "/m/a", which
            // matches. Cutting at slashes keeps "/m/ab/x.mp3" from matching.
            for (;;) {
                if (doubtful.contains(path)) {
                    track.scannedFile.reset();
                    break;
                }
                const auto slash = path.find_last_of('/');
                if (slash == std::string_view::npos || slash == 0) break;
                path = path.substr(0, slash);
            }
        }
    }
    return out;
}

}  // namespace zorbits
