/*
 * Turns the route options into a Transport, and turns failures to reach a phone into messages the
 * user can act on. addRouteOptions() binds the options to a RouteArgs, which chosenRoute() reads
 * after parsing. rememberAddress() stores an address for a phone, and pairedPhonesSought() reads
 * the stored ones back to build the list that explainNonePairedFound() prints. Both explain
 * functions rethrow the exception being handled to learn its type; with none in flight, that
 * rethrow would end the program.
 */
#include "cli/route.h"

#include "zorbits/app/reach_failure.h"

#include "cli/context.h"
#include "zorbits/app/addresses.h"
#include "zorbits/core/error.h"

#include <boost/system/system_error.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>

namespace zorbits::cli {

// CLI11 writes into the strings of `args` while parsing, so `args` must outlive the parse and stay
// where it is.
void addRouteOptions(CLI::App& command, RouteArgs& args) {
    args.usb = command.add_option("--usb", args.usbSerial, "Over USB: the device with this serial, or the only one")
                   ->expected(0, 1)
                   ->type_name("[SERIAL]");
    args.wifi = command.add_option("--wifi", args.wifiName, "Over Wi-Fi: the phone with this name, or the only one")
                    ->expected(0, 1)
                    ->type_name("[NAME]");
    args.direct = command.add_option("--address", args.address,
                                     "Straight to HOST:PORT, for networks where phones are not announced")
                      ->type_name("HOST:PORT");
    // CLI11 makes an exclusion mutual, so these two calls cover all three pairs.
    args.usb->excludes(args.wifi, args.direct);
    args.wifi->excludes(args.direct);
}

std::optional<Transport> chosenRoute(const RouteArgs& args) {
    // A bare --usb or --wifi leaves its text empty, which is passed on as no particular serial or
    // name.
    const auto optional = [](const std::string& text) {
        return text.empty() ? std::nullopt : std::optional<std::string>(text);
    };
    // The count tells a bare option from one not given; the text is empty in both cases. The
    // pointers are null until addRouteOptions() has run, and then no route counts as chosen.
    if (args.usb && args.usb->count() > 0) return Transport::usb(optional(args.usbSerial));
    if (args.wifi && args.wifi->count() > 0) return Transport::wifi(optional(args.wifiName));
    if (args.direct && args.direct->count() > 0) {
        const auto address = app::parseAddress(args.address);
        if (!address) throw UsageError(fmt::format("{} is not HOST:PORT (for example 192.168.1.20:47265).", args.address));
        return Transport{*address};
    }
    return std::nullopt;
}

void rememberAddress(const Context& context, PairingStore& store, const std::string& phoneId, const Transport& route) {
    const auto* address = std::get_if<Transport::Address>(&route.route);
    if (!address) return;
    try {
        app::RememberedAddresses(store.directory()).remember(phoneId, *address);
    } catch (const std::exception& e) {
        sayAddressNotRemembered(context, *address, e.what());
    }
}

void sayAddressNotRemembered(const Context& context, const Transport::Address& address, const std::string& why) {
    context.env.err << fmt::format("The address {} couldn't be remembered: {}\n", app::addressText(address), why);
}

// A serial or name in the route itself wins over that of the phone reached.
Json routeJson(const Transport& route, const std::optional<PairedPhone>& reached) {
    const auto orNull = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); };
    if (const auto* usb = std::get_if<Transport::Usb>(&route.route))
        return {{"kind", "usb"}, {"serial", orNull(usb->serial ? usb->serial : reached ? reached->usbSerial : std::nullopt)}};
    if (const auto* wifi = std::get_if<Transport::Wifi>(&route.route))
        return {{"kind", "wifi"},
                {"name", orNull(wifi->name ? wifi->name : reached ? std::optional<std::string>(reached->name) : std::nullopt)}};
    // std::get throws when the route is of another kind, so a new kind needs its own branch above.
    const auto& address = std::get<Transport::Address>(route.route);
    return {{"kind", "address"}, {"host", address.host}, {"port", address.port}};
}

void explainReachFailure(const std::string& phoneName, const Transport& route, bool paired) {
    try {
        throw;
    } catch (const boost::system::system_error& e) {
        throw CommandError(app::reachFailureText(e, phoneName, route, paired, "give its address with --address HOST:PORT"));
    } catch (const ZorbitsError& e) {
        // Without a pairing, PhoneNotFound keeps its own message, as does every other
        // ZorbitsError.
        if (paired && e.is<ZorbitsError::PhoneNotFound>())
            throw CommandError(app::reachFailureText(e, phoneName, route, paired, "give its address with --address HOST:PORT"));
        throw;
    }
}

std::vector<std::string> pairedPhonesSought(PairingStore& store) {
    // Stays empty when the addresses can't be read, and the phones are then listed by name alone.
    std::map<std::string, Transport::Address> addresses;
    try {
        addresses = app::RememberedAddresses(store.directory()).all();
    } catch (const std::exception&) {
        // Unreadable addresses were not tried either.
    }
    std::vector<std::string> out;
    for (const PairedPhone& phone : store.phones()) {
        const auto address = addresses.find(phone.phoneId);
        out.push_back(address == addresses.end()
                          ? phone.name
                          : fmt::format("{} (not at {})", phone.name, app::addressText(address->second)));
    }
    return out;
}

void explainNonePairedFound(const std::vector<std::string>& sought) {
    // With fewer than two phones the message about picking one would not fit, so the caller's own
    // handling applies.
    if (sought.size() < 2) return;
    try {
        // The handlers below swallow this rethrow. Returning from them leaves the original
        // exception with the caller's catch block, which can still deal with it.
        throw;
    } catch (const ZorbitsError& e) {
        if (!e.is<ZorbitsError::NoPhoneOnWiFi>()) return;
    } catch (...) {
        return;
    }
    // Reached only for NoPhoneOnWiFi, as the other cases have returned.
    throw CommandError(fmt::format(
        "None of the paired phones was found ({}): none is on USB or on Wi-Fi. To sync one, name it: zorbits sync "
        "NAME. On USB, check that `adb devices` lists it as a device (allow this computer on the phone); on Wi-Fi, open "
        "Zorbits! on it, on the same network as this computer, or give its address with --address HOST:PORT.",
        fmt::join(sought, ", ")));
}

}  // namespace zorbits::cli
