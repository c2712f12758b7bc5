// The route options of the commands that reach a phone: --usb [SERIAL], --wifi [NAME] and
// --address HOST:PORT, at most one of them. Used from the command's thread.
#pragma once

#include "zorbits/app/route_finder.h"
#include "zorbits/pairing/pairing_store.h"
#include "zorbits/pairing/zorbits.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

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

// The route the user chose; absent when they chose none. Throws CommandError for an
// address that is not HOST:PORT.
std::optional<Transport> chosenRoute(const RouteArgs& args);

// After a phone was reached over an address: remembers it for the phone, so later commands
// find it there without being told; a failure to store it is said on stderr and costs
// nothing else. Other routes are not remembered.
void rememberAddress(const Context& context, PairingStore& store, const std::string& phoneId, const Transport& route);

// Without a chosen route: app::defaultRoute (USB, then a remembered address or Wi-Fi).
using app::defaultRoute;

}  // namespace zorbits::cli
