// zorbits pair [--usb [SERIAL] | --wifi [NAME] | --address HOST:PORT] CODE
// zorbits unpair PHONE [route]
// zorbits space PHONE [route]
#include "cli/context.h"
#include "zorbits/core/outside_text.h"
#include "cli/phones.h"
#include "cli/route.h"
#include "zorbits/app/addresses.h"
#include "zorbits/app/pairing.h"
#include "zorbits/core/bytecount.h"
#include "zorbits/core/error.h"
#include "zorbits/sync/phone_space.h"

#include <fmt/format.h>

#include <memory>

namespace zorbits::cli {

namespace {

// Pairs with a phone, unpairs one, or shows its storage, over the route typed or else a default
// one. The parser fills an argument struct and its callback stores the action that runs the
// handler later. Pairing starts from a code and no known phone; the other two commands first find
// the phone's record with namedPhone and then reach it through connectTo. Failures leave the
// handlers as exceptions, except that a phone which can't be told to forget this computer is still
// unpaired here.
struct PairArgs {
    std::string code;
    RouteArgs route;
};

// Shared by unpair and space. Only space has a --json flag, so json stays false for unpair.
struct PhoneArgs {
    std::string phone;
    RouteArgs route;
    bool json = false;
};

int pair(Context& context, const PairArgs& args) {
    const Environment& env = context.env;
    // A code that can't be right is a typing error: nothing is looked up or sent.
    if (!Zorbits::normalizedCode(args.code)) throw UsageError(ZorbitsError::badCode().what());
    auto store = PairingStore::commandLine(env.getenv);
    const Zorbits zorbits(store, {}, env.getenv);
    std::optional<Transport> route = chosenRoute(args.route);
    // No phone is passed, since which one will answer isn't known before pairing.
    if (!route) route = defaultRoute(*store, std::nullopt, env.getenv, env.stop);
    // Called on the spot, so that the result can be const and the attempt still has its own catch.
    const app::Paired paired = [&] {
        try {
            return app::pairAndRemember(zorbits, *route, args.code, env.stop);
        } catch (...) {
            // Nothing is returned after this call, so it has to leave by throwing. It runs inside
            // the catch, where the exception being handled can still be reached. The name is empty
            // because no phone is known yet.
            explainReachFailure("", *route, false);
        }
    }();
    const PairedPhone& phone = paired.phone;
    env.out << fmt::format("Paired with {}.\n", escapedControls(phone.name));
    // The pairing stands even when the address couldn't be stored, so this is said after the
    // success line and the exit code stays OK. std::get throws unless the route is an address, so
    // addressNotRemembered must be set only for address routes.
    if (paired.addressNotRemembered)
        sayAddressNotRemembered(context, std::get<Transport::Address>(route->route), *paired.addressNotRemembered);
    // A phone that already has a selection, as after pairing again, doesn't get this hint.
    if (!phone.sync)
        env.out << fmt::format("Choose what to sync to it with `zorbits select \"{}\" --entire-library` (or --artist, "
                               "--playlist).\n",
                               escapedControls(phone.name));
    return kExitOk;
}

// The named phone, and a facade over the command line's store.
struct NamedPhone {
    // The same store the facade uses, kept here for direct work: picking a default route, removing
    // the record, asking for a token.
    std::shared_ptr<PairingStore> store;
    PairedPhone phone;
    Zorbits zorbits;
};

NamedPhone namedPhone(const Context& context, const std::string& typed) {
    auto store = PairingStore::commandLine(context.env.getenv);
    PairedPhone phone = findPairedPhone(*store, typed);
    // The store is copied, not moved, into the first member: braces are evaluated from left to
    // right, and the facade in the third still needs it.
    return {store, std::move(phone), Zorbits(store, {}, context.env.getenv)};
}

// A connection to the named phone over the chosen route, or the one it was last seen on;
// `route` is set to the route taken.
PairedConnection connectTo(const Context& context, const NamedPhone& named, const RouteArgs& args,
                           std::optional<Transport>& route) {
    const std::optional<Transport> chosen = chosenRoute(args);
    // Set before connecting, so the explanation of a failure can name the route. The default is
    // worked out only when no route was typed.
    route = chosen ? *chosen : defaultRoute(*named.store, named.phone, context.env.getenv, context.env.stop);
    PairedConnection connection = [&] {
        try {
            return named.zorbits.connect(*route, true, context.env.stop);
        } catch (...) {
            explainReachFailure(named.phone.name, *route, true);
        }
    }();
    // A route leads to whatever answers there, so the phone reached is compared with the one named
    // before a caller gets the connection.
    checkReached(connection.phone, named.phone);
    return connection;
}

int unpair(Context& context, const PhoneArgs& args) {
    const Environment& env = context.env;
    const NamedPhone named = namedPhone(context, args.phone);
    const PairedPhone& phone = named.phone;
    // Told first, the phone would forget this computer while the record stayed.
    named.zorbits.checkStoreWritable();
    // The connection is made inside the callback, so failing to reach the phone can come back as
    // the reason in `untold` instead of ending the command. An empty result means the phone was
    // told.
    const std::optional<std::string> untold = app::tellPhoneToForget(
        phone,
        [&] {
            std::optional<Transport> route;
            return connectTo(context, named, args.route, route);
        },
        env.stop);
    // Runs whether or not the phone was told, so a lost or switched-off phone can still be
    // unpaired.
    app::forgetPhone(*named.store, phone.phoneId);
    if (untold)
        env.out << fmt::format("Unpaired {} on this computer. The phone couldn't be told to forget it: {}\n", escapedControls(phone.name),
                               *untold);
    else
        env.out << fmt::format("Unpaired {}.\n", escapedControls(phone.name));
    return kExitOk;
}

int space(Context& context, const PhoneArgs& args) {
    const Environment& env = context.env;
    const NamedPhone named = namedPhone(context, args.phone);
    std::optional<Transport> route;
    const PairedConnection connection = connectTo(context, named, args.route, route);
    const PhoneSpace figures = fetchSpace(*connection.client, env.stop);
    if (args.json) {
        // Describes the phone as it answered, not the stored record. Sizes are plain byte numbers
        // here; the text form below passes them through byteCount.
        context.printJson({{"phone", phoneJson(connection.phone, named.store->hasToken(connection.phone.phoneId))},
                           {"route", routeJson(*route, connection.phone)},
                           {"model", figures.model},
                           {"appVersion", figures.appVersion},
                           {"totalBytes", figures.total},
                           {"freeBytes", figures.free},
                           {"musicBytes", figures.music}});
        return kExitOk;
    }
    // These texts come from the phone's side, so control characters are escaped before they reach
    // the terminal.
    env.out << fmt::format("{} ({}, Zorbits! {}) over {}\n", escapedControls(connection.phone.name),
                           escapedControls(figures.model), escapedControls(figures.appVersion),
                           escapedControls(connection.endpoint.description));
    env.out << fmt::format("  storage:  {}\n", byteCount(figures.total));
    env.out << fmt::format("  free:     {}\n", byteCount(figures.free));
    env.out << fmt::format("  music:    {}\n", byteCount(figures.music));
    return kExitOk;
}

}  // namespace

void addPairingCommands(CLI::App& app, Context& context) {
    // The options keep references into this struct, and parsing happens after this function
    // returns; the callback's share keeps it alive.
    auto pairArgs = std::make_shared<PairArgs>();
    CLI::App* pairCommand = app.add_subcommand("pair", "Pair with a phone using the 6-digit code it shows");
    addRouteOptions(*pairCommand, pairArgs->route);
    pairCommand->add_option("CODE", pairArgs->code, "The code the phone shows")->required();
    pairCommand->callback(
        [&context, pairArgs] { context.action = [&context, pairArgs] { return pair(context, *pairArgs); }; });

    auto unpairArgs = std::make_shared<PhoneArgs>();
    CLI::App* unpairCommand =
        app.add_subcommand("unpair", "Forget a phone here, and tell it to forget this computer when it can be reached");
    unpairCommand->add_option("PHONE", unpairArgs->phone, "The phone's name or id")->required();
    addRouteOptions(*unpairCommand, unpairArgs->route);
    unpairCommand->callback(
        [&context, unpairArgs] { context.action = [&context, unpairArgs] { return unpair(context, *unpairArgs); }; });

    auto spaceArgs = std::make_shared<PhoneArgs>();
    CLI::App* spaceCommand = app.add_subcommand("space", "Show a phone's storage: size, free space, music");
    spaceCommand->add_option("PHONE", spaceArgs->phone, "The phone's name or id")->required();
    addRouteOptions(*spaceCommand, spaceArgs->route);
    spaceCommand->add_flag("--json", spaceArgs->json, "Print JSON for scripts");
    spaceCommand->callback(
        [&context, spaceArgs] { context.action = [&context, spaceArgs] { return space(context, *spaceArgs); }; });
}

}  // namespace zorbits::cli
