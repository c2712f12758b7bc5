// Finding the paired phone a command names (app/phone_lookup.h) and its JSON form. Used
// from the command's thread.
#pragma once

#include "zorbits/app/phone_lookup.h"
#include "zorbits/pairing/pairing_store.h"

#include <string>

namespace zorbits::cli {

using app::checkReached;
using app::findPairedPhone;

// The record's form in the JSON output of `phones` and `sync` (no key, no token).
Json phoneJson(const PairedPhone& phone, bool hasToken);

}  // namespace zorbits::cli
