// The route to take when the user names none, for both front ends' commands that reach a
// paired phone. USB comes first; then a phone's remembered address (see addresses.h) or
// Wi-Fi, whichever answers a hello with the phone's own id. Blocks (adb, the network,
// DNS-SD): call it from a command's or a worker's thread; a stop request ends it with
// Cancelled.
#pragma once

#include "zorbits/core/environment.h"
#include "zorbits/pairing/pairing_store.h"
#include "zorbits/pairing/zorbits.h"

#include <optional>
#include <stop_token>

namespace zorbits::app {

// How long the Wi-Fi search for a phone with a remembered address browses.
inline constexpr double kWifiSearchSeconds = 3;

// For a named phone: USB when it was last seen under a serial that is attached and ready
// now; else, when an address is remembered for it, that address or Wi-Fi, whichever
// answers with its id (UserError naming the routes tried and --address when neither
// does); else Wi-Fi by its name. With no phone named: USB when a ready device is attached
// (the one a paired phone was last seen under, when there are several), else, with one
// phone paired, that phone's address or Wi-Fi as when it is named, else the one paired
// phone that answers at its remembered address, else the only suitable phone on Wi-Fi.
Transport defaultRoute(PairingStore& store, const std::optional<PairedPhone>& phone, const GetEnv& getenv,
                       std::stop_token stop);

// Whether the phone at the address answers a hello with this id. Cancelled goes on.
bool answersAt(const Transport::Address& address, const std::string& phoneId, std::stop_token stop);

}  // namespace zorbits::app
