#include "zorbits/library/conversion.h"

#include "library/conversion_files.h"
#include "support/temp_dir.h"
#include "zorbits/core/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <taglib/fileref.h>

#include <fstream>
#include <thread>

namespace zorbits {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

LibraryTrack trackOf(const std::string& pid, const fs::path& file, const std::string& title) {
    LibraryTrack t;
    t.pid = pid;
    t.fileURL = file.string();
    t.title = title;
    t.durationMs = 2000;
    return t;
}

// A snapshot read for conversion: every song convertible, all in one playlist.
MusicLibrary libraryOf(const std::vector<LibraryTrack>& songs) {
    MusicLibrary library;
    LibraryPlaylist all{"00000000000000FF", "All", {}, {}, false};
    for (const LibraryTrack& t : songs) {
        library.tracks.emplace(t.pid, t);
        library.convertible.push_back(
            ConvertibleSong{t.pid, SkippedTrack{t.title, "unsupported format"}, library.convertible.size()});
        all.trackPids.push_back(t.pid);
    }
    library.playlists.push_back(all);
    return library;
}

std::set<std::string> pidsOf(const MusicLibrary& library) {
    std::set<std::string> pids;
    for (const auto& [pid, t] : library.tracks) pids.insert(pid);
    return pids;
}

// Folders in the cache that are neither entries nor nothing: what a conversion left.
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& child : fs::directory_iterator(folder, error))
        if (child.path().filename() != ".contents") names.push_back(child.path().filename().string());
    return names;
}

std::int64_t mtimeSeconds(const fs::path& file) {
    struct stat st{};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_mtim.tv_sec;
}

