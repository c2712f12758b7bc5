// Songs in formats a phone cannot play (Ogg Vorbis, Opus, WMA, Musepack; WavPack, Monkey's
// Audio, TTA), converted once into a cache: lossy sources become AAC in .m4a at 256 kb/s,
// lossless ones FLAC, with their tags and embedded pictures. The `ffmpeg` program does the
// work as a child process (never its libraries in our process: they drag in OpenSSL).
//
// The cache folder ($XDG_CACHE_HOME/zorbits/converted) holds one folder per converted
// version of a source, named by a digest of the source's path, size and modification
// time: "<key>/<source's name>.m4a" beside "<key>/source", which records the source for
// cleaning. An entry is built in a locked temporary folder and renamed into place whole,
// so a reader never sees a half-written file and a conversion killed at any moment leaves
// no entry (its temporary folder is removed by the next trim). The converted file carries
// the source's modification time, and the output of one ffmpeg is the same bytes every
// time, so a conversion made again after the cache dropped it matches what a phone holds.
//
// ConversionCache is a value over its folder; any number of threads and processes may use
// one folder at once. Every operation blocks its thread; conversions take seconds.
#pragma once

#include "zorbits/core/environment.h"
#include "zorbits/model/library.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorbits {

enum class ConvertedFormat { aac, flac };

namespace Conversion {

// The lower-case extensions that can be converted: "ogg", "oga", "opus", "wma", "mpc"
// (lossy, to AAC) and "wv", "ape", "tta" (lossless, to FLAC).
const std::set<std::string>& convertibleExtensions();
// What a file with this extension (any letter case, without the dot) becomes.
std::optional<ConvertedFormat> formatFor(std::string_view extension);
// "m4a" or "flac".
std::string_view extension(ConvertedFormat format);
// The skipped reason when no ffmpeg can be found: "ffmpeg is needed to convert .ogg"
// (the extension as the file has it).
std::string ffmpegMissing(std::string_view extension);
// The skipped reason of a conversion that failed: "couldn't be converted (WHY)".
std::string failed(std::string_view why);

}  // namespace Conversion

// The ffmpeg program.
struct Ffmpeg {
    std::string path;

    // $ZORBITS_FFMPEG when it is set (nothing when it names no executable file), else the
    // first executable "ffmpeg" in a folder of $PATH, else nothing.
    static std::optional<Ffmpeg> locate(const GetEnv& getenv);

    // The ffmpeg reader ("demuxer") for the source: the one its extension names, when the
    // file's first bytes (past an ID3v2 tag) are that format's. Else nothing, with `why`
    // ("not an Ogg file"): a file that holds something else (a playlist, which a reader
    // of ffmpeg's own would follow to other files) is never handed to ffmpeg to guess.
    static std::optional<std::string> demuxer(const std::filesystem::path& source, std::string& why);

    // The arguments that convert `source` into `target` (absolute paths, named as files
    // whatever characters they hold), read with `demuxer` only and from no place but the
    // file itself (no other protocol, no other file), tags and, with `pictures`, embedded
    // pictures carried.
    static std::vector<std::string> arguments(const std::filesystem::path& source, const std::filesystem::path& target,
                                              ConvertedFormat format, bool pictures, std::string_view demuxer);
};

// One version of a source file, as the cache keys it.
struct SourceFile {
    std::filesystem::path path;  // absolute
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;  // nanoseconds since 1970

    // Nothing when the file cannot be measured.
    static std::optional<SourceFile> measure(const std::filesystem::path& path);
    bool operator==(const SourceFile&) const = default;
};

// A conversion that did not produce a file: ffmpeg failed, printed too much or took too
// long, or the cache folder could not be written. what() says why in a few words.
class ConversionFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ConversionCache {
public:
    static constexpr std::int64_t kDefaultLimit = 5'000'000'000;

    // $XDG_CACHE_HOME when it is an absolute path, else the home folder + ".cache"; then
    // "zorbits/converted".
    static std::filesystem::path standardFolder(const GetEnv& getenv);

