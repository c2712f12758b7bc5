// zorbits devices [--json]: the phones on USB (serial, state, model, what stops their use)
// and those announced on Wi-Fi (name, id, address), each with whether it is paired.
#include "cli/context.h"
#include "zorbits/core/error.h"
#include "zorbits/pairing/zorbits.h"
#include "zorbits/transport/adb.h"
#include "zorbits/transport/bonjour.h"

#include <fmt/format.h>

#include <memory>

namespace zorbits::cli {

namespace {

constexpr double kBrowseSeconds = 3;
constexpr double kResolveSeconds = 4;

struct UsbRow {
    ADB::Device device;
    std::optional<std::string> phoneId;
    std::optional<std::string> name;
    std::optional<std::string> problem;
    bool paired = false;
};

struct WifiRow {
    Bonjour::Phone phone;
    std::optional<Bonjour::Address> address;
    bool paired = false;
};

// What a ready device is: the phone app's answer to hello, else a pairing record that saw
// this serial, else a device whose app does not answer.
UsbRow probe(const Zorbits& zorbits, PairingStore& store, ADB::Device device, std::stop_token stop) {
    UsbRow row{std::move(device), std::nullopt, std::nullopt, std::nullopt, false};
    if (row.device.state != "device") {
        row.problem = "Allow USB debugging on the phone";
        return row;
    }
    try {
        const PhoneEndpoint endpoint = zorbits.open(Transport::usb(row.device.serial), stop);
        try {
            PhoneClient client(endpoint.baseURL, PhoneClient::Trust::recording(), std::nullopt);
            const Hello hello = client.hello(stop);
            row.phoneId = hello.phoneId;
            row.name = hello.phoneName;
        } catch (...) {
            endpoint.close();
            throw;
        }
        endpoint.close();
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        for (const auto& record : store.phones())
            if (record.usbSerial == row.device.serial) {
                row.phoneId = record.phoneId;
                row.name = record.name;
                break;
            }
        if (!row.phoneId) row.problem = "Open Zorbits! on the phone";
    }
    row.paired = row.phoneId && store.phone(*row.phoneId) && store.hasToken(*row.phoneId);
    return row;
}

int devices(Context& context, bool json) {
    const Environment& env = context.env;
    auto store = PairingStore::commandLine(env.getenv);
    const Zorbits zorbits(store);

    std::vector<UsbRow> usb;
    std::optional<std::string> usbError;
    try {
        for (auto& device : ADB::locate().devices(env.stop)) usb.push_back(probe(zorbits, *store, device, env.stop));
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        usbError = describe(e);
    }

    std::vector<WifiRow> wifi;
    for (auto& phone : Bonjour::browse(kBrowseSeconds, env.stop)) {
        WifiRow row{std::move(phone), std::nullopt, false};
        try {
            row.address = Bonjour::resolve(row.phone, kResolveSeconds, env.stop);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception&) {
        }
        row.paired = row.phone.phoneId && store->phone(*row.phone.phoneId) && store->hasToken(*row.phone.phoneId);
        wifi.push_back(std::move(row));
    }
    if (env.stop.stop_requested()) throw Cancelled();

    if (json) {
        Json usbList = Json::array();
        for (const auto& r : usb) {
            Json j = {{"serial", r.device.serial}, {"state", r.device.state}, {"paired", r.paired}};
            j["model"] = r.device.model ? Json(*r.device.model) : Json(nullptr);
            j["id"] = r.phoneId ? Json(*r.phoneId) : Json(nullptr);
            j["name"] = r.name ? Json(*r.name) : Json(nullptr);
            j["problem"] = r.problem ? Json(*r.problem) : Json(nullptr);
            usbList.push_back(j);
        }
        Json wifiList = Json::array();
        for (const auto& r : wifi) {
            Json j = {{"name", r.phone.name}, {"paired", r.paired}};
            j["id"] = r.phone.phoneId ? Json(*r.phone.phoneId) : Json(nullptr);
            j["address"] = r.address ? Json(fmt::format("{}:{}", r.address->host, r.address->port)) : Json(nullptr);
            wifiList.push_back(j);
        }
        Json out = {{"usb", usbList}, {"wifi", wifiList}};
        out["usbError"] = usbError ? Json(*usbError) : Json(nullptr);
        context.printJson(out);
        return kExitOk;
    }

    std::ostream& out = env.out;
    out << "USB:\n";
    if (usbError) out << "  " << *usbError << '\n';
    else if (usb.empty()) out << "  no devices\n";
    for (const auto& r : usb) {
        out << fmt::format("  {}  {}  {}", r.device.serial, r.device.state, r.device.model.value_or("-"));
        if (r.name) out << fmt::format("  {}", *r.name);
        out << (r.paired ? "  paired" : "  not paired");
        if (r.problem) out << "  (" << *r.problem << ")";
        out << '\n';
    }
    out << "Wi-Fi:\n";
    if (wifi.empty()) out << "  no phones announced\n";
    for (const auto& r : wifi) {
        out << fmt::format("  {}  id {}  {}", r.phone.name, r.phone.phoneId.value_or("-"),
                           r.address ? fmt::format("{}:{}", r.address->host, r.address->port) : "(address not found)");
        out << (r.paired ? "  paired" : "  not paired") << '\n';
    }
    return kExitOk;
}

}  // namespace

void addDevicesCommand(CLI::App& app, Context& context) {
    auto json = std::make_shared<bool>(false);
    CLI::App* command = app.add_subcommand("devices", "List the phones on USB and on Wi-Fi, and whether each is paired");
    command->add_flag("--json", *json, "Print JSON for scripts");
    command->callback([&context, json] { context.action = [&context, json] { return devices(context, *json); }; });
}

}  // namespace zorbits::cli
