// The pairing use cases both front ends share: pairing with the phone at a route's end
// (the route's address then remembered for it, its USB serial noted), telling a paired
// phone to forget this computer (over a connection checked to reach that very phone),
// and forgetting a phone here (its record and token, the address remembered for it and
// its conversion choice). They block (the network, adb, the store's files) and are meant
// for the command line's thread or a worker; a stop request ends them with Cancelled.
#pragma once

#include "zorbits/pairing/pairing_store.h"
#include "zorbits/pairing/zorbits.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace zorbits::app {

struct Paired {
    PairedPhone phone;
    // Why the route's address could not be remembered for it (paired all the same).
    std::optional<std::string> addressNotRemembered;
};

// Pairs with the code as typed. Throws what Zorbits::open and Zorbits::pair throw.
Paired pairAndRemember(const Zorbits& zorbits, const Transport& route, const std::string& code,
                       std::stop_token stop = {});

// Connects with `connect`, checks that the phone reached is `phone` (checkReached) and
// tells it to forget this computer. Returns why it could not be told, or nothing when it
// was; Cancelled goes on.
std::optional<std::string> tellPhoneToForget(const PairedPhone& phone, const std::function<PairedConnection()>& connect,
                                             std::stop_token stop = {});

// Forgets the phone here: its record and token (throws ZorbitsError::storage when they
// cannot be removed), then the address remembered for it and its conversion, fill and
// auto-sync choices (a stale one of those only costs a failed hello or a choice shown for
// a phone not paired, or taken up again by a new pairing of it).
void forgetPhone(PairingStore& store, const std::string& phoneId);

}  // namespace zorbits::app
