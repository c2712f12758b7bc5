#include "zorbits/library/live_library.h"

#include "zorbits/core/error.h"

#include <system_error>

namespace zorbits {

std::optional<ScanReport> scanMusicFolders(const std::filesystem::path& database, const ScanOptions& options) {
    std::error_code error;
    if (!std::filesystem::exists(database, error)) {
        const std::filesystem::path folder =
            options.defaultFolder.empty() ? LibraryScanner::defaultMusicFolder() : options.defaultFolder;
        if (!folder.is_absolute() || !std::filesystem::is_directory(folder, error)) return std::nullopt;
        LibraryDatabase fresh(database);
        fresh.addRoot(folder);
        return LibraryScanner::scan(fresh, options);
    }
    // Asked without the write lock, which a library of no music folders never needs.
    if (LibraryDatabase(database, LibraryDatabase::Mode::readOnly).roots().empty()) return std::nullopt;
    LibraryDatabase writable(database);
    return LibraryScanner::scan(writable, options);
}

LiveLibrary scanAndLoadMusicLibrary(const std::filesystem::path& database, LibraryScan scan, const ScanOptions& options,
                                    Convertible convertible) {
    LiveLibrary out;
    if (scan == LibraryScan::scan) {
        try {
            out.scan = scanMusicFolders(database, options);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            out.scanError = e.what();
        }
    }
    if (options.stop.stop_requested()) throw Cancelled();
    out.library = loadMusicLibrary(LibraryDatabase(database, LibraryDatabase::Mode::readOnly), options.stop, convertible);
    return out;
}

}  // namespace zorbits
