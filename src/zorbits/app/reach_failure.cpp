/*
 * Turns an error met on the way to a phone into one sentence for the user. The cases are tried
 * from the most specific: what connectionFailureText recognises, then other network errors with
 * the route spelled out by whereText, then a paired phone found nowhere, and last the error's own
 * description. The exception_ptr form unwraps its error and goes through the same cases.
 */
#include "zorbits/app/reach_failure.h"

#include "zorbits/app/addresses.h"
#include "zorbits/core/error.h"
#include "zorbits/phone/connection_failure.h"

#include <boost/system/system_error.hpp>
#include <fmt/format.h>

namespace zorbits::app {

std::string whereText(const Transport& route) {
    if (const auto* usb = std::get_if<Transport::Usb>(&route.route))
        return usb->serial ? fmt::format("over USB ({})", *usb->serial) : "over USB";
    if (const auto* wifi = std::get_if<Transport::Wifi>(&route.route))
        return wifi->name ? fmt::format("on Wi-Fi as {}", *wifi->name) : "on Wi-Fi";
    // The last alternative left; std::get would throw if the route held anything else.
    return "at " + addressText(std::get<Transport::Address>(route.route));
}

std::string reachFailureText(const std::exception& error, const std::string& phoneName, const Transport& route,
                             bool paired, const std::string& addressHint) {
    const std::string name = phoneName.empty() ? "the phone" : phoneName;
    // TLS refused, no answer in time: said in words rather than the TLS library's codes.
    if (auto text = connectionFailureText(error, phoneName.empty() ? "The phone" : phoneName)) return *text;
    if (const auto* network = dynamic_cast<const boost::system::system_error*>(&error)) {
        // The reason lands in mid-sentence, so a leading ASCII capital is lowered: "Connection
        // refused" becomes "connection refused". Other first characters stay as they are.
        std::string reason = network->code().message();
        if (!reason.empty() && reason.front() >= 'A' && reason.front() <= 'Z')
            reason.front() = static_cast<char>(reason.front() - 'A' + 'a');
        return fmt::format("Couldn't reach {} {}: {}. Is Zorbits! open on the phone?", name, whereText(route), reason);
    }
    // For a phone that is not paired this test fails, and the error falls through to its own
    // message.
    if (const auto* known = dynamic_cast<const ZorbitsError*>(&error);
        known && paired && known->is<ZorbitsError::PhoneNotFound>())
        return fmt::format("{} wasn't found: not on USB and not on Wi-Fi. Connect it by USB, open Zorbits! on it, or {}.",
                           name, addressHint);
    return describe(error);
}

std::string reachFailureText(std::exception_ptr error, const std::string& phoneName, const Transport& route,
                             bool paired, const std::string& addressHint) {
    try {
        // A null pointer skips the rethrow, and like something thrown that is no std::exception it
        // ends at describe below.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // Caught by reference, so the error keeps its real type and the casts in the other
        // overload still recognise it.
        return reachFailureText(e, phoneName, route, paired, addressHint);
    } catch (...) {
    }
    return describe(error);
}

}  // namespace zorbits::app
