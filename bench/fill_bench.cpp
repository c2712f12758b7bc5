// Fill figures on a 100,000-song library (each song with its file's size and time from
// the scan, as the library read for a sync carries them) whose selection (400 artists, about 19,000
// songs) is on the phone with a 30 GB fill beside it, as the sync before left them:
// - fill_plan_vs_plan: planning with the fill (the selection's plan, the fill's choice and
//   the plan with its songs) against the plan of the selection alone, the same run;
// - fill_churn: songs a second sync uploads or deletes after one new play on the phone,
//   the most over the orders that plays move (rotation, most played), and with none.
#include "phone_bench_support.h"
#include "tools/demo_library.h"
#include "zorbits/planner/sync_planner.h"
#include "zorbits/sync/fill.h"
#include "zorbits/sync/sync_runner.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

namespace {

using namespace zorbits;

using bench::median;

template <class F>
double timedMs(F&& f) {
    return 1000 * bench::seconds(f);
}

constexpr std::int64_t kFill = 30'000'000'000;

// The phone as a run of the plan leaves it.
struct Phone {
    Manifest manifest;
    std::int64_t free = 0;

    void run(const SyncPlan& plan) {
        std::set<std::string> gone(plan.deletes.begin(), plan.deletes.end());
        for (const auto& u : plan.uploads) gone.insert(u.track.pid);
        std::erase_if(manifest.tracks, [&](const Manifest::Track& t) {
            if (!gone.contains(t.pid)) return false;
            free += t.size;
            return true;
        });
        manifest.partial.clear();
        for (const auto& u : plan.uploads) {
            manifest.tracks.push_back({u.track.pid, u.path, u.size, u.sourceModified});
            free -= u.size;
        }
    }
};

struct Planned {
    SyncPlan plan;
    Fill::Choice choice;
};

Planned planWithFill(const MusicLibrary& library, const SyncSettings& selection, const FillSettings& fill,
                     const Phone& phone) {
    Planned out;
    SyncPlan selected = SyncPlanner::plan(library, selection, phone.manifest, demo::generatedInfo, nullptr);
    out.choice = Fill::choose({library, selected, phone.manifest, phone.free, SyncRunner::reserveBytes, "bench-phone"},
                              fill, Fill::fileSize(demo::generatedInfo));
    out.plan = Fill::apply(std::move(selected), out.choice, library, phone.manifest, demo::generatedInfo, nullptr);
    return out;
}

std::int64_t churn(const SyncPlan& plan) { return static_cast<std::int64_t>(plan.uploads.size() + plan.deletes.size()); }

}  // namespace

int main() {
    demo::Generated g = demo::generate(100000, 0.2);
    // Ratings, plays and dates spread over the songs, as a library that has been listened to.
    std::int64_t n = 0;
    for (auto& [pid, t] : g.library.tracks) {
        const std::int64_t i = std::stoll(std::filesystem::path(t.fileURL).stem().string());
        t.meta.rating = (i * 37) % 101;
        t.meta.playCount = (i * 13) % 29;
        t.meta.lastPlayed = t.meta.playCount ? 1'700'000'000 + (i * 7919) % 10'000'000 : 0;
        t.meta.dateAdded = 1'600'000'000 + (i * 104729) % 50'000'000;
        // As the library read for a sync has it: the scan's size and time of each file.
        t.scannedFile = demo::generatedInfo(t.fileURL);
        ++n;
    }
    SyncSettings selection;
    for (int a = 0; a < 400; ++a) selection.artists.push_back(fmt::format("Artist {}", a));

    FillSettings fill;
    fill.order = FillOrder::longestUnplayed;
    fill.upTo = kFill;
    // The phone after the sync before: the selection and the fill on it, 150 GB free before.
    const auto settle = [&](const FillSettings& f) {
        Phone phone{{}, 150'000'000'000};
        for (int i = 0; i < 2; ++i) phone.run(planWithFill(g.library, selection, f, phone).plan);
        return phone;
    };
    const Phone phone = settle(fill);

    std::size_t sink = 0;
    std::vector<double> withFill, without;
    Planned planned;
    for (int run = 0; run < 9; ++run) {
        without.push_back(timedMs([&] {
            const SyncPlan plan = SyncPlanner::plan(g.library, selection, phone.manifest, demo::generatedInfo, nullptr);
            sink += plan.library.size();
        }));
        withFill.push_back(timedMs([&] {
            planned = planWithFill(g.library, selection, fill, phone);
            sink += planned.plan.library.size();
        }));
    }
    const double withMs = median(withFill), withoutMs = median(without);
    fmt::print("plan of the selection ({} songs): {:.1f} ms; with a fill of {} songs ({:.1f} GB): {:.1f} ms\n",
               planned.plan.library.size() - static_cast<std::size_t>(planned.choice.taken()), withoutMs,
               planned.choice.taken(), static_cast<double>(planned.choice.bytes) / 1e9, withMs);
    fmt::print("figure fill_plan_vs_plan: {:.2f} x (goal <= 1.3)\n", withMs / withoutMs);

    // One new play, on the phone's least recently played fill song (rotation) or on the song
    // ranked just past the fill (most played), then the next sync; and no play at all.
    std::int64_t worst = 0, none = 0;
    for (const FillOrder order : {FillOrder::longestUnplayed, FillOrder::mostPlayed}) {
        FillSettings f = fill;
        f.order = order;
        Phone settled = settle(f);
        const Planned before = planWithFill(g.library, selection, f, settled);
        none = std::max(none, churn(before.plan));
        std::string pid;
        for (const Fill::Song& s : before.choice.songs) {
            const bool onPhone = s.action != Fill::Song::Action::drop;
            if (order == FillOrder::longestUnplayed ? onPhone : !onPhone) {
                pid = s.pid;
                break;
            }
        }
        if (pid.empty()) {
            // Nothing past the fill is on the phone: the song ranked first past it, the one
            // most played of those not sent.
            std::set<std::string> sent;
            for (const auto& info : before.plan.library) sent.insert(info.pid);
            std::int64_t best = -1;
            for (const auto& [p, t] : g.library.tracks)
                if (!sent.contains(p) && (t.meta.playCount > best || (t.meta.playCount == best && p < pid))) {
                    best = t.meta.playCount;
                    pid = p;
                }
        }
        MusicLibrary played = g.library;
        TrackMetadata& m = played.tracks.at(pid).meta;
        ++m.playCount;
        m.lastPlayed = 1'800'000'000;
        const Planned after = planWithFill(played, selection, f, settled);
        worst = std::max(worst, churn(after.plan));
        fmt::print("{}: a play of one song moves {} (uploads {}, deletes {})\n", Fill::orderText(order), churn(after.plan),
                   after.plan.uploads.size(), after.plan.deletes.size());
    }
    fmt::print("figure fill_churn: {} songs (goal <= 5)\n", worst);
    fmt::print("figure fill_churn_no_play: {} songs (goal = 0)\n", none);
    return sink == 0 || n == 0 ? 1 : 0;
}
