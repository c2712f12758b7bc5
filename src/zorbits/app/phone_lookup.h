// Finding the paired phone the user names: its id, else its name ignoring letter case;
// and the check that the phone a route reached is the one named. Any thread.
#pragma once

#include "zorbits/pairing/pairing_store.h"

#include <string>

namespace zorbits::app {

// Throws UserError when no paired phone, or several, answer to the text.
PairedPhone findPairedPhone(PairingStore& store, const std::string& typed);

// Throws UserError when the phone a route reached is not the one the user named (a Wi-Fi
// name or an address can lead to another paired phone).
void checkReached(const PairedPhone& reached, const PairedPhone& named);

}  // namespace zorbits::app
