// Finding the paired phone a command names (app/phone_lookup.h) and its JSON form. Used
// from the command's thread.
#pragma once

#include "zorbits/app/phone_lookup.h"
#include "zorbits/pairing/pairing_store.h"

#include <chrono>
#include <string>

namespace zorbits::cli {

using app::checkReached;
using app::findPairedPhone;

// The record's form in the JSON output of `phones` and `sync` (no key, no token).
Json phoneJson(const PairedPhone& phone, bool hasToken);

// A moment as the user's clock shows it (the local time zone, TZ): "2027-01-03 22:15". JSON
// output keeps isoDateTime's UTC form.
std::string localDateTime(std::chrono::sys_seconds time);

}  // namespace zorbits::cli