void setMtime(const fs::path& file, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// A stand-in for ffmpeg (for faults the real one cannot be made to show on cue): a shell
// script that writes part of the target and then does `then`.
Ffmpeg fakeFfmpeg(const fs::path& dir, const std::string& then) {
    const fs::path script = dir / "ffmpeg";
    std::ofstream(script) << "#!/bin/sh\nfor last; do :; done\nprintf 'partial' > \"${last#file:}\"\n" << then << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return Ffmpeg{script.string()};
}

// What conversions leave in the cache's folder: the temporary folder of one killed with its
// process, with part of its file, and that of a live one (kLive), locked as its conversion
// holds it. Returns the descriptor that holds the lock (-1 when it could not be taken).
constexpr const char* kLive = ".tmp-0123456789abcdef0123456789abcdef-bbbb";
int leaveTemporaries(const fs::path& folder) {
    const fs::path abandoned = folder / ".tmp-0123456789abcdef0123456789abcdef-aaaa";
    fs::create_directories(abandoned);
    fs::create_directories(folder / kLive);
    std::ofstream(abandoned / "song.m4a") << "partial";
    const int held = ::open((folder / kLive).c_str(), O_RDONLY | O_DIRECTORY);
    if (held >= 0 && ::flock(held, LOCK_EX) != 0) {
        ::close(held);
        return -1;
    }
    return held;
}

class Converting : public ::testing::Test {
protected:
    test::TempDir tmp;
    ConversionCache cache{tmp / "cache" / "converted"};
    ConversionOptions options{.workers = 2};

    ConversionOutcome convert(const MusicLibrary& library, const std::optional<Ffmpeg>& ffmpeg,
                              std::stop_token stop = {}) {
        return convertSongs(library, pidsOf(library), cache, ffmpeg, options, nullptr, stop);
    }
};

TEST_F(Converting, ExtensionsAndTheirTargets) {
    const std::vector<std::pair<std::string, std::optional<ConvertedFormat>>> cases = {
        {"ogg", ConvertedFormat::aac}, {"OGA", ConvertedFormat::aac},  {"opus", ConvertedFormat::aac},
        {"wma", ConvertedFormat::aac}, {"mpc", ConvertedFormat::aac},  {"wv", ConvertedFormat::flac},
        {"Ape", ConvertedFormat::flac}, {"tta", ConvertedFormat::flac}, {"mp3", std::nullopt},
        {"spx", std::nullopt},         {"", std::nullopt}};
    for (const auto& [extension, format] : cases) EXPECT_EQ(Conversion::formatFor(extension), format) << extension;
    EXPECT_EQ(Conversion::ffmpegMissing("OGG"), "ffmpeg is needed to convert .OGG");
}

TEST_F(Converting, EachFormatIsConvertedOnceWithItsTagsAndPicture) {
    struct Case {
        std::string file;
        std::string target;
    };
    const std::vector<Case> cases = {{"a.ogg", ".m4a"}, {"b.opus", ".m4a"}, {"c.wv", ".flac"}};
    std::vector<LibraryTrack> songs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const fs::path file = tmp / "music" / cases[i].file;
        ASSERT_NO_FATAL_FAILURE(test::makeSong(file, "Song " + cases[i].file));
        songs.push_back(trackOf(pidString(i + 1), file, "Song " + cases[i].file));
    }
    std::vector<ConversionProgress> reports;
    std::mutex mutex;
    const ConversionOutcome first =
        convertSongs(libraryOf(songs), pidsOf(libraryOf(songs)), cache, test::realFfmpeg(), options,
                     [&](const ConversionProgress& p) {
                         std::lock_guard lock(mutex);
                         reports.push_back(p);
                     },
                     {});
    EXPECT_THAT(first.skipped, IsEmpty());
    EXPECT_THAT(first.converted, ElementsAre("Song a.ogg", "Song b.opus", "Song c.wv"));
    ASSERT_EQ(reports.size(), 4u);  // one as each starts, one at the end
    EXPECT_EQ(reports.back().done, 3);
    EXPECT_EQ(reports.back().total, 3);

    const std::string jpeg = test::fileBytes(test::libraryFixture("cover.jpg"));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].file);
        const fs::path converted = first.library.tracks.at(pidString(i + 1)).fileURL;
        EXPECT_EQ(converted.parent_path().parent_path(), cache.folder());
        EXPECT_EQ(converted.filename().string(), fs::path(cases[i].file).stem().string() + cases[i].target);
        TagLib::FileRef ref(converted.c_str());
        ASSERT_FALSE(ref.isNull());
        EXPECT_EQ(ref.tag()->title().to8Bit(true), "Song " + cases[i].file);
        EXPECT_EQ(ref.tag()->artist().to8Bit(true), "The Artist");
        EXPECT_EQ(ref.tag()->album().to8Bit(true), "The Album");
        EXPECT_EQ(test::embeddedPicture(converted), jpeg);
        EXPECT_EQ(mtimeSeconds(converted), mtimeSeconds(songs[i].fileURL));
    }
    if (cases[0].target == ".m4a") {
        TagLib::FileRef ref(first.library.tracks.at(pidString(1)).fileURL.c_str());
        EXPECT_GE(ref.audioProperties()->bitrate(), 96);  // AAC; a pure tone needs less than 256 kb/s
    }

    // Again, without any ffmpeg: everything comes from the cache.
    const ConversionOutcome second = convert(libraryOf(songs), std::nullopt);
    EXPECT_THAT(second.skipped, IsEmpty());
    EXPECT_THAT(second.converted, IsEmpty());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const LibraryTrack& found = second.library.tracks.at(pidString(i + 1));
        EXPECT_EQ(found.fileURL, first.library.tracks.at(pidString(i + 1)).fileURL);
        // Measured as it was found, so the plan does not measure it again.
        const FileInfo measured{static_cast<std::int64_t>(fs::file_size(found.fileURL)), mtimeSeconds(found.fileURL)};
        EXPECT_EQ(found.scannedFile, measured);
    }
    EXPECT_TRUE(second.library.convertible.empty());
    EXPECT_EQ(cache.contents().entries, 3);
}

