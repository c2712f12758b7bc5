// The route options of the commands that reach a phone: --usb [SERIAL], --wifi [NAME] and
// --address HOST:PORT, at most one of them. Used from the command's thread.
#pragma once

#include "zorbits/app/route_finder.h"
#include "zorbits/pairing/pairing_store.h"
#include "zorbits/pairing/zorbits.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zorbits::cli {

class Context;

struct RouteArgs {
    std::string usbSerial;
    std::string wifiName;
    std::string address;
    CLI::Option* usb = nullptr;
    CLI::Option* wifi = nullptr;
    CLI::Option* direct = nullptr;
};

void addRouteOptions(CLI::App& command, RouteArgs& args);

// The route the user chose; absent when they chose none. Throws UsageError for an
// address that is not HOST:PORT.
std::optional<Transport> chosenRoute(const RouteArgs& args);

// After a phone was reached over an address: remembers it for the phone, so later commands
// find it there without being told; a failure to store it is said on stderr and costs
// nothing else. Other routes are not remembered.
void rememberAddress(const Context& context, PairingStore& store, const std::string& phoneId, const Transport& route);
// Tells the user (on stderr) why the address was not remembered; the command goes on.
void sayAddressNotRemembered(const Context& context, const Transport::Address& address, const std::string& why);

// Without a chosen route: app::defaultRoute (USB, then a remembered address or Wi-Fi).
using app::defaultRoute;

// The route's JSON form: {"kind":"usb","serial":S}, {"kind":"wifi","name":N} or
// {"kind":"address","host":H,"port":P}. A USB or Wi-Fi route chosen without a serial or
// name takes the one of the phone reached, when known; else the field is null.
Json routeJson(const Transport& route, const std::optional<PairedPhone>& reached = std::nullopt);

// Rethrows a failure to reach a phone with what the user needs to know: a network
// failure names the phone (`phoneName`, "the phone" when none is known), the route and
// what to try ("Couldn't reach Pixel at 192.168.1.20:47265: connection refused. Is
// Zorbits! open on the phone?"); a paired phone found on no route says so and suggests
// --address. Other failures go on as they are. Call from inside a catch block.
[[noreturn]] void explainReachFailure(const std::string& phoneName, const Transport& route, bool paired);

// The paired phones as a search for any of them names them when it finds none: each by its
// name, with the remembered address where it did not answer ("Pixel 8 (not at
// 192.168.1.20:47265)").
std::vector<std::string> pairedPhonesSought(PairingStore& store);

// Rethrows a search for any of the paired phones `sought` (several, none named) that found
// none as a failure naming them, how to pick one, and what to check on USB and Wi-Fi.
// Returns for every other failure. Call from inside a catch block.
void explainNonePairedFound(const std::vector<std::string>& sought);

}  // namespace zorbits::cli
