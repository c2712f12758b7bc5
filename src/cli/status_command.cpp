// zorbits status [--json]: every paired phone on one screen: where it was last seen, its
// last sync, its selection, and what the next sync would do (a dry run's counts over the
// route a sync would take), or why it can't be told now.
#include "cli/context.h"
#include "cli/phones.h"
#include "cli/route.h"
#include "cli/sync_road.h"
#include "zorbits/app/addresses.h"
#include "zorbits/app/plural.h"
#include "zorbits/app/selection.h"
#include "zorbits/core/bytecount.h"
#include "zorbits/core/error.h"
#include "zorbits/core/outside_text.h"

#include <fmt/format.h>

#include <memory>

namespace zorbits::cli {

using app::counted;

namespace {

// What is gathered for one phone before anything is printed. When `next` is empty, `error` says
// why; `refusal` speaks of a dry run that was made but whose sync would be refused.
struct PhoneStatus {
    PairedPhone phone;
    bool hasToken = false;
    std::optional<SyncSession::Outcome> next;  // the dry run, when it could be made
    // Set as soon as a route is found, so it can stand beside an `error` from the dry run that
    // followed. status() reads it to decide whether the next phone scans.
    std::optional<Transport> route;
    std::optional<std::string> refusal;
    std::optional<std::string> error;
    std::vector<Transport> seen;
};

// The routes the phone was last seen on: its USB serial and the address remembered for it.
std::vector<Transport> lastSeen(const PairingStore& store, const PairedPhone& phone) {
    // The USB route comes first, and a phone can have both, one or neither.
    std::vector<Transport> seen;
    if (phone.usbSerial) seen.push_back(Transport::usb(phone.usbSerial));
    try {
        if (const auto address = app::RememberedAddresses(store.directory()).find(phone.phoneId)) seen.push_back(Transport{*address});
    } catch (const std::exception&) {
        // An unreadable file remembers nothing.
    }
    return seen;
}

// `scan`: whether this phone's dry run scans the music folders first (the first one that
// gets that far does, for all of them).
PhoneStatus statusOf(const Context& context, const std::shared_ptr<PairingStore>& store, const PairedPhone& phone,
                     LibraryScan scan) {
    // The values are given by position, so a field added to PhoneStatus needs its place here too.
    PhoneStatus status{phone, store->hasToken(phone.phoneId), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                       lastSeen(*store, phone)};
    // Returning before a route is sought leaves `route` empty, so the scan passes on to the next
    // phone.
    if (!status.hasToken) {
        status.error = "its token is missing: pair it again";
        return status;
    }
    try {
        // Stored before the session is built, so that it survives a failure in the steps below.
        status.route = defaultRoute(*store, phone, context.env.getenv, context.env.stop);
        const Zorbits zorbits(store, {}, context.env.getenv);
        const SyncSession session(commandLineServices(context, zorbits, *status.route, phone, phone), *store);
        SyncSession::Options options;
        // Makes the run count what a sync would do instead of doing it.
        options.dryRun = true;
        options.libraryScan = scan;
        status.next = session.run(options, {}, context.env.stop);
        status.refusal = dryRunRefusal(*status.next, std::nullopt);
    } catch (const Cancelled&) {
        // A stop ends the whole command. Taken as this phone's error, it would let the loop in
        // status() go on to the next phone.
        throw;
    } catch (const std::exception& e) {
        // One phone's failure becomes a line in its own entry, and the phones after it are still
        // checked.
        status.error = describe(e);
    }
    return status;
}

// Expects only what lastSeen() collects, USB and address routes: std::get would throw for a Wi-Fi
// route. A phone with both reads "over USB (SERIAL), at HOST:PORT".
std::string lastSeenText(const std::vector<Transport>& seen) {
    std::string text;
    for (const Transport& route : seen) {
        const auto* usb = std::get_if<Transport::Usb>(&route.route);
        const std::string one = usb ? fmt::format("over USB ({})", usb->serial.value_or(""))
                                    : "at " + app::addressText(std::get<Transport::Address>(route.route));
        text += (text.empty() ? "" : ", ") + one;
    }
    return text.empty() ? "not on USB or at an address yet" : text;
}

// "3 songs to send (12.4 MB), 1 to remove, 1 album cover; it fits" or "nothing to do".
std::string nextText(const SyncSession::Outcome& o) {
    const SyncPlan& plan = o.plan;
    // With these four lists empty and 120 songs unchanged, the text is "nothing to send or remove
    // (120 songs on the phone)".
    if (plan.uploads.empty() && plan.deletes.empty() && plan.covers.empty() && plan.coverDeletes.empty())
        return fmt::format("nothing to send or remove ({} on the phone)", counted(plan.unchanged, "song"));
    // The songs to send and to remove are stated even when one of them is 0; album covers are
    // mentioned only when there are some.
    std::string text = fmt::format("{} to send ({}), {} to remove",
                                   counted(static_cast<std::int64_t>(plan.uploads.size()), "song"),
                                   byteCount(plan.bytesToSend()), static_cast<std::int64_t>(plan.deletes.size()));
    if (!plan.covers.empty()) text += ", " + counted(static_cast<std::int64_t>(plan.covers.size()), "album cover");
    return text;
}

// Each entry has the same top-level keys, with null for what isn't known, so a script can read
// them without testing for their presence.
Json statusJson(const PhoneStatus& s) {
    Json j = {{"phone", phoneJson(s.phone, s.hasToken)}};
    Json seen = Json::array();
    for (const Transport& route : s.seen) seen.push_back(routeJson(route));
    j["lastSeen"] = seen;
    // Given only when the dry run succeeded. The phone it reached fills in a serial or name the
    // route lacks, which the lastSeen entries above do without.
    j["route"] = s.next && s.route ? routeJson(*s.route, s.next->phone) : Json(nullptr);
    if (s.next) {
        const SyncPlan& plan = s.next->plan;
        // `fits` is worked out here from the plan and the free space, while `refused` carries the
        // reason statusOf() stored, or null.
        j["next"] = {{"uploads", static_cast<std::int64_t>(plan.uploads.size())},
                     {"bytesToSend", plan.bytesToSend()},
                     {"deletes", static_cast<std::int64_t>(plan.deletes.size())},
                     {"covers", static_cast<std::int64_t>(plan.covers.size())},
                     {"playlists", static_cast<std::int64_t>(plan.playlists.size())},
                     {"unchanged", plan.unchanged},
                     {"skipped", static_cast<std::int64_t>(plan.skipped.size())},
                     {"freeBytes", s.next->freeBytes},
                     {"fits", planFits(plan, s.next->freeBytes)},
                     {"refused", s.refusal ? Json(*s.refusal) : Json(nullptr)}};
    } else {
        j["next"] = nullptr;
    }
    j["error"] = s.error ? Json(*s.error) : Json(nullptr);
    return j;
}

int status(Context& context, bool json) {
    auto store = PairingStore::commandLine(context.env.getenv);
    std::vector<PhoneStatus> statuses;
    // The music folders are the same for all phones, so one scan serves them. If the first phone
    // has no token and the second gets a route, the three phones of a list are given scan, scan
    // and skip.
    LibraryScan scan = LibraryScan::scan;
    for (const PairedPhone& phone : store->phones()) {
        statuses.push_back(statusOf(context, store, phone, scan));
        if (statuses.back().route) scan = LibraryScan::skip;
    }
    if (json) {
        // Made an array explicitly, so that with no paired phones the output is [] and not null.
        Json list = Json::array();
        for (const auto& s : statuses) list.push_back(statusJson(s));
        context.printJson(list);
        return kExitOk;
    }
    std::ostream& out = context.env.out;
    if (statuses.empty()) {
        out << "No phones are paired. Pair one with `zorbits pair CODE`.\n";
        return kExitOk;
    }
    for (const auto& s : statuses) {
        // The name comes from the phone, and control characters in it would otherwise act on the
        // terminal.
        out << escapedControls(s.phone.name) << '\n';
        out << "  last seen:  " << lastSeenText(s.seen) << '\n';
        out << "  last sync:  " << (s.phone.lastSync ? localDateTime(*s.phone.lastSync) : std::string("never")) << '\n';
        out << "  selection:  " << app::selectionSummary(s.phone.syncSettings()) << '\n';
        // `next` decides between the two forms: a refused sync still shows its counts, with the
        // reason beneath, while a failed dry run shows only its error.
        if (s.next) {
            out << "  reached:    " << escapedControls(s.next->route) << '\n';
            out << "  next sync:  " << nextText(*s.next) << '\n';
            if (s.refusal) out << "              " << *s.refusal << '\n';
            for (const auto& note : s.next->scanNotes) out << "              " << note << '\n';
        } else {
            out << "  next sync:  can't tell now: " << s.error.value_or("") << '\n';
        }
    }
    // Phones that couldn't be checked don't change the exit code; their entries tell of it.
    return kExitOk;
}

}  // namespace

// Parsing only stores the action in `context`; the status is worked out when that action is
// called. By then this function has returned, so the flag lives in a shared_ptr that the callback
// and the action both hold. `context` is captured by reference and must outlive them.
void addStatusCommand(CLI::App& app, Context& context) {
    auto json = std::make_shared<bool>(false);
    CLI::App* command = app.add_subcommand(
        "status", "Show every paired phone: where it was last seen, its last sync and what the next sync would do");
    command->add_flag("--json", *json, "Print JSON for scripts");
    command->callback([&context, json] { context.action = [&context, json] { return status(context, *json); }; });
}

}  // namespace zorbits::cli