TEST_F(Converting, AChangedSourceIsConvertedAgainAndItsOldEntryTrimmedAway) {
    const fs::path file = tmp / "music" / "song.ogg";
    ASSERT_NO_FATAL_FAILURE(test::makeSong(file, "Song", 1, false));
    const std::vector<LibraryTrack> songs = {trackOf(pidString(1), file, "Song")};
    const fs::path before = convert(libraryOf(songs), test::realFfmpeg()).library.tracks.at(pidString(1)).fileURL;

    ASSERT_NO_FATAL_FAILURE(test::makeSong(file, "Song", 1, false, 880));
    setMtime(file, mtimeSeconds(file) + 10);
    const ConversionOutcome again = convert(libraryOf(songs), test::realFfmpeg());
    EXPECT_THAT(again.converted, ElementsAre("Song"));
    const fs::path after = again.library.tracks.at(pidString(1)).fileURL;
    EXPECT_NE(after, before);
    EXPECT_EQ(mtimeSeconds(after), mtimeSeconds(file));

    EXPECT_EQ(cache.trim(ConversionCache::kDefaultLimit).entries, 1);
    EXPECT_FALSE(fs::exists(before));
    EXPECT_TRUE(fs::exists(after));
    fs::remove(file);
    EXPECT_EQ(cache.trim(ConversionCache::kDefaultLimit), (ConversionCache::Contents{0, 0}));
}

TEST_F(Converting, WithoutFfmpegEachSongIsSkippedWithItsReasonAndLeavesThePlaylists) {
    ASSERT_NO_FATAL_FAILURE(test::makeSong(tmp / "music" / "a.ogg", "A", 1, false));
    ASSERT_NO_FATAL_FAILURE(test::makeSong(tmp / "music" / "b.WV", "B", 1, false));
    MusicLibrary library = libraryOf({trackOf(pidString(1), tmp / "music" / "a.ogg", "A"),
                                      trackOf(pidString(2), tmp / "music" / "b.WV", "B")});
    library.tracks.emplace(pidString(3), trackOf(pidString(3), tmp / "music" / "c.mp3", "C"));
    library.playlists[0].trackPids.push_back(pidString(3));

    const ConversionOutcome out = convert(library, std::nullopt);
    EXPECT_THAT(out.skipped, ElementsAre(SkippedTrack{"A", "ffmpeg is needed to convert .ogg"},
                                         SkippedTrack{"B", "ffmpeg is needed to convert .WV"}));
    EXPECT_THAT(out.library.playlists[0].trackPids, ElementsAre(pidString(3)));
    EXPECT_EQ(out.library.tracks.size(), 1u);

    // Where no ffmpeg is found.
    const fs::path empty = tmp / "empty";
    fs::create_directories(empty);
    const std::string nowhere = (tmp / "no-such-ffmpeg").string();
    const std::string emptyPath = empty.string();
    EXPECT_FALSE(Ffmpeg::locate([&](const char* name) -> const char* {
        return std::string_view(name) == "ZORBITS_FFMPEG" ? nowhere.c_str() : nullptr;
    }));
    EXPECT_FALSE(Ffmpeg::locate([&](const char* name) -> const char* {
        return std::string_view(name) == "PATH" ? emptyPath.c_str() : nullptr;
    }));
}

