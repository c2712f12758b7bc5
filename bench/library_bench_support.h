// Shared by the library figures: a private scratch folder, a tree of small tagged MP3
// files made from the test tone, a database of generated items, best-of-turns timing, and
// running a command line.
#pragma once

#include "zorbits/library/database.h"

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zorbits::bench {

class Scratch {
public:
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zorbits-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

template <class F>
double timeMs(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The best times of `ours` and `theirs` over `runs` turns each, taken alternately: on a
// shared machine the other processes' bursts only ever slow a run down, so the fastest
// run of each side is the one least disturbed.
template <class A, class B>
std::pair<double, double> bestOfTurns(int runs, A&& ours, B&& theirs) {
    double a = 1e300, b = 1e300;
    for (int i = 0; i < runs; ++i) {
        a = std::min(a, timeMs(ours));
        b = std::min(b, timeMs(theirs));
    }
    return {a, b};
}

// The threads the scan figures give the scanner and the bare TagLib loop alike: the cores
// there are, at most eight (the goals are set for eight).
inline unsigned scanThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// TagLib reading the tags a scan reads, and the duration, of each file in a bare loop on
// `threads` threads (the files dealt out one at a time); returns a sum that keeps the
// reads from being optimised away.
inline std::size_t bareTagLibLoop(const std::vector<std::filesystem::path>& files, unsigned threads) {
    std::atomic<std::size_t> next{0}, sink{0};
    const auto work = [&] {
        std::size_t sum = 0;
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
            TagLib::FileRef ref(files[i].c_str(), true, TagLib::AudioProperties::Average);
            if (ref.isNull() || !ref.audioProperties()) continue;
            const TagLib::PropertyMap tags = ref.file()->properties();
            for (const char* key : {"TITLE", "ARTIST", "ALBUMARTIST", "ALBUM", "TRACKNUMBER", "DISCNUMBER", "DATE",
                                    "GENRE", "COMPOSER", "COMPILATION", "TITLESORT", "ARTISTSORT", "ALBUMARTISTSORT",
                                    "ALBUMSORT"}) {
                auto it = tags.find(key);
                if (it != tags.end() && !it->second.isEmpty()) sum += it->second.front().to8Bit(true).size();
            }
            sum += static_cast<std::size_t>(ref.audioProperties()->lengthInMilliseconds());
        }
        sink += sum;
    };
    std::vector<std::jthread> others;
    for (unsigned i = 1; i < threads; ++i) others.emplace_back(work);
    work();
    others.clear();
    return sink;
}

// `count` tagged MP3 files under root/Artist NN/Album MM/, 100 to an album, with a
// cover.jpg in every other album. Fifty differently tagged originals are copied around,
// each copy's title numbered in place (digits over digits), so no two songs are alike.
inline std::vector<std::filesystem::path> makeTaggedTree(const std::filesystem::path& root, int count) {
    namespace fs = std::filesystem;
    static constexpr std::string_view kCopyMark = "#######";  // as many as the copy number's digits
    const fs::path fixtures = fs::path(ZORBITS_SOURCE_DIR) / "tests" / "fixtures" / "library";
    const fs::path originals = root.parent_path() / "originals";
    fs::create_directories(originals);
    std::vector<std::string> bytes;
    for (int i = 0; i < 50; ++i) {
        const fs::path file = originals / fmt::format("{}.mp3", i);
        fs::copy_file(fixtures / "tone.mp3", file, fs::copy_options::overwrite_existing);
        TagLib::FileRef ref(file.c_str());
        TagLib::PropertyMap tags;
        auto set = [&](const char* key, const std::string& value) {
            tags[key] = TagLib::StringList(TagLib::String(value, TagLib::String::UTF8));
        };
        set("TITLE", fmt::format("Song number {} copy {}", i, kCopyMark));
        set("ARTIST", fmt::format("Artist {}", i % 20));
        set("ALBUMARTIST", fmt::format("Artist {}", i % 20));
        set("ALBUM", fmt::format("Album {}", i % 10));
        set("TRACKNUMBER", fmt::format("{}/50", i + 1));
        set("DISCNUMBER", "1/1");
        set("DATE", "1999");
        set("GENRE", "Rock");
        set("COMPOSER", "Someone Else");
        set("ARTISTSORT", fmt::format("Artist {:02}", i % 20));
        ref.file()->setProperties(tags);
        ref.save();
        std::ifstream in(file, std::ios::binary);
        bytes.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        const int album = i / 100;
        const fs::path dir = root / fmt::format("Artist {:02}", album / 10) / fmt::format("Album {:02}", album % 10);
        if (i % 100 == 0) {
            fs::create_directories(dir);
            if (album % 2 == 0) fs::copy_file(fixtures / "cover.jpg", dir / "cover.jpg");
        }
        const fs::path file = dir / fmt::format("{:03} Song.mp3", i % 100);
        std::string copy = bytes[static_cast<std::size_t>(i) % bytes.size()];
        const std::string number = fmt::format("{:07}", i);
        for (auto at = copy.find(kCopyMark); at != std::string::npos; at = copy.find(kCopyMark, at))
            copy.replace(at, number.size(), number);
        std::ofstream(file, std::ios::binary) << copy;
        files.push_back(file);
    }
    return files;
}

// A library database of `items` songs over 500 artists (one in fifty of a format that is
// not synced, one in three with artwork) and `playlists` playlists of 100 songs each.
inline void makeItemDatabase(const std::filesystem::path& file, std::uint64_t items, std::uint64_t playlists) {
    LibraryDatabase db(file);
    db.transaction([&] {
        for (std::uint64_t i = 1; i <= items; ++i) {
            LibraryItem item;
            item.persistentId = 0x1000000000000000ull + i * 7919;
            item.title = fmt::format("Song number {}", i);
            item.location = fmt::format("/home/user/Music/Artist {:03}/Album {:02}/{:03} Song number {}.{}", i % 500,
                                        i % 20, i % 100, i, i % 50 == 0 ? "ogg" : "mp3");
            item.artist = LibraryItem::Artist{fmt::format("Artist {:03}", i % 500), std::nullopt};
            item.album = {fmt::format("Album {:02}", i % 20), fmt::format("Artist {:03}", i % 500),
                          std::nullopt, std::nullopt, 1, 1, 12, false};
            item.trackNumber = static_cast<std::int64_t>(i % 100);
            item.totalTime = 215000;
            item.genre = "Rock";
            item.year = 1999;
            item.playCount = static_cast<std::int64_t>(i % 13);
            item.addedDate = 1.6e9 + static_cast<double>(i);
            if (i % 3 == 0) item.artwork = ArtworkLocation{ArtworkKind::embedded, *item.location};
            db.putItem(item);
        }
        for (std::uint64_t p = 1; p <= playlists; ++p) {
            PlaylistRecord list;
            list.persistentId = 0x2000000000000000ull + p;
            list.name = fmt::format("Playlist {}", p);
            for (std::uint64_t k = 0; k < 100; ++k)
                list.items.push_back(0x1000000000000000ull + ((p * 100 + k) % items + 1) * 7919);
            db.addPlaylist(list);
        }
    });
}

// Runs a shell command line of our own making; throws when it fails.
inline void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace zorbits::bench
