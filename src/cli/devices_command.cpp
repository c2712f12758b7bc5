// zorbits devices [--json]: the phones on USB (serial, state, model, what stops their use)
// and those announced on Wi-Fi (name, id, address), each with whether it is paired.
#include "cli/context.h"
#include "zorbits/core/outside_text.h"
#include "zorbits/app/probes.h"
#include "zorbits/core/error.h"
#include "zorbits/pairing/zorbits.h"
#include "zorbits/transport/adb.h"
#include "zorbits/transport/bonjour.h"

#include <fmt/format.h>

#include <memory>

namespace zorbits::cli {

namespace {

constexpr double kBrowseSeconds = 3;
constexpr double kResolveSeconds = app::kWifiResolveSeconds;

// What adb reports of a device beside what the probe found out; phone.phoneId stays empty when the
// probe could not tell which phone it is.
struct UsbRow {
    ADB::Device device;
    app::UsbPhone phone;
    bool paired = false;
};

struct WifiRow {
    Bonjour::Phone phone;
    std::optional<Bonjour::Address> address;
    bool paired = false;
};

// A phone counts as paired only when its id is known and the store holds both its record and its
// token, so a record whose token is gone shows as not paired.
bool isPaired(PairingStore& store, const std::optional<std::string>& phoneId) {
    return phoneId && store.phone(*phoneId) && store.hasToken(*phoneId);
}

int devices(Context& context, bool json) {
    const Environment& env = context.env;
    auto store = PairingStore::commandLine(env.getenv);
    const Zorbits zorbits(store, {}, env.getenv);

    std::vector<UsbRow> usb;
    // A USB failure is kept as text instead of ending the command, so the phones on Wi-Fi are
    // still listed and the status stays 0.
    std::optional<std::string> usbError;
    try {
        const std::vector<ADB::Device> devices = ADB::locate(env.getenv).devices(env.stop);
        const auto phones = app::pollDevices(devices, {}, [&](const std::string& serial, const std::string& label) {
            return app::probeUsb(zorbits, *store, serial, label, env.stop);
        });
        // The rows keep the order of adb's list; the poll's results are looked up by serial.
        for (const ADB::Device& device : devices) {
            const app::UsbPhone& phone = phones.at(device.serial);
            usb.push_back(UsbRow{device, phone, isPaired(*store, phone.phoneId)});
        }
    } catch (const Cancelled&) {
        // Passed on to cli::run, which returns 130 for it; a stop is not a USB error to list.
        throw;
    } catch (const std::exception& e) {
        usbError = describe(e);
    }

    std::vector<WifiRow> wifi;
    for (auto& phone : Bonjour::browse(kBrowseSeconds, env.stop)) {
        // The phone is moved into the row here, so everything below reads row.phone.
        WifiRow row{std::move(phone), std::nullopt, false};
        // The phones are resolved one after another. One that fails to resolve keeps its row with
        // an empty address, shown as null in JSON and as "(address not found)" in text.
        try {
            row.address = Bonjour::resolve(row.phone, kResolveSeconds, env.stop);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception&) {
        }
        row.paired = isPaired(*store, row.phone.phoneId);
        wifi.push_back(std::move(row));
    }
    // Catches a stop that none of the calls above threw for, so a list cut short is never printed
    // as a finished one with status 0.
    if (env.stop.stop_requested()) throw Cancelled();

    if (json) {
        Json usbList = Json::array();
        for (const auto& r : usb) {
            Json j = {{"serial", r.device.serial}, {"state", r.device.state}, {"paired", r.paired}};
            // Unknown values are written as null rather than left out, so a script finds the same
            // keys in each row.
            j["model"] = r.device.model ? Json(*r.device.model) : Json(nullptr);
            // The name is the phone's own only once the phone is known.
            j["id"] = r.phone.phoneId ? Json(*r.phone.phoneId) : Json(nullptr);
            j["name"] = r.phone.phoneId ? Json(r.phone.name) : Json(nullptr);
            j["problem"] = r.phone.problem ? Json(*r.phone.problem) : Json(nullptr);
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
    // The error takes the place of "no devices", as a failed query does not tell whether there are
    // any.
    if (usbError) out << "  " << *usbError << '\n';
    else if (usb.empty()) out << "  no devices\n";
    for (const auto& r : usb) {
        out << fmt::format("  {}  {}  {}", r.device.serial, r.device.state, r.device.model.value_or("-"));
        // The name comes from the phone, so its control characters are escaped before they reach
        // the terminal.
        if (r.phone.phoneId) out << fmt::format("  {}", escapedControls(r.phone.name));
        out << (r.paired ? "  paired" : "  not paired");
        if (r.phone.problem) out << "  (" << *r.phone.problem << ")";
        out << '\n';
    }
    out << "Wi-Fi:\n";
    if (wifi.empty()) out << "  no phones announced\n";
    for (const auto& r : wifi) {
        out << fmt::format("  {}  id {}  {}", escapedControls(r.phone.name), escapedControls(r.phone.phoneId.value_or("-")),
                           r.address ? fmt::format("{}:{}", r.address->host, r.address->port) : "(address not found)");
        out << (r.paired ? "  paired" : "  not paired") << '\n';
    }
    return kExitOk;
}

}  // namespace

void addDevicesCommand(CLI::App& app, Context& context) {
    // The flag is shared because CLI11 writes to it while parsing, after this function has
    // returned; the callback's copy of the pointer keeps it alive until then, and the action's
    // copy until it is read.
    auto json = std::make_shared<bool>(false);
    CLI::App* command = app.add_subcommand("devices", "List the phones on USB and on Wi-Fi, and whether each is paired");
    command->add_flag("--json", *json, "Print JSON for scripts");
    // The callback runs during parsing and only stores the action; cli::run calls it once the
    // whole command line has been accepted.
    command->callback([&context, json] { context.action = [&context, json] { return devices(context, *json); }; });
}

}  // namespace zorbits::cli