// A file that holds something else than its extension says (replaced after the scan, with
// its size and time kept) is not converted: least of all a playlist that ffmpeg would
// follow to another file and convert that one's sound.
TEST_F(Converting, AFileThatIsNotWhatItsExtensionSaysIsNotConverted) {
    const fs::path music = tmp / "music";
    ASSERT_NO_FATAL_FAILURE(test::makeSong(music / "private.ogg", "Private", 1, false));
    const std::string privateOgg = test::fileBytes(music / "private.ogg");
    struct Case {
        std::string file;
        std::string content;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"hls.ogg", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\nprivate.ogg\n#EXT-X-ENDLIST\n",
         "not an Ogg file"},
        {"absolute.oga", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\nfile:" + (music / "private.ogg").string() +
                             "\n#EXT-X-ENDLIST\n", "not an Ogg file"},
        {"concat.opus", "ffconcat version 1.0\nfile private.ogg\n", "not an Ogg file"},
        {"ogg.wma", privateOgg, "not a Windows Media file"},
        {"ogg.wv", privateOgg, "not a WavPack file"},
    };
    std::vector<LibraryTrack> songs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        test::writeFile(music / cases[i].file, cases[i].content);
        songs.push_back(trackOf(pidString(i + 1), music / cases[i].file, cases[i].file));
    }
    const ConversionOutcome out = convert(libraryOf(songs), test::realFfmpeg());
    ASSERT_EQ(out.skipped.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(out.skipped[i], (SkippedTrack{cases[i].file, Conversion::failed(cases[i].reason)}));
    EXPECT_THAT(out.converted, IsEmpty());
    EXPECT_THAT(leftovers(cache.folder()), IsEmpty());

    // The real file, named as what it is, converts; with an ID3v2 tag before its Ogg pages too.
    std::string why;
    EXPECT_EQ(Ffmpeg::demuxer(music / "private.ogg", why), "ogg");
    test::writeFile(music / "tagged.ogg", std::string("ID3\x04\x00\x00\x00\x00\x00\x05", 10) + "xxxxx" + privateOgg);
    EXPECT_EQ(Ffmpeg::demuxer(music / "tagged.ogg", why), "ogg");
    EXPECT_FALSE(Ffmpeg::demuxer(music / "missing.ogg", why));
    EXPECT_EQ(why, "couldn't read the file: No such file or directory");
}

