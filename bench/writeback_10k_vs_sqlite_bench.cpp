// 10,000 play changes (plays, a later last-played date, every third a rating) written into a
// 50,000-song Strawberry database by its writer (the check that the program is closed, one
// transaction, the phone's cursor), against the sqlite3 shell running the same 10,000
// UPDATEs, by each song's URL, in one transaction. Both on the same file, with its own
// journal and synchronous settings.
#include "player_bench_support.h"
#include "zorbits/stats/strawberry_writer.h"

#include <fstream>

int main() {
    using namespace zorbits;
    bench::Scratch scratch;
    const auto store = scratch.path() / "strawberry.db";
    bench::makeStrawberryDatabase(store, 50000, 0);
    constexpr std::int64_t kChanges = 10000;
    std::vector<PlayerChange> changes;
    std::string sql = "BEGIN;\n";
    for (std::int64_t n = 0; n < kChanges; ++n) {
        const std::int64_t i = n * 5;
        StatChange c{fmt::format("{:016X}", i + 1)};
        c.plays = 1 + n % 3;
        c.lastPlayed = 1'750'000'000 + n;
        if (n % 3 == 0) c.rating = 60;
        const std::string url = bench::strawberryUrl(i);
        changes.push_back(PlayerChange{c, std::filesystem::path(*songPath(url))});
        sql += fmt::format("UPDATE songs SET playcount = playcount + {}, lastplayed = max(lastplayed, {}){} WHERE url = '{}';\n",
                           c.plays, c.lastPlayed, c.rating ? ", rating = 0.6" : "", url);
    }
    sql += "COMMIT;\n";
    const auto script = scratch.path() / "updates.sql";
    std::ofstream(script) << sql;
    // No session bus: the closed program is told by its open store alone.
    const GetEnv getenv = [](const char* name) -> const char* {
        return std::string_view(name) == "DBUS_SESSION_BUS_ADDRESS" ? nullptr : std::getenv(name);
    };
    StrawberryWriter writer(SourceKind::strawberry, store, getenv);
    std::int64_t cursor = 0;
    std::size_t sink = 0;
    const auto [writeMs, sqliteMs] = bench::bestOfTurns(
        5, [&] { sink += writer.write(changes, std::chrono::system_clock::now(), "bench-phone", ++cursor).size() + 1; },
        [&] { bench::run("sqlite3 '" + store.string() + "' < '" + script.string() + "' >/dev/null"); });
    fmt::print("10k play changes into Strawberry: {:.1f} ms, sqlite3 shell, one transaction: {:.1f} ms\n", writeMs,
               sqliteMs);
    fmt::print("figure writeback_10k_vs_sqlite: {:.2f} x (goal <= 1.5)\n", writeMs / sqliteMs);
    return sink == 0 ? 1 : 0;
}
