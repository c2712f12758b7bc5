/*
 * Renders each error case as its user-facing sentence and reduces other exceptions to text. The
 * ZorbitsError constructor visits its case with Message once and stores the result, so later calls
 * to what() do no formatting. Both describe functions then rely on what(), which serves
 * ZorbitsError and other standard exceptions alike.
 */
#include "zorbits/core/error.h"

#include "zorbits/core/bytecount.h"

#include <fmt/format.h>

namespace zorbits {
namespace {

// Separators go before every item but the first, so one item stands alone and an empty list gives
// empty text.
std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        out += list[i];
    }
    return out;
}

// The visitor for std::visit, with one overload per alternative and no catch-all: a case added to
// the variant without a message here fails to compile.
struct Message {
    std::string operator()(const ZorbitsError::Crypto& e) const { return "Crypto error: " + e.text; }
    std::string operator()(const ZorbitsError::Adb& e) const { return "adb: " + e.text; }
    std::string operator()(const ZorbitsError::SeveralUSBDevices& e) const {
        return "Several phones are connected by USB (" + joined(e.serials) + "). Pick one by serial.";
    }
    std::string operator()(const ZorbitsError::SeveralPhonesOnWiFi& e) const {
        return "Several phones found on Wi-Fi (" + joined(e.names) + "). Pick one by name.";
    }
    std::string operator()(const ZorbitsError::PhoneNotFound& e) const { return "No phone called " + e.name + " was found."; }
    std::string operator()(const ZorbitsError::WifiUnreachable& e) const {
        return "Found " + e.name +
               " on Wi-Fi but couldn't connect to it. Check that this computer and the phone are on the same network.";
    }
    std::string operator()(const ZorbitsError::NotPaired& e) const {
        return e.phoneName + " isn't paired with this computer yet. Run `zorbits pair` first.";
    }
    std::string operator()(const ZorbitsError::KeyChanged& e) const {
        return e.phoneName +
               " presented a different key than when it was paired. If the app was reinstalled, unpair and pair "
               "again; otherwise something may be impersonating it.";
    }
    std::string operator()(const ZorbitsError::WrongCode& e) const {
        // A count of 1 gives "(1 attempt left)" and 3 gives "(3 attempts left)". Zero or a
        // negative count falls through to the final sentence, which promises no new code.
        if (e.attemptsLeft >= 1)
            return fmt::format("Wrong code. The phone now shows a new one ({} {} left).", e.attemptsLeft,
                               e.attemptsLeft == 1 ? "attempt" : "attempts");
        return "Wrong code, and no attempts left. Tap Pair with Mac on the phone to start over.";
    }
    std::string operator()(const ZorbitsError::PairingFailed& e) const { return "Pairing failed: " + e.text; }
    std::string operator()(const ZorbitsError::Http& e) const {
        // Status 404 with error "not_found" and message "No such song" ends in "404 (not_found):
        // No such song". Without a message the sentence closes after the bracket.
        if (!e.message.empty()) return fmt::format("The phone answered {} ({}): {}", e.status, e.error, e.message);
        return fmt::format("The phone answered {} ({}).", e.status, e.error);
    }
    std::string operator()(const ZorbitsError::BadResponse& e) const {
        return "Unexpected answer from the phone: " + e.text;
    }
    std::string operator()(const ZorbitsError::Storage& e) const { return "Couldn't save pairing data: " + e.text; }
    std::string operator()(const ZorbitsError::RangeMismatch& e) const {
        // The count is shown as exact bytes rather than through byteCount, which would round it.
        return fmt::format("The phone has {} bytes of this file; resuming from there.", e.received);
    }
    std::string operator()(const ZorbitsError::NotEnoughSpace& e) const {
        // Both sizes must be 0 for the short sentence. If just free is 0, the long one is used and
        // says "Zero KB is free".
        if (e.needed == 0 && e.free == 0) return "The phone's storage is full.";
        // byteCount rounds to the unit: needed 48,200,000 and free 1,230,000 read as "48.2 MB" and
        // "1.2 MB".
        return "Not enough space on the phone: this sync needs " + byteCount(e.needed) + ", and " +
               byteCount(e.free) + " is free (Zorbits leaves 500 MB spare).";
    }
    std::string operator()(const ZorbitsError::PhoneRefused& e) const { return "The phone refused it: " + e.text; }
    // The apostrophe here is U+2019, unlike the plain one in the other messages, which matters
    // when comparing the text.
    std::string operator()(const ZorbitsError::MusicApp& e) const { return "Couldn\u2019t update the library: " + e.text; }
    // From here on the cases carry no data: the type alone picks the sentence, so the parameter
    // has no name.
    std::string operator()(const ZorbitsError::AdbNotFound&) const {
        return "adb wasn't found. Install Android platform-tools or set ZORBITS_ADB.";
    }
    std::string operator()(const ZorbitsError::NoUSBDevice&) const {
        return "No phone is connected by USB with USB debugging allowed.";
    }
    std::string operator()(const ZorbitsError::NoPhoneOnWiFi&) const {
        return "No phone with Zorbits! found on Wi-Fi. Is the app open on the phone, on the same network?";
    }
    std::string operator()(const ZorbitsError::BadCode&) const { return "The code is the 6 digits shown on the phone."; }
    std::string operator()(const ZorbitsError::PairingNotOpen&) const {
        return "The phone isn't showing a code. Tap Pair with Mac on the phone first.";
    }
    std::string operator()(const ZorbitsError::CodeExpired&) const {
        return "The code expired. Tap Pair with Mac on the phone for a new one.";
    }
    std::string operator()(const ZorbitsError::Unauthorized&) const {
        return "The phone doesn't recognize this computer anymore. Pair again.";
    }
};

}  // namespace

// Members are initialised in the order the class declares them, so value_ is complete before
// message_ visits it. The visit must read value_ and not the parameter, which has been moved from
// by then.
ZorbitsError::ZorbitsError(Case value) : value_(std::move(value)), message_(std::visit(Message{}, value_)) {}

// what() is virtual, so a ZorbitsError passed as its base still gives its own message.
std::string describe(const std::exception& error) { return error.what(); }

// The type behind an exception_ptr can be examined only by rethrowing it. A null pointer must not
// be rethrown, so it skips the throw and shares the "Unknown error" ending with exceptions not
// derived from std::exception.
std::string describe(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // The text is copied into the returned string while the exception is still alive.
        return e.what();
    } catch (...) {
    }
    return "Unknown error";
}

}  // namespace zorbits
