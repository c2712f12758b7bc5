/*
 * Derives a row's route and its status line from the same fields, tested in the same order: USB,
 * Wi-Fi, address.
 */
#include "zorbits/app/phone_row.h"

#include <fmt/format.h>

namespace zorbits::app {

std::optional<Transport> route(const PhoneRow& row) {
    // A USB problem only rules out USB: such a row on Wi-Fi gets the Wi-Fi route, while statusText
    // still shows the problem.
    if (row.usbSerial && !row.usbProblem) return Transport::usb(row.usbSerial);
    if (row.onWiFi) return Transport::wifi(row.name);
    if (row.address) return Transport{*row.address};
    return std::nullopt;
}

std::string statusText(const PhoneRow& row) {
    if (row.usbSerial) return row.usbProblem ? *row.usbProblem : "Connected by USB";
    if (row.onWiFi) return "On Wi-Fi";
    if (row.address) return fmt::format("Connected at {}:{}", row.address->host, row.address->port);
    return "Not connected";
}

}  // namespace zorbits::app
