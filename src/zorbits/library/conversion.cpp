#include "zorbits/library/conversion.h"

#include "zorbits/core/atomic_file.h"
#include "zorbits/core/bytes.h"
#include "zorbits/core/error.h"
#include "zorbits/core/file_time.h"
#include "zorbits/core/private_files.h"
#include "zorbits/core/process.h"
#include "zorbits/core/text.h"
#include "zorbits/core/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zorbits {

namespace fs = std::filesystem;

namespace {

// Part of every key: a change to how files are converted makes new entries.
constexpr std::string_view kRecipe = "zorbits-convert-1";
constexpr std::string_view kRecordName = "source";
constexpr std::string_view kTempPrefix = ".tmp-";
constexpr std::size_t kKeyDigits = 32;
constexpr std::size_t kMaxRecord = 64 * 1024;
// Room for the extension and the folder's own name within a file name's 255 bytes.
constexpr std::size_t kMaxStem = 200;
constexpr std::chrono::hours kMaxTime{6};
// The remembered count of the cache's contents, beside the entries.
constexpr std::string_view kCountName = ".contents";
constexpr std::string_view kCountHeader = "zorbits-cache-contents-1\n";
constexpr std::size_t kMaxCount = 4096;
// A folder's time of change moves in the file system's clock ticks, so a second change in
// the same tick would leave it as it was: a count is only trusted once the folder has
// been still for this long.
constexpr std::chrono::seconds kSettled{1};
constexpr std::chrono::hours kTrimEvery{24};

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void failWith(std::string_view step, const fs::path& path, int error) {
    throw ConversionFailed(fmt::format("{} {}: {}", step, pathText(path), std::strerror(error)));
}

void syncPath(const fs::path& path, int flags) {
    const Fd fd(::open(path.c_str(), flags | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) failWith("couldn't write", path, errno);
}

bool isExecutableFile(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The source file's name without its extension, cut at a character boundary when long.
std::string stemOf(const fs::path& source) {
    std::string stem = source.stem().string();
    if (stem.size() <= kMaxStem) return stem;
    std::size_t cut = kMaxStem;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
    return stem;
}

std::string keyOf(const SourceFile& source, ConvertedFormat format) {
    std::string text(kRecipe);
    text += '\0';
    text += Conversion::extension(format);
    text += '\0';
    text += source.path.native();
    text += '\0';
    text += fmt::format("{}:{}", source.size, source.modifiedNs);
    return hex(sha256(text)).substr(0, kKeyDigits);
}

bool isKey(std::string_view name) {
    return name.size() == kKeyDigits &&
           std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The record beside a converted file: "SIZE MODIFIED_NS\n" and the source's path.
std::string record(const SourceFile& source) {
    return fmt::format("{} {}\n", source.size, source.modifiedNs) + source.path.native();
}

std::optional<SourceFile> parseRecord(std::string_view text) {
    const auto space = text.find(' ');
    const auto newline = text.find('\n');
    if (space == std::string_view::npos || newline == std::string_view::npos || space > newline) return std::nullopt;
    SourceFile source;
    const auto number = [](std::string_view digits, std::int64_t& value) {
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return error == std::errc() && end == digits.data() + digits.size();
    };
    if (!number(text.substr(0, space), source.size) ||
        !number(text.substr(space + 1, newline - space - 1), source.modifiedNs))
        return std::nullopt;
    source.path = std::string(text.substr(newline + 1));
    if (!source.path.is_absolute()) return std::nullopt;
    return source;
}

std::optional<std::string> readRecord(const fs::path& path) {
    try {
        return atomic_file::read(path, kMaxRecord);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Bytes of the regular files directly in `folder`.
std::int64_t folderBytes(const fs::path& folder) {
    std::int64_t bytes = 0;
    std::error_code error;
    for (const auto& file : fs::directory_iterator(folder, error)) {
        std::error_code e;
        if (file.is_regular_file(e)) {
            const auto size = file.file_size(e);
            if (!e) bytes += static_cast<std::int64_t>(size);
        }
    }
    return bytes;
}

using file_time::nanoseconds;

std::int64_t nanoseconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

std::optional<std::int64_t> changedNs(const fs::path& folder) {
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    return nanoseconds(st.st_mtim);
}

// "<folder's time of change> <entries> <bytes> <last whole trim>", all nanoseconds since
// 1970 but the counts. A folder time of -1 marks a count that is not to be trusted.
struct Count {
    std::int64_t folderChangedNs = -1;
    ConversionCache::Contents contents;
    std::int64_t trimmedNs = 0;
};

std::optional<Count> readCount(const fs::path& folder) {
    std::optional<std::string> text;
    try {
        text = atomic_file::read(folder / kCountName, kMaxCount);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!text || !text->starts_with(kCountHeader) || !text->ends_with('\n')) return std::nullopt;
    std::int64_t values[4] = {};
    const char* at = text->data() + kCountHeader.size();
    const char* const end = text->data() + text->size() - 1;
    for (std::int64_t& value : values) {
        if (at < end && *at == ' ') ++at;
        const auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc()) return std::nullopt;
        at = next;
    }
    if (at != end || values[1] < 0 || values[2] < 0) return std::nullopt;
    return Count{values[0], {values[1], values[2]}, values[3]};
}

// Written in place rather than renamed in, so that writing it does not change the folder's
// time; a torn or damaged count does not parse, and the cache is counted again.
void writeCount(int fd, const Count& count) {
    const std::string text = fmt::format("{}{} {} {} {}\n", kCountHeader, count.folderChangedNs, count.contents.entries,
                                         count.contents.bytes, count.trimmedNs);
    if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return;
    [[maybe_unused]] const int ignored = ::ftruncate(fd, static_cast<off_t>(text.size()));
}

void removeAll(const fs::path& path) noexcept {
    std::error_code error;
    fs::remove_all(path, error);
}

// What a listing of the cache found besides its counts: a temporary folder a live
// conversion holds, which goes once its conversion has ended one way or the other.
struct Listing {
    ConversionCache::Contents contents;
    bool liveTemporary = false;
};

// Removes the temporary folder at `path` unless a live conversion holds it (a conversion
// killed with its process left it); false when one does.
bool sweepTemporary(const fs::path& path) {
    const Fd lock(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return false;
    removeAll(path);
    return true;
}

// Runs `count` (a listing of the folder, or a trim, which lists as it goes) and remembers
// what it found, trusted only when the folder did not change meanwhile, had settled and
// held no live conversion's temporary folder (the next listing sweeps it, should its
// conversion be killed).
ConversionCache::Contents remembered(const fs::path& folder, std::int64_t trimmedNs,
                                     const std::function<Listing()>& count) {
    // Made first: making it changes the folder's time.
    const Fd fd(::open((folder / kCountName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::optional<std::int64_t> before = changedNs(folder);
    const Listing listing = count();
    const std::optional<std::int64_t> after = changedNs(folder);
    if (fd.get() >= 0) {
        const bool still = before && after && *before == *after && !listing.liveTemporary &&
                           nanoseconds(std::chrono::system_clock::now()) - *before >=
                               std::chrono::nanoseconds(kSettled).count();
        writeCount(fd.get(), Count{still ? *before : -1, listing.contents, trimmedNs});
    }
    return listing.contents;
}


// The last line ffmpeg wrote to its error output, made short and printable.
std::string lastLine(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    if (const auto newline = text.find_last_of('\n'); newline != std::string_view::npos) text.remove_prefix(newline + 1);
    std::string line;
    for (char c : text.substr(0, 200)) line += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
    return line;
}

std::string failure(const ProcessResult& result) {
    if (auto line = lastLine(result.err); !line.empty()) return line;
    if (auto code = result.exitCode()) return fmt::format("ffmpeg exit {}", *code);
    if (auto signal = result.signal()) return fmt::format("ffmpeg ended by signal {}", *signal);
    return "ffmpeg failed";
}

}  // namespace

const std::set<std::string>& Conversion::convertibleExtensions() {
    static const std::set<std::string> extensions{"ogg", "oga", "opus", "wma", "mpc", "wv", "ape", "tta"};
    return extensions;
}

std::optional<ConvertedFormat> Conversion::formatFor(std::string_view extension) {
    const std::string lower = lowercased(extension);
    if (!convertibleExtensions().contains(lower)) return std::nullopt;
    return lower == "wv" || lower == "ape" || lower == "tta" ? ConvertedFormat::flac : ConvertedFormat::aac;
}

std::string_view Conversion::extension(ConvertedFormat format) { return format == ConvertedFormat::aac ? "m4a" : "flac"; }

std::string Conversion::ffmpegMissing(std::string_view extension) {
    return "ffmpeg is needed to convert ." + std::string(extension);
}

std::string Conversion::failed(std::string_view why) { return "couldn't be converted (" + std::string(why) + ")"; }

std::optional<Ffmpeg> Ffmpeg::locate(const GetEnv& getenv) {
    if (const char* named = getenv ? getenv("ZORBITS_FFMPEG") : nullptr) {
        if (isExecutableFile(named)) return Ffmpeg{named};
        return std::nullopt;
    }
    const char* pathVariable = getenv ? getenv("PATH") : nullptr;
    const std::string_view folders = pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= folders.size()) {
        const auto end = std::min(folders.find(':', at), folders.size());
        const fs::path folder(std::string(folders.substr(at, end - at)));
        // A relative entry would find a program in whatever folder we run in.
        if (folder.is_absolute() && isExecutableFile(folder / "ffmpeg")) return Ffmpeg{(folder / "ffmpeg").string()};
        at = end + 1;
    }
    return std::nullopt;
}

namespace {

// The formats a convertible extension may hold: ffmpeg's reader, the first bytes, the name
// (with its article).
struct Container {
    std::string_view demuxer;
    std::string_view magic;
    std::string_view name;
};

std::vector<Container> containersFor(std::string_view lowerExtension) {
    using namespace std::string_view_literals;
    if (lowerExtension == "ogg" || lowerExtension == "oga" || lowerExtension == "opus") return {{"ogg", "OggS", "an Ogg"}};
    if (lowerExtension == "wma")
        return {{"asf", "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv, "a Windows Media"}};
    if (lowerExtension == "mpc") return {{"mpc", "MP+", "a Musepack"}, {"mpc8", "MPCK", "a Musepack"}};
    if (lowerExtension == "wv") return {{"wv", "wvpk", "a WavPack"}};
    if (lowerExtension == "ape") return {{"ape", "MAC ", "a Monkey's Audio"}};
    if (lowerExtension == "tta") return {{"tta", "TTA1", "a True Audio"}};
    return {};
}

// Bytes of an ID3v2 tag at the start of `head` (which ffmpeg skips before any reader), or 0.
std::size_t id3v2Size(std::string_view head) {
    if (head.size() < 10 || head.substr(0, 3) != "ID3") return 0;
    std::size_t size = 0;
    for (std::size_t i = 6; i < 10; ++i) {
        const auto byte = static_cast<unsigned char>(head[i]);
        if (byte & 0x80) return 0;
        size = (size << 7) | byte;
    }
    const bool footer = (static_cast<unsigned char>(head[5]) & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
}

std::string readAt(int fd, std::size_t at, std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, bytes.data() + got, count - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace

std::optional<std::string> Ffmpeg::demuxer(const fs::path& source, std::string& why) {
    std::string extension = source.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    const std::vector<Container> containers = containersFor(lowercased(extension));
    if (containers.empty()) {
        why = "not a format that is converted";
        return std::nullopt;
    }
    const Fd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        why = std::string("couldn't read the file: ") + std::strerror(errno);
        return std::nullopt;
    }
    constexpr std::size_t kMagic = 16;
    std::string head = readAt(fd.get(), 0, kMagic);
    if (const std::size_t skip = id3v2Size(head)) head = readAt(fd.get(), skip, kMagic);
    for (const Container& c : containers)
        if (std::string_view(head).starts_with(c.magic)) return std::string(c.demuxer);
    why = fmt::format("not {} file", containers.front().name);
    return std::nullopt;
}

std::vector<std::string> Ffmpeg::arguments(const fs::path& source, const fs::path& target, ConvertedFormat format,
                                           bool pictures, std::string_view demuxer) {
    // "file:" keeps a name that looks like a protocol or an option a plain file; the named
    // reader and the one protocol keep ffmpeg from taking the file for anything that
    // names other inputs (an HLS or concat playlist) and reading those.
    std::vector<std::string> args{"-nostdin", "-hide_banner", "-loglevel", "error", "-protocol_whitelist", "file",
                                  "-f", std::string(demuxer), "-i", "file:" + source.string(), "-map", "0:a:0"};
    if (pictures) args.insert(args.end(), {"-map", "0:v?", "-c:v", "copy", "-disposition:v", "attached_pic"});
    // Tags of the container and of the sound stream (Ogg keeps them there) both become the file's.
    args.insert(args.end(), {"-map_metadata", "0", "-map_metadata", "0:s:a:0"});
    if (format == ConvertedFormat::aac)
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "256k", "-f", "mp4"});
    else
        args.insert(args.end(), {"-c:a", "flac", "-f", "flac"});
    // No version or time stamps: the same source gives the same bytes every time.
    args.insert(args.end(), {"-fflags", "+bitexact", "-flags:a", "+bitexact", "-y", "file:" + target.string()});
    return args;
}

std::optional<SourceFile> SourceFile::measure(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) return std::nullopt;
    return SourceFile{std::move(absolute), static_cast<std::int64_t>(st.st_size), nanoseconds(st.st_mtim)};
}

fs::path ConversionCache::standardFolder(const GetEnv& getenv) {
    fs::path base;
    if (auto cache = environment::nonEmpty(getenv, "XDG_CACHE_HOME"); cache && cache->front() == '/')
        base = *cache;
    else
        base = environment::homeFolder(getenv) / ".cache";
    return base / "zorbits" / "converted";
}

ConversionCache::ConversionCache(fs::path folder) : folder_(std::move(folder)) {}

fs::path ConversionCache::entryFile(const SourceFile& source, ConvertedFormat format) const {
    return folder_ / keyOf(source, format) / (stemOf(source.path) + "." + std::string(Conversion::extension(format)));
}

std::optional<fs::path> ConversionCache::find(const SourceFile& source, ConvertedFormat format,
                                              FileInfo* measured) const {
    fs::path file = entryFile(source, format);
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
    if (measured) *measured = FileInfo{static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec)};
    // The record's time is the entry's last use, for trimming oldest first.
    ::utimensat(AT_FDCWD, (file.parent_path() / kRecordName).c_str(), nullptr, 0);
    return file;
}

fs::path ConversionCache::convert(const SourceFile& source, ConvertedFormat format, const Ffmpeg& ffmpeg,
                                  std::chrono::milliseconds timeout, std::stop_token stop) const {
    const fs::path file = entryFile(source, format);
    const fs::path entry = file.parent_path();
    // Owner-only, as the music it is made from is.
    try {
        private_files::makeFolders(folder_);
    } catch (const std::system_error& e) {
        throw ConversionFailed(fmt::format("couldn't make {}: {}", pathText(folder_), e.code().message()));
    }
    private_files::narrow(folder_);
    std::error_code error;

    // The entry is built in a folder of its own, locked while this conversion lives, so
    // a trim elsewhere removes it only once its writer is gone.
    const fs::path temp = folder_ / fmt::format("{}{}-{}", kTempPrefix, entry.filename().string(), hex(randomBytes(6)));
    if (::mkdir(temp.c_str(), 0700) != 0) failWith("couldn't make", temp, errno);
    struct Cleanup {
        const fs::path& path;
        bool keep = false;
        ~Cleanup() {
            if (!keep) removeAll(path);
        }
    } cleanup{temp};
    const Fd lock(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0) failWith("couldn't lock", temp, errno);

    std::string refused;
    const std::optional<std::string> demuxer = Ffmpeg::demuxer(source.path, refused);
    if (!demuxer) throw ConversionFailed(refused);
    const fs::path target = temp / file.filename();
    ProcessOptions options;
    options.timeout = timeout;
    options.stop = stop;
    ProcessResult result;
    for (const bool pictures : {true, false}) {
        try {
            result = runProcess(ffmpeg.path, Ffmpeg::arguments(source.path, target, format, pictures, *demuxer), options);
        } catch (const std::system_error& e) {
            throw ConversionFailed(e.what());
        }
        if (result.end == ProcessResult::End::stopped) throw Cancelled();
        if (result.end == ProcessResult::End::timedOut)
            throw ConversionFailed(fmt::format("ffmpeg took longer than {} s", timeout.count() / 1000));
        if (result.end == ProcessResult::End::tooLong) throw ConversionFailed("ffmpeg printed too much");
        // A picture the target cannot hold (a GIF in an MP4): the sound alone, then.
        if (result.succeeded()) break;
    }
    if (!result.succeeded()) throw ConversionFailed(failure(result));

    struct stat st{};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        throw ConversionFailed("ffmpeg wrote no file");
    {
        const Fd out(::open(target.c_str(), O_RDWR | O_CLOEXEC));
        if (out.get() < 0 || ::fsync(out.get()) != 0) failWith("couldn't write", target, errno);
        // The source's time, so that a conversion made again matches what a phone holds.
        const timespec times[2] = {{source.modifiedNs / 1'000'000'000, source.modifiedNs % 1'000'000'000},
                                   {source.modifiedNs / 1'000'000'000, source.modifiedNs % 1'000'000'000}};
        if (::futimens(out.get(), times) != 0) failWith("couldn't write", target, errno);
    }
    try {
        atomic_file::write(temp / kRecordName, record(source));
    } catch (const std::system_error& e) {
        throw ConversionFailed(e.what());
    }
    syncPath(temp, O_RDONLY | O_DIRECTORY);

    if (::rename(temp.c_str(), entry.c_str()) != 0) {
        const int why = errno;
        // Another conversion of the same version finished first: its entry is as good.
        if ((why == ENOTEMPTY || why == EEXIST) && fs::is_regular_file(file, error)) return file;
        failWith("couldn't store", entry, why);
    }
    cleanup.keep = true;
    syncPath(folder_, O_RDONLY | O_DIRECTORY);
    return file;
}

namespace {

// What the cache in `folder` holds: the count `known` remembers while the folder is as it
// was counted, else counted (and remembered) again.
ConversionCache::Contents held(const fs::path& folder, const std::optional<Count>& known) {
    const std::optional<std::int64_t> changed = changedNs(folder);
    if (known && changed && known->folderChangedNs >= 0 && known->folderChangedNs == *changed) return known->contents;
    return remembered(folder, known ? known->trimmedNs : 0, [&folder] {
        Listing listing;
        std::error_code error;
        for (const auto& child : fs::directory_iterator(folder, error)) {
            std::error_code e;
            const std::string name = child.path().filename().string();
            if (!child.is_directory(e)) continue;
            if (name.starts_with(kTempPrefix)) {
                if (!sweepTemporary(child.path())) listing.liveTemporary = true;
                continue;
            }
            if (!isKey(name)) continue;
            listing.contents.entries += 1;
            listing.contents.bytes += folderBytes(child.path());
        }
        return listing;
    });
}

}  // namespace

ConversionCache::Contents ConversionCache::contents() const { return held(folder_, readCount(folder_)); }

ConversionCache::Contents ConversionCache::trim(std::int64_t limit) const {
    return remembered(folder_, nanoseconds(std::chrono::system_clock::now()), [this, limit] {
        struct Kept {
            fs::path path;
            std::int64_t bytes;
            std::int64_t used;
        };
        std::vector<Kept> kept;
        bool liveTemporary = false;
        std::error_code error;
        for (const auto& child : fs::directory_iterator(folder_, error)) {
            const fs::path path = child.path();
            const std::string name = path.filename().string();
            std::error_code e;
            if (!child.is_directory(e)) continue;
            if (name.starts_with(kTempPrefix)) {
                if (!sweepTemporary(path)) liveTemporary = true;
                continue;
            }
            if (!isKey(name)) continue;  // not ours: left alone
            struct stat recordStat{};
            const fs::path recordPath = path / kRecordName;
            const std::optional<std::string> text = readRecord(recordPath);
            const std::optional<SourceFile> recorded = text ? parseRecord(*text) : std::nullopt;
            if (!recorded || ::stat(recordPath.c_str(), &recordStat) != 0 ||
                SourceFile::measure(recorded->path) != recorded) {
                removeAll(path);  // the source is gone or changed, or the entry is damaged
                continue;
            }
            kept.push_back({path, folderBytes(path), nanoseconds(recordStat.st_mtim)});
        }
        std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.used < b.used; });
        Contents contents;
        for (const Kept& entry : kept) contents.bytes += entry.bytes;
        contents.entries = static_cast<std::int64_t>(kept.size());
        for (const Kept& entry : kept) {
            if (contents.bytes <= limit) break;
            removeAll(entry.path);
            contents.bytes -= entry.bytes;
            contents.entries -= 1;
        }
        return Listing{contents, liveTemporary};
    });
}

ConversionCache::Contents ConversionCache::tidy(std::int64_t limit, bool grew,
                                                std::chrono::system_clock::time_point now) const {
    const std::optional<Count> known = readCount(folder_);
    const std::int64_t since = known ? nanoseconds(now) - known->trimmedNs : 0;
    if (grew || !known || since < 0 || since >= std::chrono::nanoseconds(kTrimEvery).count()) return trim(limit);
    const Contents holds = held(folder_, known);
    return holds.bytes > limit ? trim(limit) : holds;
}

ConversionOutcome convertSongs(MusicLibrary library, const std::set<std::string>& pids, const ConversionCache& cache,
                               const std::optional<Ffmpeg>& ffmpeg, const ConversionOptions& options,
                               const std::function<void(const ConversionProgress&)>& progress, std::stop_token stop) {
    ConversionOutcome out;
    struct Job {
        SourceFile source;
        ConvertedFormat format;
        std::chrono::milliseconds timeout;
        std::string title;
        std::vector<LibraryTrack*> tracks;  // the songs of this file (one, but a file may be listed twice)
        std::size_t order;                  // in library order
        std::optional<fs::path> result;
        std::optional<std::string> failure;
    };
    std::vector<Job> jobs;
    std::map<fs::path, std::size_t> byEntry;
    std::vector<std::pair<std::size_t, SkippedTrack>> skipped;
    std::set<std::string> dropped;

    for (std::size_t order = 0; order < library.convertible.size(); ++order) {
        const ConvertibleSong& song = library.convertible[order];
        if (!pids.contains(song.pid)) continue;
        const auto it = library.tracks.find(song.pid);
        if (it == library.tracks.end()) continue;
        LibraryTrack& track = it->second;
        // The file the planner measures is the conversion's, not the source's.
        track.scannedFile.reset();
        std::string extension = fs::path(track.fileURL).extension().string();
        if (!extension.empty()) extension.erase(0, 1);
        const std::optional<ConvertedFormat> format = Conversion::formatFor(extension);
        // A file that cannot be measured stays as it is: the planner reports it missing.
        const std::optional<SourceFile> source = SourceFile::measure(track.fileURL);
        if (!format || !source) continue;
        FileInfo measured;
        if (auto cached = cache.find(*source, *format, &measured)) {
            track.fileURL = cached->native();
            track.scannedFile = measured;
            continue;
        }
        if (!ffmpeg) {
            skipped.emplace_back(order, SkippedTrack{track.title, Conversion::ffmpegMissing(extension)});
            dropped.insert(song.pid);
            continue;
        }
        fs::path entry = cache.entryFile(*source, *format);
        if (options.dryRun) {
            const std::int64_t estimate = *format == ConvertedFormat::flac ? source->size
                                                                            : std::max<std::int64_t>(track.durationMs, 0) * 32;
            out.estimates.emplace(entry.native(),
                                  ConversionOutcome::Estimate{estimate, file_time::floorSeconds(source->modifiedNs)});
            out.converted.push_back(track.title);
            track.fileURL = entry.native();
            continue;
        }
        if (const auto same = byEntry.find(entry); same != byEntry.end()) {
            jobs[same->second].tracks.push_back(&track);
            continue;
        }
        const auto length = std::chrono::milliseconds(std::clamp<std::int64_t>(track.durationMs, 0, 6 * 3600 * 1000));
        byEntry.emplace(std::move(entry), jobs.size());
        jobs.push_back(Job{*source, *format, std::min<std::chrono::milliseconds>(options.timeBase + length, kMaxTime),
                           track.title, {&track}, order, std::nullopt, std::nullopt});
    }

    if (!jobs.empty()) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned workers = std::min<std::size_t>(options.workers ? options.workers : cores, jobs.size());
        const auto total = static_cast<std::int64_t>(jobs.size());
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        std::int64_t started = 0, done = 0;
        std::exception_ptr error;
        bool cancelled = false;
        const auto report = [&](std::int64_t s, std::int64_t d, const std::string& title) {
            if (progress) progress(ConversionProgress{s, d, total, title});
        };
        const auto work = [&] {
            for (;;) {
                const std::size_t index = next.fetch_add(1);
                if (index >= jobs.size() || stop.stop_requested()) return;
                Job& job = jobs[index];
                {
                    std::unique_lock lock(mutex);
                    if (error || cancelled) return;
                    const std::int64_t s = ++started, d = done;
                    lock.unlock();
                    report(s, d, job.title);
                }
                try {
                    job.result = cache.convert(job.source, job.format, *ffmpeg, job.timeout, stop);
                } catch (const ConversionFailed& e) {
                    job.failure = e.what();
                } catch (const Cancelled&) {
                    std::lock_guard lock(mutex);
                    cancelled = true;
                    return;
                } catch (...) {
                    std::lock_guard lock(mutex);
                    if (!error) error = std::current_exception();
                    return;
                }
                std::lock_guard lock(mutex);
                ++done;
            }
        };
        std::vector<std::jthread> threads;
        for (unsigned i = 1; i < workers; ++i) threads.emplace_back(work);
        work();
        threads.clear();
        if (error) std::rethrow_exception(error);
        if (cancelled || stop.stop_requested()) throw Cancelled();
        report(started, done, {});

        for (Job& job : jobs) {
            if (job.result) {
                for (LibraryTrack* track : job.tracks) track->fileURL = job.result->native();
                out.converted.push_back(job.title);
                continue;
            }
            for (LibraryTrack* track : job.tracks) {
                skipped.emplace_back(job.order, SkippedTrack{track->title, Conversion::failed(*job.failure)});
                dropped.insert(track->pid);
            }
        }
    }

    std::stable_sort(skipped.begin(), skipped.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [order, entry] : skipped) out.skipped.push_back(std::move(entry));
    if (!dropped.empty()) {
        for (const std::string& pid : dropped) library.tracks.erase(pid);
        for (LibraryPlaylist& playlist : library.playlists)
            std::erase_if(playlist.trackPids, [&](const std::string& pid) { return dropped.contains(pid); });
    }
    library.convertible.clear();
    out.library = std::move(library);
    return out;
}

}  // namespace zorbits
