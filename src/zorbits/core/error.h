// ZorbitsError: the one error type of the core library, a closed set of 24 cases, each
// with exactly one user-facing message (what()). Values are plain and copyable; any
// thread may create, copy and read them. Cancelled is thrown when a std::stop_token
// ends an operation.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>
#include <vector>

namespace zorbits {

// Pairs one case, held in a variant, with the sentence made from it at construction. Code raises
// an error through the static makers or the constructor, and a handler tells cases apart with is()
// and get() rather than by the text. There are no setters for the two parts, so the sentence can't
// be changed apart from its case.
class ZorbitsError : public std::exception {
public:
    // Payload structs are plain aggregates with their own equality, which the comparison of the
    // variant needs. Here the text counts: two Crypto errors with different texts are different
    // errors.
    struct Crypto { std::string text; bool operator==(const Crypto&) const = default; };
    // The message puts "adb: " before the text, so the text should not bring that prefix itself.
    struct Adb { std::string text; bool operator==(const Adb&) const = default; };
    // The serials appear in the message in the order given. Order counts for equality too: A, B is
    // not the same error as B, A.
    struct SeveralUSBDevices { std::vector<std::string> serials; bool operator==(const SeveralUSBDevices&) const = default; };
    struct SeveralPhonesOnWiFi { std::vector<std::string> names; bool operator==(const SeveralPhonesOnWiFi&) const = default; };
    struct PhoneNotFound { std::string name; bool operator==(const PhoneNotFound&) const = default; };
    // Tells of a phone that was found but refused or missed the connection, where PhoneNotFound
    // and NoPhoneOnWiFi mean that the search itself came up empty.
    struct WifiUnreachable { std::string name; bool operator==(const WifiUnreachable&) const = default; };
    struct NotPaired { std::string phoneName; bool operator==(const NotPaired&) const = default; };
    struct KeyChanged { std::string phoneName; bool operator==(const KeyChanged&) const = default; };
    // A value below 1 means no attempts are left. 0 and -1 give the same sentence but still
    // compare as different errors.
    struct WrongCode { std::int64_t attemptsLeft; bool operator==(const WrongCode&) const = default; };
    struct PairingFailed { std::string text; bool operator==(const PairingFailed&) const = default; };
    // `message`: the phone's own words of its ErrorBody, shown after the code (empty:
    // none); two answers are the same error whatever words they carry.
    struct Http {
        // Together with error this decides equality, so handlers and tests can match on the pair
        // alone.
        std::int64_t status;
        std::string error;
        // The default lets Http be built from a status and an error code alone.
        std::string message = {};
        // Written by hand to leave message out: 409 "busy" with the words "a" equals 409 "busy"
        // with the words "b", although their what() texts differ.
        bool operator==(const Http& o) const { return status == o.status && error == o.error; }
    };
    struct BadResponse { std::string text; bool operator==(const BadResponse&) const = default; };
    struct Storage { std::string text; bool operator==(const Storage&) const = default; };
    // The number of bytes of the file that the phone already holds, and so the offset to resume
    // from.
    struct RangeMismatch { std::int64_t received; bool operator==(const RangeMismatch&) const = default; };
    // Both are in bytes. They share a type, so swapping them compiles but turns the message round.
    struct NotEnoughSpace { std::int64_t needed; std::int64_t free; bool operator==(const NotEnoughSpace&) const = default; };
    struct PhoneRefused { std::string text; bool operator==(const PhoneRefused&) const = default; };
    struct MusicApp { std::string text; bool operator==(const MusicApp&) const = default; };
    // An empty case has nothing to compare, so two of the same kind are always equal; the same
    // goes for the empty ones below.
    struct AdbNotFound { bool operator==(const AdbNotFound&) const = default; };
    struct NoUSBDevice { bool operator==(const NoUSBDevice&) const = default; };
    struct NoPhoneOnWiFi { bool operator==(const NoPhoneOnWiFi&) const = default; };
    struct BadCode { bool operator==(const BadCode&) const = default; };
    struct PairingNotOpen { bool operator==(const PairingNotOpen&) const = default; };
    struct CodeExpired { bool operator==(const CodeExpired&) const = default; };
    // The phone no longer accepts this computer, whereas NotPaired is for a phone that was not
    // paired with it yet.
    struct Unauthorized { bool operator==(const Unauthorized&) const = default; };

