// Finding the paired phone a command names: its id, else its name ignoring letter case.
// Used from the command's thread.
#pragma once

#include "zorbits/pairing/pairing_store.h"

#include <string>

namespace zorbits::cli {

// Throws CommandError when no paired phone, or several, answer to the text.
PairedPhone findPairedPhone(PairingStore& store, const std::string& typed);

// Throws CommandError when the phone a route reached is not the one the user named (a
// Wi-Fi name or an address can lead to another paired phone).
void checkReached(const PairedPhone& reached, const PairedPhone& named);

// The record's form in the JSON output of `phones` and `sync` (no key, no token).
Json phoneJson(const PairedPhone& phone, bool hasToken);

}  // namespace zorbits::cli
