// Finding out who a phone is before it is used: the unauthenticated hello of a USB
// device (through a port forward), of an announced Wi-Fi phone and of a phone at an
// address; the USB poll's map of devices and its change test; the bookkeeping of the
// Wi-Fi probes (which ids answered, which are being checked). The probes block (adb,
// DNS-SD, the network) and are meant for worker threads; a stop request ends them with
// Cancelled. The rest are pure functions over values; any thread.
#pragma once

#include "zorbits/app/phone_row.h"
#include "zorbits/pairing/pairing_store.h"
#include "zorbits/pairing/zorbits.h"
#include "zorbits/transport/adb.h"
#include "zorbits/transport/bonjour.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace zorbits::app {

// How long a Wi-Fi probe waits for the announced phone's address.
inline constexpr double kWifiResolveSeconds = 4;

// A device's label: its model when it reported one, else its serial.
std::string deviceLabel(const ADB::Device& device);

// What a ready USB device is: the phone app's answer to hello (a stored record of that
// phone not yet seen under this serial is told so; a failure to store is ignored), else
// the first record of the store last seen under this serial (a sync wakes its app), else
// a device whose app does not answer (kOpenAppOnPhone). Cancelled goes on.
UsbPhone probeUsb(const Zorbits& zorbits, PairingStore& store, const std::string& serial, const std::string& label,
                  std::stop_token stop = {});

// What a device of the list is: a device in any state but "device" needs debugging
// allowed; a ready one already identified in `current` is kept without a probe; any
// other is probed.
using UsbProbe = std::function<UsbPhone(const std::string& serial, const std::string& label)>;
std::map<std::string, UsbPhone> pollDevices(const std::vector<ADB::Device>& devices,
                                            const std::map<std::string, UsbPhone>& current, const UsbProbe& probe);

// Whether two polls saw the same devices: the same serials with the same phone ids and
// problems (names alone do not count).
bool sameDevices(const std::map<std::string, UsbPhone>& a, const std::map<std::string, UsbPhone>& b);

// The hello of a phone at a base URL with a recording trust and no token.
Hello helloAt(const std::string& baseURL, std::stop_token stop = {});

// The id an announced phone answers with at its resolved address; nothing when the
// address does not resolve, is no URL, or the hello fails. Cancelled goes on.
std::optional<std::string> probeWifi(const Bonjour::Phone& phone, std::stop_token stop = {});

// The Wi-Fi probes' bookkeeping: ids whose announced address answered with that same id,
// and ids whose probe is in flight.
struct WifiProbes {
    std::set<std::string> answered;
    std::set<std::string> checking;

    // After a change of the announcements: forgets answered ids no longer announced, and
    // returns the announced phones (with an id) to probe now, in list order, marking them
    // as checking. Answered and checking ids are not probed again.
    std::vector<Bonjour::Phone> startChecks(const std::vector<Bonjour::Phone>& announced);
    // A probe of `id` ended; `answeredId` is the id the phone answered with, if it did.
    void finishCheck(const std::string& id, const std::optional<std::string>& answeredId);
};

}  // namespace zorbits::app
