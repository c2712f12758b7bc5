/*
 * Matches what the user typed, and the phone a route led to, against paired phones, and turns a
 * mismatch into a UserError that names the phones concerned.
 */
#include "zorbits/app/phone_lookup.h"

#include "zorbits/app/user_error.h"
#include "zorbits/core/text.h"

#include <fmt/format.h>

namespace zorbits::app {

PairedPhone findPairedPhone(PairingStore& store, const std::string& typed) {
    const auto phones = store.phones();
    // Ids are compared exactly and before names, so a phone named like another one's id cannot be
    // picked in its place.
    for (const auto& phone : phones)
        if (phone.phoneId == typed) return phone;
    std::vector<PairedPhone> named;
    for (const auto& phone : phones)
        if (lowercased(phone.name) == lowercased(typed)) named.push_back(phone);
    if (named.size() == 1) return named.front();
    if (named.empty())
        throw UserError(fmt::format("No paired phone called {}. `zorbits phones` lists them.", typed));
    std::string ids;
    // The separator goes before each id but the first: p1 and p2 give "p1, p2".
    for (const auto& phone : named) ids += (ids.empty() ? "" : ", ") + phone.phoneId;
    throw UserError(fmt::format("Several paired phones are called {} ({}). Pick one by id.", typed, ids));
}

void checkReached(const PairedPhone& reached, const PairedPhone& named) {
    if (reached.phoneId != named.phoneId)
        throw UserError(fmt::format("Reached {} there, not {}.", reached.name, named.name));
}

}  // namespace zorbits::app