    // The cases in their declared order.
    using Case = std::variant<Crypto, Adb, SeveralUSBDevices, SeveralPhonesOnWiFi, PhoneNotFound,
                              WifiUnreachable, NotPaired, KeyChanged, WrongCode, PairingFailed, Http,
                              BadResponse, Storage, RangeMismatch, NotEnoughSpace, PhoneRefused, MusicApp,
                              AdbNotFound, NoUSBDevice, NoPhoneOnWiFi, BadCode, PairingNotOpen, CodeExpired,
                              Unauthorized>;

    // Takes the case by value and moves it in, so a temporary's strings aren't copied. Rendering
    // the message allocates, so constructing an error may itself throw std::bad_alloc.
    ZorbitsError(Case value);  // NOLINT(google-explicit-constructor): cases convert implicitly

    // These makers return the error and do not throw it: the caller writes the throw, or keeps the
    // value to store or compare.
    static ZorbitsError crypto(std::string text);
    static ZorbitsError adb(std::string text);
    static ZorbitsError severalUSBDevices(std::vector<std::string> s);
    static ZorbitsError severalPhonesOnWiFi(std::vector<std::string> n);
    static ZorbitsError phoneNotFound(std::string name);
    static ZorbitsError wifiUnreachable(std::string name);
    static ZorbitsError notPaired(std::string phoneName);
    static ZorbitsError keyChanged(std::string phoneName);
    static ZorbitsError wrongCode(std::int64_t attemptsLeft);
    static ZorbitsError pairingFailed(std::string text);
    // The default for message belongs on this declaration alone; repeating it on the definition
    // below would not compile.
    static ZorbitsError http(std::int64_t status, std::string error, std::string message = {});
    static ZorbitsError badResponse(std::string text);
    static ZorbitsError storage(std::string text);
    static ZorbitsError rangeMismatch(std::int64_t received);
    // With both sizes 0 (a phone's 507 answer carries none): the phone's storage is full.
    static ZorbitsError notEnoughSpace(std::int64_t needed, std::int64_t free);
    static ZorbitsError phoneRefused(std::string text);
    static ZorbitsError musicApp(std::string text);
    static ZorbitsError adbNotFound();
    static ZorbitsError noUSBDevice();
    static ZorbitsError noPhoneOnWiFi();
    static ZorbitsError badCode();
    static ZorbitsError pairingNotOpen();
    static ZorbitsError codeExpired();
    static ZorbitsError unauthorized();

    // The reference points into this object, so it must not outlive the error, for instance past
    // the catch block that holds it.
    const Case& value() const noexcept { return value_; }
    // T must be one of the variant's alternatives; another type is a compile error, not a false
    // result.
    template <class T> bool is() const noexcept { return std::holds_alternative<T>(value_); }
    // Null when a different case is held, so test the pointer before using it. It points into this
    // error and goes when the error does.
    template <class T> const T* get() const noexcept { return std::get_if<T>(&value_); }

    // The user-facing message; what() returns the same text.
    const std::string& errorDescription() const noexcept { return message_; }
    // Can promise not to throw because the text was made at construction. The pointer is good
    // until the error is assigned to or destroyed.
    const char* what() const noexcept override { return message_.c_str(); }

