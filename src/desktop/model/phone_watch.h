// PhoneWatch: the engine that finds the phones within reach, for AppModel. It polls USB
// (adb's device list, each new device asked who it is) every `usbPollInterval` and never
// two polls at once; it watches the Wi-Fi announcements and probes each announced phone
// once for the id it answers with; it asks the phones at remembered addresses (they are
// not announced) at start and every 30 seconds; and it probes an address the user gives.
// It is not observable: what it finds goes to its Hooks, which the model turns into its
// fields and their signals. The blocking steps are its Services, which tests replace.
//
// GUI thread only; the services run on Background workers (the Wi-Fi watch on a thread
// of its own) and must not touch the model.
#pragma once

#include "zorbits/app/phone_row.h"
#include "zorbits/app/probes.h"
#include "zorbits/app/rows.h"
#include "zorbits/core/environment.h"
#include "zorbits/pairing/pairing_store.h"
#include "zorbits/pairing/zorbits.h"
#include "zorbits/transport/bonjour.h"

#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorbits::desktop {

class Background;

class PhoneWatch {
public:
    using UsbDevices = std::map<std::string, app::UsbPhone>;

    // Each may be null: nothing of that kind is found then.
    struct Services {
        // Lists the USB devices and identifies those not already in `current`; blocks.
        // Throws when adb fails (ZorbitsError::AdbNotFound: there is none).
        std::function<UsbDevices(const UsbDevices& current, std::stop_token)> listUsb;
        // Starts watching the Wi-Fi announcements; `report` gets each new list, from the
        // watch's own thread. The watch ends when the returned handle goes.
        std::function<std::shared_ptr<void>(std::function<void(std::vector<Bonjour::Phone>)> report)> watchWiFi;
        // The id an announced phone answers with at its address; nothing when it does not.
        std::function<std::optional<std::string>(const Bonjour::Phone&, std::stop_token)> probeWifi;
        // The addresses remembered for paired phones, by phone id.
        std::function<std::map<std::string, Transport::Address>()> rememberedAddresses;
        // The unauthenticated hello of the phone at an address; throws when none answers.
        std::function<Hello(const Transport::Address&, std::stop_token)> hello;
        // Remembers the address for the phone; throws when it cannot be stored.
        std::function<void(const std::string& phoneId, const Transport::Address&)> rememberAddress;

        // adb, DNS-SD and the network, the addresses beside the pairing store.
        static Services standard(const Zorbits& zorbits, std::shared_ptr<PairingStore> store, GetEnv getenv);
    };

    // Where the findings go (GUI thread).
    struct Hooks {
        // The devices the model shows: a poll identifies only the others.
        std::function<const UsbDevices&()> usbDevices;
        // A poll ended: what it saw (nothing when adb failed), and whether adb is missing.
        std::function<void(UsbDevices devices, bool toolMissing)> usbPolled;
        // The announcements changed.
        std::function<void(std::vector<Bonjour::Phone> phones)> wifiReported;
        // A Wi-Fi probe ended: wifi() changed.
        std::function<void()> wifiProbed;
        // The phones that answered at their remembered addresses, by phone id.
        std::function<void(std::map<std::string, app::AddressPhone> answered)> addressesChecked;
    };

    PhoneWatch(Services services, Hooks hooks, Background& background, std::chrono::milliseconds usbPollInterval);
    PhoneWatch(const PhoneWatch&) = delete;
    PhoneWatch& operator=(const PhoneWatch&) = delete;
    ~PhoneWatch();

    // The USB loop, the remembered addresses' checks and (with `wifi`) the Wi-Fi watch.
    void start(bool wifi);
    // Ends the Wi-Fi watch (before the model goes: its reports stop).
    void stop();
    // One USB poll now; asked for while one runs, one more follows it.
    void pollUsb();
    // Probes the announced phones not yet answered or being probed.
    void probeWifi(const std::vector<Bonjour::Phone>& announced);
    const app::WifiProbes& wifi() const { return wifi_; }
    // Asks the remembered addresses again, unless a check runs.
    void checkAddresses();
    // Probes HOST:PORT and, when a phone answers, remembers the address for it (a failure
    // to remember leaves it answered all the same). `done` gets the phone that answered,
    // or why none did.
    struct Answered {
        std::optional<app::AddressPhone> phone;
        std::string phoneId;
        std::exception_ptr error;
    };
    void probeAddress(const Transport::Address& address, std::function<void(Answered)> done);

private:
    Services services_;
    Hooks hooks_;
    Background& background_;
    app::WifiProbes wifi_;
    std::shared_ptr<void> watch_;
    bool started_ = false;
    bool polling_ = false;
    bool pollAgain_ = false;
    bool checkingAddresses_ = false;
    std::unique_ptr<QTimer> pollTimer_;
    std::unique_ptr<QTimer> addressTimer_;
};

}  // namespace zorbits::desktop
