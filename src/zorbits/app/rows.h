// The phone list: the rows the application shows, merged from the paired phones with a
// stored token, the USB devices of the last poll, the Wi-Fi phones that answered their
// probe and the phones that answered at their remembered address; ordered paired first,
// then by name in the localized standard order. And the repair of the selection when
// the selected row went away. Pure functions over values; any thread.
#pragma once

#include "zorbits/app/phone_row.h"
#include "zorbits/transport/bonjour.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorbits::app {

// A phone that answered a hello with its own id at the address remembered for it.
struct AddressPhone {
    std::string name;  // the name it answered with
    Transport::Address address;
    bool operator==(const AddressPhone&) const = default;
};

struct RowSources {
    // The store's records whose token is stored, in the store's order.
    std::vector<PairedPhone> paired;
    std::map<std::string, UsbPhone> usbDevices;  // keyed by serial
    std::vector<Bonjour::Phone> wifiPhones;      // as announced
    std::set<std::string> wifiAnswered;          // ids whose announced address answered
    std::map<std::string, AddressPhone> addressAnswered;  // keyed by phone id
};

// Paired rows, then a row per USB device (the phone id's row, else "usb:" + serial; an
// existing row keeps its name), then the answered Wi-Fi phones, then the phones that
// answered at their address; paired rows first, each group by name.
std::vector<PhoneRow> buildRows(const RowSources& sources);

// The selection kept when its row is still listed; a USB device's row ("usb:SERIAL") that
// now goes by its phone's id keeps it under that id; else the first row's id, else none.
std::optional<std::string> repairSelection(const std::vector<PhoneRow>& rows, const std::optional<std::string>& selected);

}  // namespace zorbits::app
