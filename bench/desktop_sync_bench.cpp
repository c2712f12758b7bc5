// The desktop model's syncs with nothing to do, beside the command line's on the same
// library and phone, measured in this run:
//   figure desktop_noop_10k_ms / desktop_noop_100k_ms: click to "up to date" in an
//     AppModel whose library holds 10,000 distinct tagged songs in a scanned music folder,
//     all of them selected and already on zorbits-phone (reached over the fake adb's
//     forward); for the second figure 90,000 more songs of other artists, whose files are
//     not on this computer and which are not selected, make the library 100,000. Median of
//     five, with the command line's whole `zorbits sync` of the same library, selection
//     and phone (median of five) as the goal.
//   figure desktop_rss_100k_after_syncs: the resident memory of the process holding the
//     model of 100,000 songs after its first sync and three no-op syncs; the growth from
//     the second to the fourth sync is printed beside it (goal: none, under 5%).
#include "desktop_bench_support.h"

#include "zorbits/library/database.h"
#include "zorbits/library/scanner.h"

#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

namespace {

using namespace zorbits;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The process's resident set now, in bytes.
double residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
    return 0;
}

// Runs a program with the environment given added to ours, its output dropped; its
// wall time in milliseconds. Throws when it fails.
double runMs(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        for (const auto& e : environment) putenv(const_cast<char*>(e.c_str()));
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed");
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One sync of the phone in the model, from the click to its end; the time in
// milliseconds and the summary it ended with (empty when it did not finish).
std::pair<double, std::string> timedSync(desktop::AppModel& model, const std::string& phoneId) {
    bool ended = false;
    const auto connection =
        QObject::connect(&model, &desktop::AppModel::syncEnded, [&](const QString& id) { ended = id.toStdString() == phoneId; });
    const auto start = Clock::now();
    model.sync(*model.row(phoneId));
    bench::spinUntil([&] { return ended; }, 1200);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    QObject::disconnect(connection);
    const app::SyncState state = model.syncState(phoneId);
    const auto* finished = std::get_if<app::SyncState::Finished>(&state.value);
    return {ms, finished ? finished->summary : std::string()};
}

constexpr const char* kUpToDate = "Everything was already up to date.";

struct Round {
    double desktopMs = 0, commandLineMs = 0;
    std::vector<double> rssAfterSync;  // bytes, after each sync in order
};

// A library of `songs` distinct tagged tones under `root`, scanned, and `far` songs more
// that are not on this computer; the model over it syncs the tones (their artists, or the
// entire library when there are no others) once, then five times with nothing to do, and
// the command line five times.
Round round(const std::filesystem::path& root, int songs, int far) {
    bench::DesktopSetup setup(root);
    const auto music = root / "music", libraryFile = root / "library.db";
    const std::string bin = std::string(ZORBITS_BINARY_DIR) + "/src";
    runMs({bin + "/cli/zorbits-sample-library", "--out", music.string(), "--songs", std::to_string(songs),
           std::string(ZORBITS_SOURCE_DIR) + "/tests/fixtures/library/tone.mp3"},
          {});
    {
        LibraryDatabase db(libraryFile);
        db.addRoot(music);
        LibraryScanner::scan(db);
        bench::addSongsNotOnDisk(db, static_cast<std::uint64_t>(far));
    }
    // The sample library's artists: every three albums of ten songs share one.
    SyncSettings selection;
    if (far == 0) {
        selection.entireLibrary = true;
    } else {
        for (int a = 1; a <= (songs / 10 + 2) / 3; ++a) selection.artists.push_back(fmt::format("Sample Artist {}", a));
    }

    Round out;
    {
        desktop::AppModel model(setup.options(libraryFile));
        model.setSettings(selection, setup.phoneId);
        model.start();
        if (!bench::spinUntil([&] {
                const auto* row = model.row(setup.phoneId);
                return model.library() && row && app::connected(*row);
            }))
            throw std::runtime_error("no library or no phone");
        const auto [firstMs, first] = timedSync(model, setup.phoneId);
        if (first.empty()) throw std::runtime_error("the first sync did not finish");
        out.rssAfterSync.push_back(residentBytes());
        std::fprintf(stderr, "desktop_sync: %zu songs, %d synced; first sync %.1f s: %s\n", model.library()->tracks.size(),
                     songs, firstMs / 1000, first.c_str());
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            const auto [ms, summary] = timedSync(model, setup.phoneId);
            if (summary != kUpToDate) throw std::runtime_error("a sync in the model was not a no-op: " + summary);
            times.push_back(ms);
            out.rssAfterSync.push_back(residentBytes());
        }
        out.desktopMs = median(times);
    }

    // The command line over the same store (the desktop's folder has the command line's
    // layout), library and phone, straight to its port.
    const std::vector<std::string> environment{"ZORBITS_HOME=" + setup.storeDir.string(),
                                               "ZORBITS_LIBRARY=" + libraryFile.string(),
                                               "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (root / "no-bus").string()};
    const std::vector<std::string> sync{bin + "/cli/zorbits", "sync", "--address",
                                        "127.0.0.1:" + std::to_string(setup.phone->port())};
    runMs(sync, environment);
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) times.push_back(runMs(sync, environment));
    out.commandLineMs = median(times);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The large library first, so that its memory figure starts from a fresh process.
    Round small, large;
    {
        bench::Scratch scratch;
        large = round(scratch.path(), 10000, 90000);
    }
    {
        bench::Scratch scratch;
        small = round(scratch.path(), 10000, 0);
    }
    for (const auto& [name, r] : {std::pair{"10k", &small}, std::pair{"100k", &large}}) {
        std::fprintf(stderr, "desktop_noop_%s: the model %.1f ms, zorbits sync %.1f ms (medians of 5)\n", name,
                     r->desktopMs, r->commandLineMs);
        std::printf("figure desktop_noop_%s_ms: %.1f ms (goal <= %.1f, the command line's whole no-op)\n", name,
                    r->desktopMs, r->commandLineMs);
    }
    const auto& rss = large.rssAfterSync;
    const double second = rss[1], fourth = rss[3];
    std::fprintf(stderr, "desktop_rss_100k_after_syncs: after syncs 1-6: %.1f %.1f %.1f %.1f %.1f %.1f MB\n",
                 rss[0] / 1e6, rss[1] / 1e6, rss[2] / 1e6, rss[3] / 1e6, rss[4] / 1e6, rss[5] / 1e6);
    std::printf("figure desktop_rss_100k_after_syncs: %.1f MB (goal <= 200; growth from the 2nd to the 4th sync %+.1f%%, "
                "goal < 5%%)\n",
                fourth / 1e6, (fourth / second - 1) * 100);
    return 0;
}
