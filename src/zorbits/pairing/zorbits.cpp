/*
 * Turns a route into an HTTPS base URL, and that URL into either a new pairing or an authenticated
 * client. Opening picks one phone or fails, and for USB the endpoint carries the clean-up of its
 * port forward. Pairing checks the code and the store before it talks to the phone, and saves the
 * record only after the key exchange has been confirmed. Connecting asks an unauthenticated hello
 * first, because the phone's id selects the stored token and key fingerprint. The pairing store is
 * the state shared by these steps.
 */
#include "zorbits/pairing/zorbits.h"

#include "zorbits/core/atomic_file.h"
#include "zorbits/core/error.h"
#include "zorbits/core/locked.h"
#include "zorbits/core/text.h"
#include "zorbits/core/utf8.h"
#include "zorbits/pairing/mac_name.h"
#include "zorbits/pairing/pairing_keys.h"
#include "zorbits/pairing/spake2.h"
#include "zorbits/transport/adb.h"
#include "zorbits/transport/bonjour.h"

#include <arpa/inet.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>

namespace zorbits {
namespace {

using namespace std::chrono;

constexpr double kResolveSeconds = 5;
// Counted from the end of the wake command, since helloOnceUp takes its own start time.
constexpr double kWakeSeconds = 10;
constexpr auto kHelloInterval = milliseconds(400);

// White space as Unicode has it (Zs, and the line and paragraph breaks), so that a code
// pasted with a no-break or ideographic space still reads as its digits.
bool isWhitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// inet_pton accepts the plain four-part dotted form, so host names and IPv6 addresses give false.
bool isIPv4(const std::string& host) {
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

// Letters, digits, "-" and "." (which covers dotted IPv4), as a URL's host may hold
// them without escaping.
bool isHostName(std::string_view host) {
    // Characters such as ":", "/" and "@" fail the check below, so a host cannot add a port, path
    // or user part to the URL built from it.
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-' || host.back() == '-')
        return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

// Whole seconds are what the store's date form holds, so the pairing date that pair() returns is
// the one read back later.
sys_seconds systemNow() { return floor<seconds>(system_clock::now()); }

}  // namespace

Zorbits::Zorbits(std::shared_ptr<PairingStore> store, Clock clock, GetEnv getenv, double browseSeconds)
    : store_(std::move(store)),
      clock_(clock ? std::move(clock) : Clock(systemNow)),
      getenv_(getenv ? std::move(getenv) : environment::process()),
      browseSeconds_(browseSeconds) {}

// Decodes one UTF-8 character at a time, dropping white space and keeping at most six digits: "123
// 456" gives "123456", while "12-3456" and a seventh digit give nothing.
std::optional<std::string> Zorbits::normalizedCode(std::string_view typed) {
    std::string digits;
    for (std::size_t at = 0; at < typed.size();) {
        char32_t c = 0;
        const std::size_t length = utf8SequenceAt(typed, at, &c);
        // Malformed UTF-8 has length 0; going on would leave `at` where it is and loop for ever.
        if (length == 0) return std::nullopt;
        at += length;
        if (isWhitespace(c)) continue;
        if (c < U'0' || c > U'9' || digits.size() == 6) return std::nullopt;
        digits += static_cast<char>(c);
    }
    if (digits.size() != 6) return std::nullopt;
    return digits;
}

PhoneEndpoint Zorbits::open(const Transport& transport, std::stop_token stop) const {
    if (const auto* usb = std::get_if<Transport::Usb>(&transport.route)) return openUsb(usb->serial, stop);
    if (const auto* wifi = std::get_if<Transport::Wifi>(&transport.route)) return openWifi(wifi->name, stop);
    const auto& address = std::get<Transport::Address>(transport.route);
    if (!isHostName(address.host) || address.port < 1 || address.port > 65535)
        throw std::invalid_argument("not a host and port: " + address.host + ":" + std::to_string(address.port));
    const std::string hostPort = address.host + ":" + std::to_string(address.port);
    // No route was set up, so the endpoint gets an empty closer and no USB serial.
    return PhoneEndpoint{"https://" + hostPort, "the network at " + hostPort, {}, std::nullopt};
}

PhoneEndpoint Zorbits::openUsb(const std::optional<std::string>& serial, std::stop_token stop) const {
    const ADB adb = ADB::locate(getenv_);
    std::vector<ADB::Device> ready;
    // adb also lists devices that are offline or not yet authorized; these are skipped, so they
    // neither count towards "several" nor can be chosen by serial.
    for (auto& device : adb.devices(stop))
        if (device.state == "device") ready.push_back(std::move(device));
    std::optional<ADB::Device> chosen;
    if (serial) {
        auto it = std::find_if(ready.begin(), ready.end(), [&](const ADB::Device& d) { return d.serial == *serial; });
        if (it == ready.end()) throw ZorbitsError::phoneNotFound(*serial);
        chosen = *it;
    } else if (ready.empty()) {
        throw ZorbitsError::noUSBDevice();
    } else if (ready.size() > 1) {
        // The error carries the serials so that the caller can offer a choice and open again with
        // one of them.
        std::vector<std::string> serials;
        for (auto& d : ready) serials.push_back(d.serial);
        throw ZorbitsError::severalUSBDevices(std::move(serials));
    } else {
        chosen = ready.front();
    }
    // adb picks the local port, and the base URL, the description and the clean-up below all refer
    // to this one forward.
    const int localPort = adb.forward(chosen->serial, phonePort, stop);
    PhoneEndpoint endpoint;
    endpoint.baseURL = "https://127.0.0.1:" + std::to_string(localPort);
    endpoint.description = "USB (" + chosen->model.value_or(chosen->serial) + ")";
    // Captures copies, because the closer runs after this function's locals are gone.
    endpoint.onClose = [adb, serial = chosen->serial, localPort] { adb.removeForward(serial, localPort); };
    endpoint.usbSerial = chosen->serial;
    return endpoint;
}

PhoneEndpoint Zorbits::openWifi(const std::optional<std::string>& name, std::stop_token stop) const {
    const auto announced = Bonjour::browse(browseSeconds_, stop);
    // Checked before the list is used, so that a stop during the browse is reported as Cancelled
    // and not as a phone that was not found.
    if (stop.stop_requested()) throw Cancelled();
    std::optional<Bonjour::Phone> chosen;
    if (name) {
        const std::string wanted = lowercased(*name);
        // Names are compared without regard to case, and the first match wins when two phones
        // announce the same name.
        auto it = std::find_if(announced.begin(), announced.end(),
                               [&](const Bonjour::Phone& p) { return lowercased(p.name) == wanted; });
        if (it == announced.end()) throw ZorbitsError::phoneNotFound(*name);
        chosen = *it;
    } else {
        // Paired phones come first: with three phones announced and one of them paired, that one
        // is chosen without asking.
        std::set<std::string> paired;
        for (const auto& phone : store_->phones()) paired.insert(phone.phoneId);
        std::vector<Bonjour::Phone> candidates;
        for (const auto& p : announced)
            if (p.phoneId && paired.count(*p.phoneId)) candidates.push_back(p);
        // With no paired phone around, all announced ones count, so a first pairing works without
        // a name as long as a single phone is announced.
        if (candidates.empty()) candidates = announced;
        if (candidates.empty()) throw ZorbitsError::noPhoneOnWiFi();
        if (candidates.size() > 1) {
            std::vector<std::string> names;
            for (const auto& p : candidates) names.push_back(p.name);
            throw ZorbitsError::severalPhonesOnWiFi(std::move(names));
        }
        chosen = candidates.front();
    }
    const Bonjour::Address address = Bonjour::resolve(*chosen, kResolveSeconds, stop);
    // Only an address that makes a sound URL; anything else counts as unreachable.
    if (!isIPv4(address.host) || address.port < 1 || address.port > 65535)
        throw ZorbitsError::wifiUnreachable(chosen->name);
    PhoneEndpoint endpoint;
    endpoint.baseURL = "https://" + address.host + ":" + std::to_string(address.port);
    endpoint.description = "Wi-Fi (" + chosen->name + " at " + address.host + ")";
    return endpoint;
}

namespace {

// What a new record of a phone and its token could need: the whole list written again with
// one more record, and a token, written once as probes and removed. Throws the storage
// failure of either.
void checkRoomForRecord(PairingStore& store) {
    constexpr std::size_t kRecordBytes = 4096;  // a record with a long name and its selection
    constexpr std::string_view kProbeId = ".zorbits-probe";
    const std::filesystem::path probe = store.directory() / ".zorbits-probe";
    std::error_code ec;
    // A missing list sets `ec`, and its size then counts as 0 below.
    const auto listed = std::filesystem::file_size(store.directory() / "phones.json", ec);
    try {
        std::filesystem::create_directories(store.directory());
        // An atomic write needs room for a whole new file beside the old one, so the probe has
        // that size: a list of 1,000 bytes gives a probe of 5,096.
        atomic_file::write(probe, std::string((ec ? 0 : listed) + kRecordBytes, ' '));
        std::filesystem::remove(probe);
    } catch (const std::exception& e) {
        // The overload with `ec` does not throw, so the first failure is the one reported.
        std::filesystem::remove(probe, ec);
        throw ZorbitsError::storage(e.what());
    }
    try {
        // The probe id keeps this trial apart from the phones' own tokens. Both steps must
        // succeed, as unpairing relies on removal too.
        store.secrets().save(Bytes(32, 0), kProbeId);
        store.secrets().remove(kProbeId);
    } catch (const ZorbitsError&) {
        throw;
    } catch (const std::exception& e) {
        throw ZorbitsError::storage(e.what());
    }
}

}  // namespace

void Zorbits::checkStoreWritable() const { checkRoomForRecord(*store_); }

PairedPhone Zorbits::pair(const PhoneEndpoint& endpoint, std::string_view code, std::stop_token stop) const {
    const auto digits = normalizedCode(code);
    if (!digits) throw ZorbitsError::badCode();
    // Read once, since the same identifier must go to the phone and into the key derivation.
    const std::string macId = store_->macId();
    // A phone paired again forgets its old token for this computer during the exchange,
    // so a record that cannot be saved afterwards would leave no working pairing at all.
    checkRoomForRecord(*store_);
    Exchange exchange = exchangeKeys(endpoint.baseURL, *digits, macId, macDisplayName(getenv_), stop);
    PairedPhone record;
    record.phoneId = std::move(exchange.phoneId);
    record.name = std::move(exchange.phoneName);
    record.keyFingerprintHex = hex(exchange.fingerprint);
    record.pairedAt = clock_();
    // By now the phone has finished its side of the pairing, so a failed save is reported with the
    // advice to pair again.
    const auto lost = [&](const std::string& why) {
        return ZorbitsError::storage(why + ". " + record.name +
                                     " was paired but this computer couldn't keep it: pair it again.");
    };
    try {
        store_->save(record, exchange.token);
    } catch (const ZorbitsError& e) {
        const auto* storage = e.get<ZorbitsError::Storage>();
        throw lost(storage ? storage->text : std::string(e.what()));
    } catch (const std::exception& e) {
        throw lost(e.what());
    }
    return record;
}

// Two round trips. The first swaps the SPAKE2 messages, the second the confirmations; the token is
// returned only when the phone's confirmation matches.
Zorbits::Exchange Zorbits::exchangeKeys(const std::string& baseURL, const std::string& digits, const std::string& macId,
                                        const std::string& macName, std::stop_token stop) {
    // No key is known yet, so the client records the one the phone presents instead of comparing
    // it with a pinned one.
    PhoneClient client(baseURL, PhoneClient::Trust::recording(), std::nullopt);
    Spake2 spake(Spake2::Role::mac);
    const Bytes macMessage = spake.generateMessage(digits);
    const auto start = client.send<PairStartResponse>(
        "POST", "/v1/pair/start", PairStartRequest{protocolVersion, macId, macName, macMessage}, stop);

    const auto fingerprint = client.seenFingerprint();
    if (!fingerprint) throw ZorbitsError::pairingFailed("no TLS key seen");
    const auto sharedKey = spake.processMessage(start.spake2);
    if (!sharedKey) throw ZorbitsError::pairingFailed("bad SPAKE2 message from phone");
    // Binds the shared key to both identifiers, both messages and the TLS key seen here, so the
    // confirmations can match only if the two sides agree on these as well.
    const PairingKeys keys(*sharedKey, macId, start.phoneId, *fingerprint, macMessage, start.spake2);

    const auto finish =
        client.send<PairFinishResponse>("POST", "/v1/pair/finish", PairFinishRequest{start.sessionId, keys.macConfirm}, stop);
    // The comparison takes the same time wherever the first difference lies, so timing tells
    // nothing about the expected value.
    if (!constantTimeEqual(finish.confirm, keys.phoneConfirm))
        throw ZorbitsError::pairingFailed("the phone couldn't prove it knows the code");
    return {start.phoneId, start.phoneName, *fingerprint, keys.authToken};
}

PairedConnection Zorbits::connect(const Transport& transport, bool wake, std::stop_token stop) const {
    // Closed by its own destructor on every failure below.
    PhoneEndpoint endpoint = open(transport, stop);
    // Carries no token, as the phone is not yet identified nor its key compared.
    PhoneClient probe(endpoint.baseURL, PhoneClient::Trust::recording(), std::nullopt);
    Hello hello;
    try {
        hello = probe.hello(stop);
    } catch (const Cancelled&) {
        // A stop is passed on at once and never leads to a wake.
        throw;
    } catch (const std::exception&) {
        // Only USB endpoints have a serial, so `wake` changes nothing on the other routes and the
        // first failure goes to the caller.
        if (!wake || !endpoint.usbSerial) throw;
        ADB::locate(getenv_).wakePhoneApp(*endpoint.usbSerial, stop);
        hello = helloOnceUp(probe, kWakeSeconds, stop);
    }

    auto record = store_->phone(hello.phoneId);
    if (!record) throw ZorbitsError::notPaired(hello.phoneName);
    // A record without its token cannot authenticate, so it is treated like no pairing.
    const auto token = store_->token(hello.phoneId);
    if (!token) throw ZorbitsError::notPaired(hello.phoneName);

    // Compared first so that an unchanged serial does not rewrite the file on every connection.
    if (endpoint.usbSerial && record->usbSerial != endpoint.usbSerial) {
        record->usbSerial = endpoint.usbSerial;
        try {
            store_->update(record->phoneId, [&](PairedPhone& p) { p.usbSerial = endpoint.usbSerial; });
        } catch (const std::exception&) {
            // Only a convenience for the next connection.
        }
    }

    const auto seen = probe.seenFingerprint();
    // A stored fingerprint that is not valid hex reads as empty bytes and ends here as a changed
    // key.
    if (!seen || !constantTimeEqual(*seen, record->keyFingerprint())) throw ZorbitsError::keyChanged(record->name);

    // Comes after the key check, so a name is taken over only from a phone that presented the
    // pinned key. A failed write still leaves the new name in the returned record.
    if (hello.phoneName != record->name) {
        record->name = hello.phoneName;
        try {
            // In place: a new name is no new pairing, so neither the token nor the
            // phone's place in the list changes.
            store_->update(record->phoneId, [&](PairedPhone& p) { p.name = hello.phoneName; });
        } catch (const std::exception&) {
        }
    }

    // A new client, because the probe trusts by recording and has no token. It is built before the
    // record is moved from below.
    auto client =
        std::make_shared<PhoneClient>(endpoint.baseURL, PhoneClient::Trust::pinned(record->keyFingerprint()), token);
    return PairedConnection{std::move(*record), std::move(client), std::move(endpoint)};
}

// Tries at least once, even when `within` is 0, because the deadline is looked at only after a
// failure. With 10 seconds, a failure at 9.9 still leads to a pause and one last try at about
// 10.3.
Hello Zorbits::helloOnceUp(PhoneApi& client, double within, std::stop_token stop) {
    const auto deadline = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(within));
    for (;;) {
        try {
            return client.hello(stop);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception&) {
            if (steady_clock::now() >= deadline) throw;
        }
        // Serves as a sleep that a stop request can cut short: nothing notifies the condition and
        // its predicate stays false, so the wait ends by timeout or by the stop, and
        // stop_requested tells which.
        std::mutex mutex;
        std::condition_variable_any pause;
        std::unique_lock lock(mutex);
        if (pause.wait_for(lock, stop, kHelloInterval, [] { return false; }) || stop.stop_requested()) throw Cancelled();
    }
}

}  // namespace zorbits
