#include "cli/route.h"

#include "cli/context.h"
#include "zorbits/transport/adb.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <vector>

namespace zorbits::cli {

void addRouteOptions(CLI::App& command, RouteArgs& args) {
    args.usb = command.add_option("--usb", args.usbSerial, "Over USB: the device with this serial, or the only one")
                   ->expected(0, 1)
                   ->type_name("[SERIAL]");
    args.wifi = command.add_option("--wifi", args.wifiName, "Over Wi-Fi: the phone with this name, or the only one")
                    ->expected(0, 1)
                    ->type_name("[NAME]");
    args.direct = command.add_option("--address", args.address,
                                     "Straight to HOST:PORT, for networks where phones are not announced")
                      ->type_name("HOST:PORT");
    args.usb->excludes(args.wifi, args.direct);
    args.wifi->excludes(args.direct);
}

std::optional<Transport> chosenRoute(const RouteArgs& args) {
    const auto optional = [](const std::string& text) {
        return text.empty() ? std::nullopt : std::optional<std::string>(text);
    };
    if (args.usb && args.usb->count() > 0) return Transport::usb(optional(args.usbSerial));
    if (args.wifi && args.wifi->count() > 0) return Transport::wifi(optional(args.wifiName));
    if (args.direct && args.direct->count() > 0) {
        const auto address = parseAddress(args.address);
        if (!address) throw CommandError(fmt::format("{} is not HOST:PORT (for example 192.168.1.20:47265).", args.address));
        return Transport::address(address->first, address->second);
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, int>> parseAddress(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
    const std::string_view host = text.substr(0, colon);
    const std::string_view portText = text.substr(colon + 1);
    if (host.size() > 253 || host.front() == '.' || host.front() == '-' || host.back() == '-') return std::nullopt;
    for (char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return std::nullopt;
    int port = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || end != portText.data() + portText.size() || port < 1 || port > 65535) return std::nullopt;
    return std::pair<std::string, int>(std::string(host), port);
}

Transport defaultRoute(PairingStore& store, const std::optional<PairedPhone>& phone, std::stop_token stop) {
    std::vector<std::string> ready;
    try {
        for (const auto& device : ADB::locate().devices(stop))
            if (device.state == "device") ready.push_back(device.serial);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        // No adb, or it failed: Wi-Fi is the only way left.
    }
    const auto isReady = [&](const std::optional<std::string>& serial) {
        return serial && std::find(ready.begin(), ready.end(), *serial) != ready.end();
    };
    if (phone) {
        if (isReady(phone->usbSerial)) return Transport::usb(phone->usbSerial);
        return Transport::wifi(phone->name);
    }
    if (ready.size() == 1) return Transport::usb(ready.front());
    if (ready.size() > 1) {
        std::set<std::string> known;
        for (const auto& record : store.phones())
            if (isReady(record.usbSerial)) known.insert(*record.usbSerial);
        // One attached phone we know: that one; otherwise let the facade name them all.
        return known.size() == 1 ? Transport::usb(*known.begin()) : Transport::usb();
    }
    return Transport::wifi();
}

}  // namespace zorbits::cli
