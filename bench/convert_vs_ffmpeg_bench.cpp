// figure convert_vs_ffmpeg: the conversion step of a sync (convertSongs, as SyncSession runs
// it: one worker per core, into a fresh cache, atomic placement included) over Ogg Vorbis
// songs, against running ffmpeg with the same arguments on the same files directly, the
// same number of jobs at once, timed side by side in this run (best of two rounds each,
// alternating).
//   usage: convert_vs_ffmpeg_bench [FILES [SECONDS]]   (default 100 four-minute files)
#include "zorbits/core/process.h"
#include "zorbits/library/conversion.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace zorbits;

namespace {

// Runs job(0..count-1) on `workers` threads.
void parallel(std::size_t count, unsigned workers, const std::function<void(std::size_t)>& job) {
    // Each fetch_add hands out the next index once, so a thread that finishes early takes more
    // jobs. With count 100 and 4 workers, every thread stops on its first draw of 100 or more,
    // leaving the counter at 104.
    std::atomic<std::size_t> next{0};
    // Declared after the counter, so the threads are destroyed first. A jthread joins in its
    // destructor, which means parallel returns only when every job is done and the references they
    // hold stay valid until then.
    std::vector<std::jthread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < count;) job(i);
        });
}

double seconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Also called from worker threads. The exit ends the whole process with status 1, so one failed
// ffmpeg run means no figure is printed.
void check(const ProcessResult& result, const std::string& what) {
    if (!result.succeeded()) {
        std::cerr << what << " failed: " << result.err << '\n';
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t files = argc > 1 ? std::stoul(argv[1]) : 100;
    const int length = argc > 2 ? std::stoi(argv[2]) : 240;
    const auto ffmpeg = Ffmpeg::locate(environment::process());
    if (!ffmpeg) {
        std::cerr << "convert_vs_ffmpeg: no ffmpeg\n";
        return 1;
    }
    // hardware_concurrency may return 0 when the count is unknown. Without the floor of one,
    // parallel would start no threads and run no jobs.
    const unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    // A writable array, since mkdtemp replaces the X characters in place with the name it made.
    char pattern[] = "/tmp/zorbits-convert-bench.XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path work = pattern;
    fs::create_directories(work / "music");

    // The songs: tones of different pitches with a little noise, so the encoder has work.
    std::vector<fs::path> sources(files);
    // The vector already has its full size and each job writes only its own element, so the
    // threads need no lock.
    parallel(files, jobs, [&](std::size_t i) {
        sources[i] = work / "music" / fmt::format("Song {:03}.ogg", i);
        // Index i sets both the pitch and the noise seed, so no two songs are alike: song 0 is at
        // 200 Hz, song 99 at 893 Hz.
        check(runProcess(ffmpeg->path,
                         {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                          fmt::format("sine=frequency={}:duration={}", 200 + 7 * i, length), "-f", "lavfi", "-i",
                          fmt::format("anoisesrc=d={}:a=0.05:seed={}", length, i), "-filter_complex", "amix=inputs=2",
                          "-ac", "2", "-c:a", "libvorbis", "-q:a", "5", "-metadata", fmt::format("title=Song {}", i),
                          "-y", sources[i].string()},
                         ProcessOptions{.timeout = std::chrono::minutes(10)}),
              "making " + sources[i].string());
    });

    // The library is built in memory, without a scan. Every song goes into tracks, convertible and
    // pids under the same pid, so the count of converted songs can be held against files below.
    MusicLibrary library;
    std::set<std::string> pids;
    for (std::size_t i = 0; i < files; ++i) {
        LibraryTrack t;
        t.pid = pidString(i + 1);
        t.title = fmt::format("Song {}", i);
        t.fileURL = sources[i].string();
        t.durationMs = length * 1000;
        library.tracks.emplace(t.pid, t);
        library.convertible.push_back(ConvertibleSong{t.pid, SkippedTrack{t.title, "unsupported format (.ogg)"}, i});
        pids.insert(t.pid);
    }

    // Larger than any real time, so the first round's result always replaces it.
    double ours = 1e300, direct = 1e300;
    for (int round = 0; round < 2; ++round) {
        const fs::path out = work / fmt::format("direct-{}", round);
        fs::create_directories(out);
        // Only the conversions are timed. Creating the folder and deleting the output stay outside
        // the lambda, as they do for the sync's side.
        direct = std::min(direct, seconds([&] {
            parallel(files, jobs, [&](std::size_t i) {
                check(runProcess(ffmpeg->path,
                                 Ffmpeg::arguments(sources[i], out / fmt::format("{}.m4a", i), ConvertedFormat::aac, true, "ogg"),
                                 ProcessOptions{.timeout = std::chrono::minutes(30)}),
                      "ffmpeg");
            });
        }));
        fs::remove_all(out);

        // A new folder for each round, so songs converted in round 0 can't be found again in round
        // 1 and shorten its time.
        const ConversionCache cache(work / fmt::format("cache-{}", round));
        ConversionOutcome outcome;
        ours = std::min(ours, seconds([&] {
            outcome = convertSongs(library, pids, cache, ffmpeg, ConversionOptions{.workers = jobs}, nullptr, {});
        }));
        // A song left out would make this side look faster than it is, so the run ends without a
        // figure.
        if (outcome.converted.size() != files || !outcome.skipped.empty()) {
            std::cerr << "convert_vs_ffmpeg: " << outcome.skipped.size() << " songs not converted\n";
            return 1;
        }
        if (round == 1)
            std::cerr << fmt::format("convert_vs_ffmpeg: the cache holds {} songs, {} bytes\n", cache.contents().entries,
                                     cache.contents().bytes);
        fs::remove_all(cache.folder());
    }
    fs::remove_all(work);
    std::cerr << fmt::format("convert_vs_ffmpeg: {} files of {} s, {} jobs: through the sync {:.2f} s, ffmpeg {:.2f} s\n",
                             files, length, jobs, ours, direct);
    // Both times are best of two: 11 s through the sync against 10 s direct gives 1.10, just
    // within the goal.
    std::cout << fmt::format("figure convert_vs_ffmpeg: {:.2f} x (goal <= 1.1)\n", ours / direct);
    return 0;
}
