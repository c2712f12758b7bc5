// What `zorbits sync` and `zorbits status` share: the session services of the command
// line for a route (network failures explained, the phone reached checked against the
// one named) and the reason a dry run's plan would make the real sync stop. Used from
// the command's thread.
#pragma once

#include "cli/context.h"
#include "zorbits/pairing/zorbits.h"
#include "zorbits/sync/sync_session.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zorbits::cli {

// `named`: the phone the user named, which the one reached must be; `sought`: the phone
// looked for (the one named, or the only one paired), named when it is not found;
// `anyOf`: with none named and several paired, the route searched for any of them (see
// pairedPhonesSought), and they are named when none is found.
SyncSession::Services commandLineServices(const Context& context, const Zorbits& zorbits, const Transport& route,
                                          const std::optional<PairedPhone>& named,
                                          const std::optional<PairedPhone>& sought,
                                          const std::vector<std::string>& anyOf = {});

// When songs were left out in a format conversion takes: how to have them sent to the
// phone (named, or "PHONE"), in a line. Empty otherwise.
std::string convertHint(const std::vector<SkippedTrack>& skipped, const std::string& phone);

// Room for the plan when the phone keeps its reserve free.
bool planFits(const SyncPlan& plan, std::int64_t freeBytes);

// Why the real sync would stop before changing anything (the delete guard, not enough
// space), in a sentence; nothing when it would go ahead.
std::optional<std::string> dryRunRefusal(const SyncSession::Outcome& outcome, const std::optional<std::int64_t>& maxDelete);

}  // namespace zorbits::cli
