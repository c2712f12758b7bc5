// The failures of a phone's connection itself (TLS refused, no answer in time), said in
// words a user reads, with the phone's name, in place of the TLS library's codes and the
// socket's own text. The session (https_session.h) throws them as
// boost::system::system_error, whose codes the retry and reuse rules go by; the front ends
// turn them into these sentences where they show the failure. Pure; any thread.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace zorbits {

// The sentence for a connection failure of the phone named `phoneName` (say "The phone"
// where none is known): a phone that speaks only an older TLS version, a TLS record larger
// than TLS allows, a key of a kind that is not accepted, another TLS failure (its reason in
// plain words), a secure connection cut short, or a phone that stopped answering. Nothing
// for any other error.
std::optional<std::string> connectionFailureText(const std::exception& error, std::string_view phoneName);

}  // namespace zorbits
