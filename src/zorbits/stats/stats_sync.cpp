#include "zorbits/stats/stats_sync.h"

#include "zorbits/core/error.h"
#include "zorbits/model/library.h"

#include <algorithm>
#include <set>

namespace zorbits::StatsSync {

StatsResult run(PhoneApi& client, MusicAppWriter& writer, std::int64_t writtenThrough, const MarkWritten& markWritten,
                std::chrono::system_clock::time_point now, std::stop_token stop) {
    std::int64_t cursor = 0;
    std::vector<StatEvent> events;
    while (true) {
        std::optional<StatsPage> page = client.stats(cursor, stop);
        if (!page) return StatsResult();
        if (page->events.empty()) break;
        const std::int64_t last = page->events.back().id;
        // A phone that sends "more" without moving on would be paged through forever.
        if (page->more && last <= cursor)
            throw ZorbitsError::badResponse("the statistics pages do not move on (event " + std::to_string(last) + ")");
        events.insert(events.end(), std::make_move_iterator(page->events.begin()),
                      std::make_move_iterator(page->events.end()));
        cursor = last;
        if (!page->more) break;
    }

    // Ids below the stored cursor mean the phone's log began again (its app was
    // reinstalled): then every event it holds is new.
    const bool restarted = !events.empty() && cursor < writtenThrough;
    if (!restarted) std::erase_if(events, [&](const StatEvent& e) { return e.id <= writtenThrough; });
    // An id this side never writes names no track of the library: such events are counted
    // as missing, never handed to the writer, and acknowledged with the rest.
    std::set<std::string> foreign;
    std::erase_if(events, [&](StatEvent& e) {
        if (isPid(e.pid)) return false;
        foreign.insert(std::move(e.pid));
        return true;
    });
    StatsResult result;
    if (events.empty()) {
        client.ackStats(cursor, stop);
        result.missing = static_cast<std::int64_t>(foreign.size());
        return result;
    }

    result.events = static_cast<std::int64_t>(events.size());
    StatsWritten written;
    try {
        written = writer.write(StatBatch{std::move(events), cursor, writtenThrough, restarted}, now);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        result.error = describe(e);
        return result;
    }

    // Events another pass already wrote are not counted again.
    result.events = written.events;
    result.missing = static_cast<std::int64_t>(written.missing.size() + foreign.size());
    for (StatChange& c : written.changes) {
        if (written.missing.contains(c.pid)) continue;
        result.plays += c.plays;
        result.skips += c.skips;
        if (c.rating) result.ratings += 1;
        result.changes.push_back(std::move(c));
    }

    markWritten(cursor);
    client.ackStats(cursor, stop);
    return result;
}

}  // namespace zorbits::StatsSync