    // The variant compares which case is held first and the payloads after that. message_ is left
    // out on purpose: including it would make Http errors differ by the phone's words.
    bool operator==(const ZorbitsError& other) const { return value_ == other.value_; }

private:
    // Must stay declared before message_, whose initialiser reads it.
    Case value_;
    // Kept rather than made on demand, since what() returns a pointer and needs storage that lasts
    // as long as the error.
    std::string message_;
};

// The argument is taken by value and moved through the payload and the variant, so a caller
// passing a temporary pays for no copy of the text. The other makers with strings or lists work
// the same way.
inline ZorbitsError ZorbitsError::crypto(std::string text) { return ZorbitsError(Case{Crypto{std::move(text)}}); }
inline ZorbitsError ZorbitsError::adb(std::string text) { return ZorbitsError(Case{Adb{std::move(text)}}); }
inline ZorbitsError ZorbitsError::severalUSBDevices(std::vector<std::string> s) { return ZorbitsError(Case{SeveralUSBDevices{std::move(s)}}); }
inline ZorbitsError ZorbitsError::severalPhonesOnWiFi(std::vector<std::string> n) { return ZorbitsError(Case{SeveralPhonesOnWiFi{std::move(n)}}); }
inline ZorbitsError ZorbitsError::phoneNotFound(std::string name) { return ZorbitsError(Case{PhoneNotFound{std::move(name)}}); }
inline ZorbitsError ZorbitsError::wifiUnreachable(std::string name) { return ZorbitsError(Case{WifiUnreachable{std::move(name)}}); }
inline ZorbitsError ZorbitsError::notPaired(std::string phoneName) { return ZorbitsError(Case{NotPaired{std::move(phoneName)}}); }
inline ZorbitsError ZorbitsError::keyChanged(std::string phoneName) { return ZorbitsError(Case{KeyChanged{std::move(phoneName)}}); }
inline ZorbitsError ZorbitsError::wrongCode(std::int64_t attemptsLeft) { return ZorbitsError(Case{WrongCode{attemptsLeft}}); }
inline ZorbitsError ZorbitsError::pairingFailed(std::string text) { return ZorbitsError(Case{PairingFailed{std::move(text)}}); }
// The braces fill Http by position, so the order here must follow the declared fields: status,
// error, message.
inline ZorbitsError ZorbitsError::http(std::int64_t status, std::string error, std::string message) { return ZorbitsError(Case{Http{status, std::move(error), std::move(message)}}); }
inline ZorbitsError ZorbitsError::badResponse(std::string text) { return ZorbitsError(Case{BadResponse{std::move(text)}}); }
inline ZorbitsError ZorbitsError::storage(std::string text) { return ZorbitsError(Case{Storage{std::move(text)}}); }
inline ZorbitsError ZorbitsError::rangeMismatch(std::int64_t received) { return ZorbitsError(Case{RangeMismatch{received}}); }
// Filled by position as well, needed before free.
inline ZorbitsError ZorbitsError::notEnoughSpace(std::int64_t needed, std::int64_t free) { return ZorbitsError(Case{NotEnoughSpace{needed, free}}); }
inline ZorbitsError ZorbitsError::phoneRefused(std::string text) { return ZorbitsError(Case{PhoneRefused{std::move(text)}}); }
inline ZorbitsError ZorbitsError::musicApp(std::string text) { return ZorbitsError(Case{MusicApp{std::move(text)}}); }
// The payload is empty, so the empty braces are the whole value; the makers below differ just in
// the type they name.
inline ZorbitsError ZorbitsError::adbNotFound() { return ZorbitsError(Case{AdbNotFound{}}); }
inline ZorbitsError ZorbitsError::noUSBDevice() { return ZorbitsError(Case{NoUSBDevice{}}); }
inline ZorbitsError ZorbitsError::noPhoneOnWiFi() { return ZorbitsError(Case{NoPhoneOnWiFi{}}); }
inline ZorbitsError ZorbitsError::badCode() { return ZorbitsError(Case{BadCode{}}); }
inline ZorbitsError ZorbitsError::pairingNotOpen() { return ZorbitsError(Case{PairingNotOpen{}}); }
inline ZorbitsError ZorbitsError::codeExpired() { return ZorbitsError(Case{CodeExpired{}}); }
inline ZorbitsError ZorbitsError::unauthorized() { return ZorbitsError(Case{Unauthorized{}}); }

// Thrown when a std::stop_token ends an operation (the platform's cancellation error).
class Cancelled : public std::exception {
public:
    // This class does not derive from ZorbitsError, so a handler for that type lets a cancellation
    // pass, while one for std::exception catches both.
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

// The user-facing description of any error: a ZorbitsError's message, else the platform's.
std::string describe(const std::exception& error);
// For errors carried as std::exception_ptr, for example out of a catch-all handler or from another
// thread. Null is allowed and gives "Unknown error".
std::string describe(std::exception_ptr error);

}  // namespace zorbits
