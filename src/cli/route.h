// The route options of the commands that reach a phone: --usb [SERIAL], --wifi [NAME] and
// --address HOST:PORT, at most one of them; and the route taken when none is given. Used
// from the command's thread.
#pragma once

#include "zorbits/pairing/pairing_store.h"
#include "zorbits/pairing/zorbits.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <utility>

namespace zorbits::cli {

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

// "HOST:PORT" with a host name or IPv4 address (letters, digits, "-" and "." only) and a
// port from 1 to 65535; nothing for anything else.
std::optional<std::pair<std::string, int>> parseAddress(std::string_view text);

// Without a chosen route: for a named phone, USB when it was last seen under a serial
// that is attached and ready now, else Wi-Fi by its name; with no phone named, USB when a
// ready device is attached (the one that a paired phone was last seen under, when there
// are several), else the only suitable phone on Wi-Fi.
Transport defaultRoute(PairingStore& store, const std::optional<PairedPhone>& phone, std::stop_token stop);

}  // namespace zorbits::cli
