/*
 * Turns a transport exception into a sentence for the user, going by the error code it carries and
 * not by its text. connectionFailureText takes the Boost system_error out of the exception: codes
 * of the TLS category go on to tlsFailure, which has fixed sentences for some reasons and builds
 * one from the library's reason string for the rest. A truncated stream and a time-out have
 * sentences of their own. Other errors give an empty result. No state is kept between calls.
 */
#include "zorbits/phone/connection_failure.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace zorbits {

namespace {

// "TLSV1_ALERT_INTERNAL_ERROR" -> "tlsv1 alert internal error".
std::string words(const char* reason) {
    std::string out = reason;
    for (char& c : out) {
        if (c == '_') c = ' ';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<std::string> tlsFailure(int value, std::string_view name) {
    // The value packs the library and the reason into one number, while the SSL_R constants below
    // are bare reasons.
    const auto reason = static_cast<int>(ERR_GET_REASON(static_cast<std::uint32_t>(value)));
    switch (reason) {
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        case SSL_R_UNSUPPORTED_PROTOCOL:
            return fmt::format(
                "{} speaks an older version of TLS than this computer accepts (TLS 1.3), so no connection was made. "
                "Update Zorbits! on the phone.",
                name);
        case SSL_R_EXCESSIVE_MESSAGE_SIZE:
        case SSL_R_DATA_LENGTH_TOO_LONG:
        case SSL_R_ENCRYPTED_LENGTH_TOO_LONG:
            return fmt::format("{}'s answer was too large for a secure connection, so it was refused.", name);
        case SSL_R_CERTIFICATE_VERIFY_FAILED:
            return fmt::format("{} presented a key of a kind Zorbits doesn't accept, so no connection was made.", name);
        default:
            break;
    }
    // Takes the whole packed value, not the bare reason, and gives null where the library has no
    // text for it.
    const char* text = ERR_reason_error_string(static_cast<std::uint32_t>(value));
    return fmt::format("The secure connection to {} failed ({}).", name, text ? words(text) : "TLS error " + std::to_string(value));
}

}  // namespace

std::optional<std::string> connectionFailureText(const std::exception& error, std::string_view phoneName) {
    // The pointer form gives null for a foreign type instead of throwing; ConnectionFailure
    // derives from system_error and matches.
    const auto* system = dynamic_cast<const boost::system::system_error*>(&error);
    if (!system) return std::nullopt;
    const boost::system::error_code& ec = system->code();
    if (ec.category() == boost::asio::error::get_ssl_category()) return tlsFailure(ec.value(), phoneName);
    if (ec == boost::asio::ssl::error::stream_truncated)
        return fmt::format("{} closed the secure connection in the middle of an answer.", phoneName);
    if (ec == boost::beast::error::timeout)
        return fmt::format(
            "{} stopped answering. Check that Zorbits! is open on it and that it is still connected, then try again.",
            phoneName);
    return std::nullopt;
}

}  // namespace zorbits
