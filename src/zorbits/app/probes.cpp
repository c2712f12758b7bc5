/*
 * Identifies phones by the id their hello returns, over USB or the network, and keeps the state
 * that decides what to probe next. A USB poll goes through pollDevices, which carries identified
 * devices over and hands the others to the probe it is given; sameDevices then tells whether
 * anything but names changed. For Wi-Fi, startChecks picks the phones to probe and finishCheck
 * records each outcome, so the two calls must be paired.
 */
#include "zorbits/app/probes.h"

#include "zorbits/core/error.h"
#include "zorbits/phone/phone_client.h"

#include <fmt/format.h>

#include <algorithm>

namespace zorbits::app {

std::string deviceLabel(const ADB::Device& device) { return device.model ? *device.model : device.serial; }

UsbPhone probeUsb(const Zorbits& zorbits, PairingStore& store, const std::string& serial, const std::string& label,
                  std::stop_token stop) {
    try {
        std::optional<Hello> hello;
        {
            const PhoneEndpoint endpoint = zorbits.open(Transport::usb(serial), stop);  // closed when it goes
            hello = helloAt(endpoint.baseURL, stop);
        }
        try {
            // Written only when the serial differs, so polling the same phone again does not
            // rewrite its record. The inner try matters: without it a failed write would reach the
            // outer handler, and a phone that did answer would be treated as silent.
            if (const auto record = store.phone(hello->phoneId); record && record->usbSerial != serial)
                store.update(hello->phoneId, [&](PairedPhone& phone) { phone.usbSerial = serial; });
        } catch (const std::exception&) {
            // The serial is noted again at the next connect.
        }
        return UsbPhone{hello->phoneId, hello->phoneName, std::nullopt};
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        // No hello, but a record with this serial still gives an id, and with no problem set the
        // row stays reachable over USB.
        for (const PairedPhone& record : store.phones())
            if (record.usbSerial == serial) return UsbPhone{record.phoneId, record.name, std::nullopt};
        return UsbPhone{std::nullopt, label, std::string(kOpenAppOnPhone)};
    }
}

std::map<std::string, UsbPhone> pollDevices(const std::vector<ADB::Device>& devices,
                                            const std::map<std::string, UsbPhone>& current, const UsbProbe& probe) {
    // Built afresh from the list, so a device that was unplugged drops out.
    std::map<std::string, UsbPhone> next;
    for (const ADB::Device& device : devices) {
        const std::string label = deviceLabel(device);
        if (device.state != "device") {
            next[device.serial] = UsbPhone{std::nullopt, label, std::string(kAllowUsbDebugging)};
            continue;
        }
        // Only an entry with an id is carried over. A device last seen as kOpenAppOnPhone has
        // none, so it is probed on each poll until it is identified.
        if (const auto it = current.find(device.serial); it != current.end() && it->second.phoneId) {
            next[device.serial] = it->second;
            continue;
        }
        next[device.serial] = probe(device.serial, label);
    }
    return next;
}

namespace {

std::vector<std::string> deviceKeys(const std::map<std::string, UsbPhone>& devices) {
    std::vector<std::string> keys;
    keys.reserve(devices.size());
    // Separated by NUL so that no serial, id or problem can run into the next.
    for (const auto& [serial, device] : devices)
        keys.push_back(serial + '\0' + device.phoneId.value_or("") + '\0' + device.problem.value_or(""));
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

bool sameDevices(const std::map<std::string, UsbPhone>& a, const std::map<std::string, UsbPhone>& b) {
    return deviceKeys(a) == deviceKeys(b);
}

Hello helloAt(const std::string& baseURL, std::stop_token stop) {
    PhoneClient client(baseURL, PhoneClient::Trust::recording(), std::nullopt);
    return client.hello(stop);
}

std::optional<std::string> probeWifi(const Bonjour::Phone& phone, std::stop_token stop) {
    try {
        const Bonjour::Address address = Bonjour::resolve(phone, kWifiResolveSeconds, stop);
        // Returns the id the phone gives itself, which may differ from the announced one; the
        // caller compares them.
        return helloAt(fmt::format("https://{}:{}", address.host, address.port), stop).phoneId;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<Bonjour::Phone> WifiProbes::startChecks(const std::vector<Bonjour::Phone>& announced) {
    std::set<std::string> ids;
    for (const auto& phone : announced)
        if (phone.phoneId) ids.insert(*phone.phoneId);
    // A phone that leaves and is announced again must therefore answer a new probe before it
    // counts as answered.
    std::erase_if(answered, [&](const std::string& id) { return !ids.contains(id); });
    std::vector<Bonjour::Phone> toProbe;
    for (const auto& phone : announced) {
        if (!phone.phoneId || answered.contains(*phone.phoneId) || checking.contains(*phone.phoneId)) continue;
        // Marked inside the loop, so an id announced twice in one list is probed once. It stays
        // marked until finishCheck, which must follow a failed probe too, or the id would not be
        // probed again.
        checking.insert(*phone.phoneId);
        toProbe.push_back(phone);
    }
    return toProbe;
}

void WifiProbes::finishCheck(const std::string& id, const std::optional<std::string>& answeredId) {
    checking.erase(id);
    // No answer and another phone's id both compare unequal, so the id is left in neither set and
    // the next startChecks offers it again.
    if (answeredId == id) answered.insert(id);
}

}  // namespace zorbits::app
