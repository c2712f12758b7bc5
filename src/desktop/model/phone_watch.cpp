/*
 * Finds phones over USB, Wi-Fi announcements and remembered addresses, and hands the results to
 * the hooks. The polls and probes share one path: the GUI thread copies the service and its inputs
 * into a worker lambda, the worker turns exceptions into a plain result, and a completion lambda
 * clears the busy flag, if there is one, and reports. Worker lambdas therefore never capture
 * `this`; only completions, timers and the Wi-Fi report do. start() must run for USB polling to
 * repeat, because a finished poll arms the timer again only once `started_` is set.
 */
#include "desktop/model/phone_watch.h"

#include "zorbits/app/addresses.h"
#include "zorbits/core/error.h"
#include "zorbits/transport/adb.h"

#include "desktop/model/background.h"

#include <utility>

namespace zorbits::desktop {

namespace {

// Phones at a remembered address are not announced: they are asked again this often.
constexpr std::chrono::milliseconds kAddressCheckInterval{30000};

}  // namespace

PhoneWatch::Services PhoneWatch::Services::standard(const Zorbits& zorbits, std::shared_ptr<PairingStore> store,
                                                    GetEnv getenv) {
    Services s;
    s.listUsb = [zorbits, store, getenv](const UsbDevices& current, std::stop_token stop) {
        // Located on each poll, not once at start, so an adb that turns up later can be found
        // without a restart.
        const std::vector<ADB::Device> devices = ADB::locate(getenv).devices(stop);
        return app::pollDevices(devices, current, [&](const std::string& serial, const std::string& label) {
            return app::probeUsb(zorbits, *store, serial, label, stop);
        });
    };
    s.watchWiFi = [](std::function<void(std::vector<Bonjour::Phone>)> report) -> std::shared_ptr<void> {
        // The shared_ptr<void> still destroys a Bonjour::Watcher, so dropping the handle is enough
        // to end the watch.
        auto watcher = std::make_shared<Bonjour::Watcher>(std::move(report));
        watcher->start();
        return watcher;
    };
    s.probeWifi = [](const Bonjour::Phone& phone, std::stop_token stop) { return app::probeWifi(phone, stop); };
    s.rememberedAddresses = [store] { return app::RememberedAddresses(store->directory()).all(); };
    s.hello = [](const Transport::Address& address, std::stop_token stop) {
        return app::helloAt("https://" + app::addressText(address), stop);
    };
    s.rememberAddress = [store](const std::string& phoneId, const Transport::Address& address) {
        app::RememberedAddresses(store->directory()).remember(phoneId, address);
    };
    return s;
}

PhoneWatch::PhoneWatch(Services services, Hooks hooks, Background& background,
                       std::chrono::milliseconds usbPollInterval)
    : services_(std::move(services)), hooks_(std::move(hooks)), background_(background) {
    pollTimer_ = std::make_unique<QTimer>();
    // Single shot: the interval counts from the end of one poll to the start of the next, so a
    // slow adb never makes polls pile up.
    pollTimer_->setSingleShot(true);
    pollTimer_->setInterval(usbPollInterval);
    QObject::connect(pollTimer_.get(), &QTimer::timeout, pollTimer_.get(), [this] { pollUsb(); });
    addressTimer_ = std::make_unique<QTimer>();
    addressTimer_->setInterval(kAddressCheckInterval);
    QObject::connect(addressTimer_.get(), &QTimer::timeout, addressTimer_.get(), [this] { checkAddresses(); });
}

PhoneWatch::~PhoneWatch() { stop(); }

void PhoneWatch::start(bool wifi) {
    if (wifi && services_.watchWiFi) {
        // Called on the watch's own thread: only hops to the GUI thread.
        watch_ = services_.watchWiFi([this](std::vector<Bonjour::Phone> phones) {
            // `mutable` lets the captured list be moved on to the hook; in a const lambda the move
            // would quietly copy.
            background_.post([this, phones = std::move(phones)]() mutable { hooks_.wifiReported(std::move(phones)); });
        });
    }
    started_ = true;
    addressTimer_->start();
    pollUsb();
    checkAddresses();
}

// Releases only the watch handle; the timers and `started_` are left as they are.
void PhoneWatch::stop() { watch_.reset(); }

void PhoneWatch::pollUsb() {
    // Requests during a poll collapse into one: three calls while it runs lead to a single further
    // poll.
    if (polling_) {
        pollAgain_ = true;  // asked for while one runs: once more when it ends
        return;
    }
    polling_ = true;
    // A poll asked for by hand replaces the one the timer was waiting for, and the interval starts
    // afresh when it ends.
    pollTimer_->stop();
    background_.run(
        [list = services_.listUsb, current = hooks_.usbDevices(),
         stop = background_.lifetime()]() -> std::pair<std::optional<UsbDevices>, bool> {
            if (!list) return {UsbDevices{}, false};
            try {
                return {list(current, stop), false};
            } catch (const ZorbitsError& e) {
                return {std::nullopt, e.is<ZorbitsError::AdbNotFound>()};  // no devices; a missing adb is said
            } catch (const std::exception&) {
                return {std::nullopt, false};  // adb failed: no devices, and nothing to say
            }
        },
        [this](std::pair<std::optional<UsbDevices>, bool> polled) {
            // Cleared before the follow-up below, since pollUsb() would otherwise only set
            // `pollAgain_` again and return.
            polling_ = false;
            auto& [devices, toolMissing] = polled;
            // A failed poll arrives as an empty map, the same as no devices connected; only
            // `toolMissing` tells a missing adb apart.
            hooks_.usbPolled(devices ? std::move(*devices) : UsbDevices{}, toolMissing);
            if (pollAgain_) {
                pollAgain_ = false;
                pollUsb();
            } else if (started_) {
                pollTimer_->start();
            }
        });
}

void PhoneWatch::probeWifi(const std::vector<Bonjour::Phone>& announced) {
    for (const Bonjour::Phone& phone : wifi_.startChecks(announced)) {
        // Relies on startChecks() returning only phones that have an id. The same id closes the
        // check in finishCheck(), also when the probe is null or throws, as both end as nullopt.
        const std::string id = *phone.phoneId;
        background_.run(
            [probe = services_.probeWifi, phone, stop = background_.lifetime()]() -> std::optional<std::string> {
                if (!probe) return std::nullopt;
                try {
                    return probe(phone, stop);
                } catch (const std::exception&) {
                    return std::nullopt;
                }
            },
            [this, id](std::optional<std::string> answered) {
                wifi_.finishCheck(id, answered);
                hooks_.wifiProbed();
            });
    }
}

void PhoneWatch::checkAddresses() {
    // Unlike a USB poll, a request made during a check is dropped, not queued.
    if (checkingAddresses_) return;
    checkingAddresses_ = true;
    background_.run(
        [remembered = services_.rememberedAddresses, hello = services_.hello, stop = background_.lifetime()] {
            std::map<std::string, app::AddressPhone> answered;
            if (!remembered || !hello) return answered;
            // If the remembered addresses cannot be read, the check still completes, with an empty
            // map, so `checkingAddresses_` is cleared.
            try {
                for (const auto& [id, address] : remembered()) {
                    // One silent phone must not hide the others: of three addresses where the
                    // second throws, the first and third are still asked.
                    try {
                        const Hello h = hello(address, stop);
                        // An address can pass to another phone, so an answer counts only under the
                        // id it was remembered for.
                        if (h.phoneId == id) answered[id] = app::AddressPhone{h.phoneName, address};
                    } catch (const std::exception&) {
                        if (stop.stop_requested()) break;
                    }
                }
            } catch (const std::exception&) {
            }
            return answered;
        },
        [this](std::map<std::string, app::AddressPhone> answered) {
            checkingAddresses_ = false;
            hooks_.addressesChecked(std::move(answered));
        });
}

void PhoneWatch::probeAddress(const Transport::Address& address, std::function<void(Answered)> done) {
    background_.run(
        [hello = services_.hello, remember = services_.rememberAddress, address, stop = background_.lifetime()] {
            Answered answer;
            try {
                // Thrown inside the try, so a null service reaches `done` as an ordinary error.
                if (!hello) throw ZorbitsError::noPhoneOnWiFi();
                const Hello h = hello(address, stop);
                answer.phone = app::AddressPhone{h.phoneName, address};
                answer.phoneId = h.phoneId;
            } catch (const std::exception&) {
                answer.error = std::current_exception();
                return answer;
            }
            // A try of its own: in the one above, a storage failure would set `error` on a phone
            // that did answer.
            try {
                if (remember) remember(answer.phoneId, address);
            } catch (const std::exception&) {
                // Reached but not remembered: it is listed for this run all the same.
            }
            return answer;
        },
        std::move(done));
}

}  // namespace zorbits::desktop
