// A generated library and phone manifest for the plan demo and the planner benchmarks:
// `songs` songs over artists and albums, a share of them with non-ASCII names, and a
// manifest that holds most of them already (some changed, some partial, some stale).
#pragma once

#include "zorbits/model/library.h"
#include "zorbits/model/sync.h"
#include "zorbits/planner/sync_planner.h"
#include "zorbits/planner/track_paths.h"

#include <fmt/format.h>

#include <cstdint>
#include <random>
#include <string>

namespace zorbits::demo {

struct Generated {
    MusicLibrary library;
    Manifest manifest;
};

inline std::int64_t sizeOf(std::int64_t song) { return 4000000 + song % 1000; }

inline Generated generate(std::size_t songs, double nonAsciiShare = 0.2, std::uint32_t seed = 7) {
    static const char* const accented[] = {"Bj\u00f6rk", "Mot\u00f6rhead", "Sigur R\u00f3s", "Beyonc\u00e9",
                                           "\u00c9dith Piaf", "Caf\u00e9 Tacvba", "\u5742\u672c\u9f8d\u4e00",
                                           "M\u00f8", "Ros\u00e9e", "Do\u0308rte"};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    Generated g;
    g.library.tracks.reserve(songs);
    const std::size_t perAlbum = 12;
    for (std::size_t i = 0; i < songs; ++i) {
        LibraryTrack t;
        t.pid = pidString(0x1000000000000000ULL + i * 7919);
        const std::size_t album = i / perAlbum;
        const bool fancy = unit(rng) < nonAsciiShare;
        t.artist = fancy ? fmt::format("{} {}", accented[album % 10], album / 40) : fmt::format("Artist {}", album / 4);
        t.album = fancy ? fmt::format("\u00c0lbum {}: \u00abLive\u00bb", album) : fmt::format("Album {}", album);
        t.title = fancy ? fmt::format("Chanson n\u00b0{} \u2014 \u00e9t\u00e9", i) : fmt::format("Song {}", i);
        t.trackNumber = static_cast<std::int64_t>(i % perAlbum) + 1;
        t.discNumber = 1;
        t.discCount = 1;
        t.durationMs = 180000 + static_cast<std::int64_t>(i % 1000);
        t.fileURL = fmt::format("/music/{}/{}.{}", album, i, i % 3 == 0 ? "flac" : "mp3");
        t.hasLibraryArtwork = i % 2 == 0;
        t.meta.genre = "Rock";
        t.meta.year = 1990 + static_cast<std::int64_t>(i % 30);
        g.library.tracks.emplace(t.pid, std::move(t));
    }
    // The phone holds every song as the planner will see it, except for a few that
    // changed, some partial uploads and some songs no longer in the library.
    for (const auto& [pid, track] : g.library.tracks) {
        const std::string path = TrackPaths::path(track);
        const std::int64_t i = std::stoll(std::filesystem::path(track.fileURL).stem().string());
        const std::int64_t size = sizeOf(i);
        if (i % 50 == 0) {
            g.manifest.partial.push_back({pid, path, size, 1700000000, size / 2});
        } else {
            g.manifest.tracks.push_back({pid, path, i % 97 == 0 ? size + 1 : size, 1700000000});
        }
    }
    for (std::size_t i = 0; i < songs / 100; ++i)
        g.manifest.tracks.push_back({pidString(0x2000000000000000ULL + i), fmt::format("Old/Album/{}.mp3", i), 3000000, 1});
    return g;
}

// The measuring function the demo and benchmarks use: every file exists with the size
// the manifest's generator gave it.
inline std::optional<FileInfo> generatedInfo(const std::filesystem::path& p) {
    // The song's number is the file name's stem: /music/<album>/<song>.<ext>.
    const std::string& s = p.native();
    const auto slash = s.rfind('/');
    return FileInfo{sizeOf(std::strtoll(s.c_str() + slash + 1, nullptr, 10)), 1700000000};
}

}  // namespace zorbits::demo
