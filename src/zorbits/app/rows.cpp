/*
 * Merges what the store, USB, Wi-Fi and remembered addresses know into one row per phone, and
 * keeps the selection valid when the rows change. The sources are laid over a map keyed by id,
 * paired records first, so a later source adds its route to an existing row and names only the
 * rows it creates. The map is then flattened and sorted for display. repairSelection works on such
 * a finished list.
 */
#include "zorbits/app/rows.h"

#include "zorbits/core/text.h"

#include <algorithm>

namespace zorbits::app {

std::vector<PhoneRow> buildRows(const RowSources& sources) {
    std::map<std::string, PhoneRow> byId;
    for (const PairedPhone& record : sources.paired) {
        if (byId.contains(record.phoneId)) continue;  // the store lists each id once; the first wins
        PhoneRow row;
        row.id = record.phoneId;
        row.name = record.name;
        row.paired = record;
        byId.emplace(record.phoneId, std::move(row));
    }
    for (const auto& [serial, device] : sources.usbDevices) {
        // The prefix keeps a device without a phone id apart from phone ids, and repairSelection
        // relies on this very form.
        const std::string id = device.phoneId ? *device.phoneId : "usb:" + serial;
        // try_emplace leaves an existing row alone, so a paired phone keeps its record's name and
        // gains only the USB fields.
        auto [it, added] = byId.try_emplace(id);
        PhoneRow& row = it->second;
        if (added) {
            row.id = id;
            row.name = device.name;
        }
        row.usbSerial = serial;
        row.usbProblem = device.problem;
    }
    for (const Bonjour::Phone& phone : sources.wifiPhones) {
        // An announcement alone makes no row; the id must also be among those that answered.
        if (!phone.phoneId || !sources.wifiAnswered.contains(*phone.phoneId)) continue;
        auto [it, added] = byId.try_emplace(*phone.phoneId);
        if (added) {
            it->second.id = *phone.phoneId;
            it->second.name = phone.name;
        }
        it->second.onWiFi = true;
    }
    for (const auto& [id, phone] : sources.addressAnswered) {
        auto [it, added] = byId.try_emplace(id);
        if (added) {
            it->second.id = id;
            it->second.name = phone.name;
        }
        it->second.address = phone.address;
    }

    std::vector<PhoneRow> rows;
    rows.reserve(byId.size());
    for (auto& [id, row] : byId) rows.push_back(std::move(row));
    // Stable over the id order of the map, so rows whose names compare equal keep one order.
    std::stable_sort(rows.begin(), rows.end(), [](const PhoneRow& a, const PhoneRow& b) {
        // Paired rows come first whatever their names: a paired "Zoe" precedes an unpaired "Ann".
        // Names decide only within each group.
        if (a.paired.has_value() != b.paired.has_value()) return a.paired.has_value();
        return localizedStandardLess(a.name, b.name);
    });
    return rows;
}

std::optional<std::string> repairSelection(const std::vector<PhoneRow>& rows, const std::optional<std::string>& selected) {
    // Still listed, so kept, even when the row has moved.
    if (selected && std::any_of(rows.begin(), rows.end(), [&](const PhoneRow& row) { return row.id == *selected; }))
        return selected;
    // A USB device's row whose phone was just identified ("usb:SERIAL" becomes the phone's
    // id): the selection goes along with the device.
    constexpr std::string_view usbPrefix = "usb:";
    if (selected && selected->starts_with(usbPrefix)) {
        const std::string serial = selected->substr(usbPrefix.size());
        // With "usb:R58M" selected, the serial is R58M; if that device's row now has the id p1,
        // the selection becomes p1.
        const auto same = std::find_if(rows.begin(), rows.end(), [&](const PhoneRow& row) { return row.usbSerial == serial; });
        if (same != rows.end()) return same->id;
    }
    if (rows.empty()) return std::nullopt;
    // Nothing selected, or the selected row is gone: the first row, which is a paired phone if
    // buildRows found one.
    return rows.front().id;
}

}  // namespace zorbits::app
