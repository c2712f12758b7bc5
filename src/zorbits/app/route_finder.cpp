#include "zorbits/app/route_finder.h"

#include "zorbits/app/addresses.h"
#include "zorbits/app/probes.h"
#include "zorbits/app/user_error.h"
#include "zorbits/core/error.h"
#include "zorbits/transport/adb.h"
#include "zorbits/transport/bonjour.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

namespace zorbits::app {

namespace {

std::vector<std::string> readySerials(const GetEnv& getenv, std::stop_token stop) {
    std::vector<std::string> ready;
    try {
        for (const auto& device : ADB::locate(getenv).devices(stop))
            if (device.state == "device") ready.push_back(device.serial);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        // No adb, or it failed: the network is the only way left.
    }
    return ready;
}

// The announced name of the phone with this id, when it answers there with that id.
std::optional<std::string> onWifi(const std::string& phoneId, std::stop_token stop) {
    for (const Bonjour::Phone& phone : Bonjour::browse(kWifiSearchSeconds, stop))
        if (phone.phoneId == phoneId && probeWifi(phone, stop) == phoneId) return phone.name;
    return std::nullopt;
}

}  // namespace

bool answersAt(const Transport::Address& address, const std::string& phoneId, std::stop_token stop) {
    try {
        return helloAt(fmt::format("https://{}", addressText(address)), stop).phoneId == phoneId;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

Transport defaultRoute(PairingStore& store, const std::optional<PairedPhone>& phone, const GetEnv& getenv,
                       std::stop_token stop) {
    const std::vector<std::string> ready = readySerials(getenv, stop);
    const auto isReady = [&](const std::optional<std::string>& serial) {
        return serial && std::find(ready.begin(), ready.end(), *serial) != ready.end();
    };
    const RememberedAddresses addresses(store.directory());
    // A paired phone off USB: its remembered address or Wi-Fi, or told missing from both.
    const auto overNetwork = [&](const PairedPhone& record) {
        const auto address = addresses.find(record.phoneId);
        if (!address) return Transport::wifi(record.name);
        if (answersAt(*address, record.phoneId, stop)) return Transport{*address};
        if (const auto name = onWifi(record.phoneId, stop)) return Transport::wifi(*name);
        if (stop.stop_requested()) throw Cancelled();
        throw UserError(fmt::format(
            "{} wasn't found: not on USB, not at {} and not on Wi-Fi. Connect it by USB, open Zorbits! on it, or "
            "give its address with --address HOST:PORT.",
            record.name, addressText(*address)));
    };
    if (phone) {
        if (isReady(phone->usbSerial)) return Transport::usb(phone->usbSerial);
        return overNetwork(*phone);
    }
    if (ready.size() == 1) return Transport::usb(ready.front());
    if (ready.size() > 1) {
        std::set<std::string> known;
        for (const auto& record : store.phones())
            if (isReady(record.usbSerial)) known.insert(*record.usbSerial);
        // One attached phone we know: that one; otherwise let the facade name them all.
        return known.size() == 1 ? Transport::usb(*known.begin()) : Transport::usb();
    }
    // With one phone paired, that is the one looked for, as if it were named.
    if (const auto records = store.phones(); records.size() == 1) return overNetwork(records.front());
    const auto remembered = addresses.all();
    std::vector<Transport::Address> answering;
    for (const auto& record : store.phones()) {
        const auto it = remembered.find(record.phoneId);
        if (it != remembered.end() && answersAt(it->second, record.phoneId, stop)) answering.push_back(it->second);
    }
    if (answering.size() == 1) return Transport{answering.front()};
    return Transport::wifi();
}

}  // namespace zorbits::app
