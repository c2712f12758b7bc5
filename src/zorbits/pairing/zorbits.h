// Zorbits: the one entry point through which the application reaches a phone. open()
// turns a Transport (USB through an adb port forward, or Wi-Fi through DNS-SD) into a
// PhoneEndpoint; pair() turns a typed 6-digit code into a stored pairing (SPAKE2 over
// HTTPS, key confirmation, token and key fingerprint saved); connect() turns a route to a
// paired phone into a client pinned to the phone's key and carrying its token.
//
// A plain value holding the shared PairingStore; it keeps nothing else between calls.
// Every operation blocks (network, adb, DNS-SD) and may run on several threads at once,
// for different phones; a stop request ends it with Cancelled. A PhoneEndpoint closes
// itself when it goes (connect's own on failure too; pair never closes the one it is
// given); PhoneEndpoint::close may be called earlier, from any thread, more than once.
#pragma once

#include "zorbits/core/closer.h"
#include "zorbits/model/wire.h"
#include "zorbits/pairing/pairing_store.h"
#include "zorbits/phone/phone_api.h"
#include "zorbits/phone/phone_client.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace zorbits {

// How to reach a phone.
struct Transport {
    struct Usb {
        std::optional<std::string> serial;  // absent: the only ready device
        bool operator==(const Usb&) const = default;
    };
    struct Wifi {
        std::optional<std::string> name;  // absent: the only suitable announced phone
        bool operator==(const Wifi&) const = default;
    };

    // Straight to a host and port, for networks where phones are not announced.
    struct Address {
        std::string host;  // a host name or a dotted IPv4 address
        int port = 0;
        bool operator==(const Address&) const = default;
    };

    static Transport usb(std::optional<std::string> serial = std::nullopt) { return {Usb{std::move(serial)}}; }
    static Transport wifi(std::optional<std::string> name = std::nullopt) { return {Wifi{std::move(name)}}; }
    static Transport address(std::string host, int port) { return {Address{std::move(host), port}}; }

    std::variant<Usb, Wifi, Address> route;
    bool operator==(const Transport&) const = default;
};

// An open route to a phone's HTTPS server. Move-only: it releases the route (a USB
// endpoint removes its port forward) when it goes, or earlier on close().
struct PhoneEndpoint {
    std::string baseURL;                   // "https://127.0.0.1:" + local port, or "https://" + host + ":" + port
    std::string description;               // "USB (model or serial)", "Wi-Fi (name at host)" or "the network at host:port"
    Closer onClose;                        // releases the route; any thread, once
    std::optional<std::string> usbSerial;  // mutable; absent for Wi-Fi

    // Releases the route now; any thread, as often as wanted (it runs once).
    void close() const { onClose.run(); }
};

// A ready connection to a paired phone; it closes its endpoint when it goes.
struct PairedConnection {
    PairedPhone phone;
    std::shared_ptr<PhoneClient> client;  // pinned to the phone's key, with its token
    PhoneEndpoint endpoint;
};

class Zorbits {
public:
    static constexpr int phonePort = kPhonePort;
    static constexpr std::int64_t protocolVersion = kProtocolVersion;
    // The wall clock that dates a pairing.
    using Clock = std::function<std::chrono::sys_seconds()>;

    // How long a Wi-Fi open browses for the phones announced.
    static constexpr double kBrowseSeconds = 3;

    // `getenv` is where the adb lookup and this computer's name look (the process's
    // environment when not given). `browseSeconds`: the Wi-Fi browse (tests on a network
    // of their own take less).
    explicit Zorbits(std::shared_ptr<PairingStore> store, Clock clock = {}, GetEnv getenv = {},
                     double browseSeconds = kBrowseSeconds);

    const std::shared_ptr<PairingStore>& store() const { return store_; }

    // USB: the tool is located, its ready devices ("device" state) listed, a local port
    // forwarded to phonePort. Wi-Fi: a browse (3 seconds unless told), then the address resolved within
    // 5 seconds. Address: the host and port as given (std::invalid_argument for a host
    // that is no host name or IPv4 address, or a port outside 1 to 65535; nothing is
    // looked up before the first request). Fails with adbNotFound, noUSBDevice, severalUSBDevices, phoneNotFound,
    // noPhoneOnWiFi, severalPhonesOnWiFi, wifiUnreachable or the tool's adb errors.
    PhoneEndpoint open(const Transport& transport, std::stop_token stop = {}) const;

    // Pairs with the phone behind the endpoint using the code as typed (whitespace
    // anywhere is dropped; the rest must be 6 ASCII digits, else badCode before anything
    // is sent). Stores the record and the token; the endpoint stays open. Fails with
    // badCode, the phone's answers (wrongCode, codeExpired, pairingNotOpen, ...),
    // pairingFailed, storage, or the transport's errors.
    PairedPhone pair(const PhoneEndpoint& endpoint, std::string_view code, std::stop_token stop = {}) const;

    // Fails with ZorbitsError::storage when the store could not take a change of its records
    // and tokens now (its folder or the secret store refuses a probe write): what pair()
    // checks before the exchange, and what unpairing checks before telling the phone, so a
    // phone never forgets a computer that cannot forget it.
    void checkStoreWritable() const;

    // What one key exchange gives: who the phone is, the key it presented and the token.
    struct Exchange {
        std::string phoneId;
        std::string phoneName;
        Bytes fingerprint;  // SHA-256 of the phone's TLS key, as seen in the handshake
        Bytes token;        // the bearer token both sides derived
    };
    // The computer's side of pairing, without any store: pair/start and pair/finish with
    // SPAKE2 in the mac role over `baseURL`, with both key confirmations checked; `digits`
    // are the 6 digits of a normalized code. pair() runs it and stores the result. Fails
    // with the phone's answers, pairingFailed or the transport's errors.
    static Exchange exchangeKeys(const std::string& baseURL, const std::string& digits, const std::string& macId,
                                 const std::string& macName, std::stop_token stop = {});

    // Opens the transport, identifies the phone with an unauthenticated hello, checks it
    // against the store (notPaired) and its key against the pinned one (keyChanged, after
    // noting the USB serial), takes over a new phone name, and returns a pinned client
    // with the token. With `wake`, a USB phone whose app does not answer is woken and
    // given about 10 seconds. On failure the endpoint is closed.
    PairedConnection connect(const Transport& transport, bool wake, std::stop_token stop = {}) const;

    // Asks hello until it is answered or `within` seconds have passed, 0.4 s apart; then
    // the last failure.
    static Hello helloOnceUp(PhoneApi& client, double within, std::stop_token stop = {});

    // The six digits of a typed code, or nothing when it is not 6 ASCII digits once every
    // whitespace character is removed.
    static std::optional<std::string> normalizedCode(std::string_view typed);

private:
    PhoneEndpoint openUsb(const std::optional<std::string>& serial, std::stop_token stop) const;
    PhoneEndpoint openWifi(const std::optional<std::string>& name, std::stop_token stop) const;

    std::shared_ptr<PairingStore> store_;
    Clock clock_;
    GetEnv getenv_;
    double browseSeconds_;
};

}  // namespace zorbits