TEST_F(Converting, AConversionKilledOrStoppedLeavesNoEntry) {
    const fs::path file = tmp / "music" / "song.opus";
    ASSERT_NO_FATAL_FAILURE(test::makeSong(file, "Song", 1, false));
    const MusicLibrary library = libraryOf({trackOf(pidString(1), file, "Song")});

    // ffmpeg killed halfway through its file.
    const ConversionOutcome killed = convert(library, fakeFfmpeg(tmp.path(), "kill -9 $$"));
    ASSERT_EQ(killed.skipped.size(), 1u);
    EXPECT_EQ(killed.skipped[0].reason, "couldn't be converted (ffmpeg ended by signal 9)");
    EXPECT_THAT(leftovers(cache.folder()), IsEmpty());

    // A sync stopped while ffmpeg works.
    std::stop_source stop;
    std::jthread stopper([&] {
        while (leftovers(cache.folder()).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.request_stop();
    });
    EXPECT_THROW(convert(library, fakeFfmpeg(tmp.path(), "sleep 60"), stop.get_token()), Cancelled);
    stopper.join();
    EXPECT_THAT(leftovers(cache.folder()), IsEmpty());

    // What a conversion killed with its process leaves is never taken for an entry, and
    // goes with the next trim unless a live conversion still holds it.
    const fs::path live = cache.folder() / kLive;
    const int held = leaveTemporaries(cache.folder());
    ASSERT_GE(held, 0);
    EXPECT_FALSE(cache.find(*SourceFile::measure(file), ConvertedFormat::aac));
    EXPECT_EQ(cache.trim(ConversionCache::kDefaultLimit), (ConversionCache::Contents{0, 0}));
    EXPECT_THAT(leftovers(cache.folder()), ElementsAre(live.filename().string()));
    ::close(held);
}

TEST_F(Converting, TrimKeepsTheCacheWithinItsLimitDroppingTheLeastRecentlyUsed) {
    std::vector<LibraryTrack> songs;
    for (int i = 1; i <= 3; ++i) {
        const fs::path file = tmp / "music" / (std::to_string(i) + ".ogg");
        ASSERT_NO_FATAL_FAILURE(test::makeSong(file, "Song", 1, false, 300 * i));
        songs.push_back(trackOf(pidString(static_cast<std::uint64_t>(i)), file, std::to_string(i)));
    }
    const ConversionOutcome out = convert(libraryOf(songs), test::realFfmpeg());
    std::vector<fs::path> entries;
    std::vector<std::int64_t> sizes;
    for (int i = 1; i <= 3; ++i) {
        entries.push_back(fs::path(out.library.tracks.at(pidString(static_cast<std::uint64_t>(i))).fileURL).parent_path());
        std::int64_t bytes = 0;
        for (const auto& f : fs::directory_iterator(entries.back())) bytes += static_cast<std::int64_t>(f.file_size());
        sizes.push_back(bytes);
    }
    // Used in the order 2, 3, 1: 2 is the oldest; then song 3 is found (used) again.
    setMtime(entries[1] / "source", 1000);
    setMtime(entries[2] / "source", 2000);
    setMtime(entries[0] / "source", 3000);
    ASSERT_TRUE(cache.find(*SourceFile::measure(songs[2].fileURL), ConvertedFormat::aac));

    const std::int64_t all = sizes[0] + sizes[1] + sizes[2];
    EXPECT_EQ(cache.contents(), (ConversionCache::Contents{3, all}));
    EXPECT_EQ(cache.trim(all), (ConversionCache::Contents{3, all}));
    EXPECT_EQ(cache.trim(all - 1), (ConversionCache::Contents{2, sizes[0] + sizes[2]}));
    EXPECT_FALSE(fs::exists(entries[1]));
    // Song 1 (last used at 3000) is now older than song 3 (used just now).
    EXPECT_EQ(cache.trim(sizes[2]), (ConversionCache::Contents{1, sizes[2]}));
    EXPECT_TRUE(fs::exists(entries[2]));
    EXPECT_EQ(cache.trim(0), (ConversionCache::Contents{0, 0}));
}

// An entry as a conversion stores it, of a source that is gone: what a whole trim removes.
void orphanEntry(const fs::path& cache, const std::string& key, std::int64_t bytes) {
    fs::create_directories(cache / key);
    std::ofstream(cache / key / "song.m4a") << std::string(static_cast<std::size_t>(bytes), 'a');
    std::ofstream(cache / key / "source") << "1000 1000000000\n" << (cache / "gone.ogg").string();
}

// The folder's time set a minute back, as if its last change had settled long ago.
void settle(const fs::path& folder) {
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    setMtime(folder, st.st_mtim.tv_sec - 60);
}

TEST_F(Converting, TheCountIsReadNotMadeWhileNoEntryComesOrGoes) {
    const fs::path folder = cache.folder();
    const std::string a(32, 'a'), b(32, 'b');
    orphanEntry(folder, a, 100);
    orphanEntry(folder, b, 200);
    const std::int64_t record = static_cast<std::int64_t>(fs::file_size(folder / a / "source"));
    const ConversionCache::Contents both{2, 300 + 2 * record};
    // Just changed: counted, and counted again until the folder has settled.
    EXPECT_EQ(cache.contents(), both);
    ASSERT_NO_FATAL_FAILURE(settle(folder));
    EXPECT_EQ(cache.contents(), both);

    // Settled: the remembered count stands although an entry's file grew (entries never
    // change once stored, so nothing but this shows the count is not made again).
    std::ofstream(folder / a / "song.m4a", std::ios::app) << "more";
    EXPECT_EQ(cache.contents(), both);

    // A count that does not read is made again; so is one after an entry went.
    std::ofstream(folder / ".contents") << "zorbits-cache-contents-1\n12 x";
    EXPECT_EQ(cache.contents(), (ConversionCache::Contents{2, 304 + 2 * record}));
    fs::remove_all(folder / b);
    EXPECT_EQ(cache.contents(), (ConversionCache::Contents{1, 104 + record}));
    // A missing folder holds nothing and is not made.
    EXPECT_EQ(ConversionCache(tmp / "none").contents(), (ConversionCache::Contents{0, 0}));
    EXPECT_FALSE(fs::exists(tmp / "none"));
}

// A sync killed while it converts leaves its temporary folders; the next sync's tidy
// sweeps them even when it converts nothing, but never one a live conversion holds.
TEST_F(Converting, TidySweepsWhatKilledConversionsLeftButNotLiveOnes) {
    const fs::path folder = cache.folder();
    fs::create_directories(folder);
    cache.trim(ConversionCache::kDefaultLimit);
    ASSERT_NO_FATAL_FAILURE(settle(folder));
    ASSERT_EQ(cache.tidy(ConversionCache::kDefaultLimit, false), (ConversionCache::Contents{0, 0}));

    const fs::path live = folder / kLive;
    const int held = leaveTemporaries(folder);
    ASSERT_GE(held, 0);
    EXPECT_EQ(cache.tidy(ConversionCache::kDefaultLimit, false), (ConversionCache::Contents{0, 0}));
    EXPECT_THAT(leftovers(folder), ElementsAre(live.filename().string()));

    // Its conversion is killed in turn; the folder stays as it was, settled.
    ::close(held);
    ASSERT_NO_FATAL_FAILURE(settle(folder));
    EXPECT_EQ(cache.tidy(ConversionCache::kDefaultLimit, false), (ConversionCache::Contents{0, 0}));
    EXPECT_THAT(leftovers(folder), IsEmpty());
}

TEST_F(Converting, TidyTrimsWholeAfterAConversionOverTheLimitOrADayLater) {
    struct Case {
        const char* what;
        bool trimmedBefore;
        bool grew;
        std::int64_t limit;
        std::chrono::hours later;
        bool trimmed;
    };
    const Case cases[] = {
        {"nothing converted, trimmed just now", true, false, ConversionCache::kDefaultLimit, std::chrono::hours(0), false},
        {"nothing converted, trimmed 23 hours ago", true, false, ConversionCache::kDefaultLimit, std::chrono::hours(23), false},
        {"something converted", true, true, ConversionCache::kDefaultLimit, std::chrono::hours(0), true},
        {"trimmed 25 hours ago", true, false, ConversionCache::kDefaultLimit, std::chrono::hours(25), true},
        {"the cache holds more than the limit", true, false, 500, std::chrono::hours(0), true},
        {"the clock went back", true, false, ConversionCache::kDefaultLimit, std::chrono::hours(-2), true},
        {"never trimmed", false, false, ConversionCache::kDefaultLimit, std::chrono::hours(0), true},
    };
    for (const Case& c : cases) {
        const ConversionCache one(tmp / c.what);
        fs::create_directories(one.folder());
        if (c.trimmedBefore) one.trim(c.limit);
        orphanEntry(one.folder(), std::string(32, 'c'), 1000);
        const ConversionCache::Contents left = one.tidy(c.limit, c.grew, std::chrono::system_clock::now() + c.later);
        EXPECT_EQ(left.entries, c.trimmed ? 0 : 1) << c.what;
        EXPECT_EQ(fs::exists(one.folder() / std::string(32, 'c')), !c.trimmed) << c.what;
    }
}

TEST_F(Converting, ADryRunConvertsNothingAndTellsWhatItWould) {
    const fs::path file = tmp / "music" / "song.ogg";
    ASSERT_NO_FATAL_FAILURE(test::makeSong(file, "Song", 1, false));
    options.dryRun = true;
    const ConversionOutcome out = convert(libraryOf({trackOf(pidString(1), file, "Song")}), test::realFfmpeg());
    EXPECT_THAT(out.converted, ElementsAre("Song"));
    const fs::path future = out.library.tracks.at(pidString(1)).fileURL;
    EXPECT_EQ(future, cache.entryFile(*SourceFile::measure(file), ConvertedFormat::aac));
    EXPECT_EQ(out.estimates.at(future.native()).size, 2000 * 32);
    EXPECT_EQ(out.estimates.at(future.native()).modified, mtimeSeconds(file));
    EXPECT_FALSE(fs::exists(cache.folder()));
}

}  // namespace
}  // namespace zorbits
