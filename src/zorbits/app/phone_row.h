// The phone list of the application as plain values: what a USB poll learned about a
// device (UsbPhone), one line of the list (PhoneRow) and the route a row is reached by.
// Both front ends use them: the desktop app's model holds them, the command line's
// device listing prints them. Values; any thread.
#pragma once

#include "zorbits/pairing/pairing_store.h"
#include "zorbits/pairing/zorbits.h"

#include <optional>
#include <string>

namespace zorbits::app {

// Why a USB device cannot be used yet.
inline constexpr const char* kAllowUsbDebugging = "Allow USB debugging on the phone";
inline constexpr const char* kOpenAppOnPhone = "Open Zorbits! on the phone";

// What a USB poll learned about one attached device.
struct UsbPhone {
    std::optional<std::string> phoneId;  // when its app answered, or a record names this serial
    std::string name;                    // the phone's own name, else the device model, else the serial
    std::optional<std::string> problem;  // kAllowUsbDebugging or kOpenAppOnPhone; absent when usable
    bool operator==(const UsbPhone&) const = default;
};

// One line of the phone list, identified by `id`: the phone id, or "usb:" + serial for a
// USB device whose phone id is unknown.
struct PhoneRow {
    std::string id;
    std::string name;
    std::optional<PairedPhone> paired;     // present exactly when paired and its token is stored
    std::optional<std::string> usbSerial;  // attached by USB under this serial
    bool onWiFi = false;                   // announced and answered the Wi-Fi probe
    std::optional<std::string> usbProblem;
    // Answered a hello with its own id at the address remembered for it (networks where
    // phones are not announced); the last route tried.
    std::optional<Transport::Address> address;

    bool operator==(const PhoneRow&) const = default;
};

// USB by serial when attached without a problem, else Wi-Fi by the row's name when on
// Wi-Fi, else the remembered address when it answered; absent: not connected.
std::optional<Transport> route(const PhoneRow& row);
inline bool connected(const PhoneRow& row) { return route(row).has_value(); }

// The status line of the sidebar, the menu and the detail: the USB problem, "Connected by
// USB", "On Wi-Fi", "Connected at HOST:PORT" or "Not connected" (a row attached by USB is
// described by its USB state even when it is also on Wi-Fi).
std::string statusText(const PhoneRow& row);

}  // namespace zorbits::app
