// The one wording, for both front ends, of a failure to reach a phone: a network failure
// ("Connection refused", "End of file") names the phone, the route and what to try
// ("Couldn't reach Pixel at 192.168.1.20:47265: connection refused. Is Zorbits! open on
// the phone?"); a paired phone found on no route says so, with the front end's own way to
// give an address. Every other failure keeps its own message.
#pragma once

#include "zorbits/pairing/zorbits.h"

#include <exception>
#include <string>

namespace zorbits::app {

// "at 192.168.1.20:47265", "over USB (R58M)", "over USB", "on Wi-Fi as Pixel", "on Wi-Fi".
std::string whereText(const Transport& route);

// The message of `error`, met while reaching `phoneName` ("the phone" when empty) over
// `route`. `addressHint` ends the sentence for a paired phone found nowhere, as the front
// end offers it ("give its address with --address HOST:PORT").
std::string reachFailureText(const std::exception& error, const std::string& phoneName, const Transport& route,
                             bool paired, const std::string& addressHint);
std::string reachFailureText(std::exception_ptr error, const std::string& phoneName, const Transport& route,
                             bool paired, const std::string& addressHint);

}  // namespace zorbits::app