    // Touches no file.
    explicit ConversionCache(std::filesystem::path folder);
    const std::filesystem::path& folder() const { return folder_; }

    // The converted file of this version of the source, when the cache holds it (and its
    // size and time in `measured`, when given); marks the entry as used now. Reads no file
    // content.
    std::optional<std::filesystem::path> find(const SourceFile& source, ConvertedFormat format,
                                              FileInfo* measured = nullptr) const;
    // Where the conversion is (or would be) stored.
    std::filesystem::path entryFile(const SourceFile& source, ConvertedFormat format) const;

    // Converts the source with `ffmpeg` and stores the result; returns the stored file. A
    // picture that the target cannot hold is dropped (the sound is converted without it).
    // Throws ConversionFailed, or Cancelled when `stop` fires; no entry is left then.
    std::filesystem::path convert(const SourceFile& source, ConvertedFormat format, const Ffmpeg& ffmpeg,
                                  std::chrono::milliseconds timeout, std::stop_token stop = {}) const;

    struct Contents {
        std::int64_t entries = 0;
        std::int64_t bytes = 0;
        bool operator==(const Contents&) const = default;
    };
    // What the cache holds now. The count is remembered in the folder (".contents", with
    // the folder's time of change), so while no entry comes or goes it is read, not made.
    Contents contents() const;
    // Removes the entries whose source is gone or changed and temporary folders no live
    // conversion holds, then the least recently used entries until the rest holds at most
    // `limit` bytes. Never fails: what cannot be removed stays. Returns what is left.
    Contents trim(std::int64_t limit) const;
    // What a sync does after its conversions: the whole trim when the cache `grew` (this
    // sync converted something), when it holds more than `limit` or when the last whole
    // trim is a day old or more; else only what it holds. A song's entry outlives its
    // source by a day at most, and a sync with nothing to convert reads no entry.
    Contents tidy(std::int64_t limit, bool grew,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

private:
    std::filesystem::path folder_;
};

// The conversion step of a sync, before planning.
struct ConversionProgress {
    std::int64_t started = 0;  // conversions started, the one just started included
    std::int64_t done = 0;     // conversions finished (or failed)
    std::int64_t total = 0;    // conversions this step makes
    std::string title;         // the song just started; empty in the last report
    bool operator==(const ConversionProgress&) const = default;
};

struct ConversionOptions {
    // Workers running ffmpeg at once; 0: one per core.
    unsigned workers = 0;
    // Find what is cached and what would be converted, convert nothing.
    bool dryRun = false;
    // The time a conversion may take: this plus the song's own length.
    std::chrono::milliseconds timeBase{120000};
};

struct ConversionOutcome {
    // The library with each converted song's file replaced by its cached conversion;
    // songs that could not be converted are taken out (from the tracks and playlists).
    MusicLibrary library;
    // One entry per selected song that could not be converted, in library order.
    std::vector<SkippedTrack> skipped;
    // Titles of the songs converted in this step (dry run: that would be), in library order.
    std::vector<std::string> converted;
    // Dry run: the size each file not converted yet is guessed to have (and the time it
    // will carry), by its future path.
    struct Estimate {
        std::int64_t size = 0;
        std::int64_t modified = 0;  // whole seconds since 1970
    };
    std::unordered_map<std::string, Estimate> estimates;
};

// Makes sure every song of `pids` that is one of `library.convertible` has its conversion
// in the cache, converting on `options.workers` threads the ones it lacks; `progress` is
// called from those threads (thread-safe, must not block) before each conversion starts
// and once at the end. With no ffmpeg every such song is skipped with its reason. Throws
// Cancelled when `stop` fires (conversions in flight are killed; none leaves an entry).
ConversionOutcome convertSongs(MusicLibrary library, const std::set<std::string>& pids, const ConversionCache& cache,
                               const std::optional<Ffmpeg>& ffmpeg, const ConversionOptions& options,
                               const std::function<void(const ConversionProgress&)>& progress, std::stop_token stop);

}  // namespace zorbits
