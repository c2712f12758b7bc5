/*
 * Pairs a phone and later undoes it, on the phone and on this computer. Pairing opens the route,
 * lets the facade pair over it, then adds the USB serial or the address as extras whose loss does
 * not undo the pairing. The two ways of forgetting are independent: one needs a live connection
 * and returns its failure as text, the other works on the store and the settings kept in its
 * directory.
 */
#include "zorbits/app/pairing.h"

#include "zorbits/app/addresses.h"
#include "zorbits/app/auto_sync.h"
#include "zorbits/app/phone_lookup.h"
#include "zorbits/core/error.h"
#include "zorbits/sync/conversion_settings.h"
#include "zorbits/sync/fill_settings.h"

namespace zorbits::app {

Paired pairAndRemember(const Zorbits& zorbits, const Transport& route, const std::string& code, std::stop_token stop) {
    const std::shared_ptr<PairingStore>& store = zorbits.store();
    Paired out;
    {
        const PhoneEndpoint endpoint = zorbits.open(route, stop);  // closed when it goes
        out.phone = zorbits.pair(endpoint, code, stop);
        // Seen on USB just now: a later connect finds it there without being told.
        if (endpoint.usbSerial) {
            try {
                // Stored first and copied to the result after, so the returned phone carries this
                // serial only once the store has taken it.
                store->update(out.phone.phoneId, [&](PairedPhone& record) { record.usbSerial = endpoint.usbSerial; });
                out.phone.usbSerial = endpoint.usbSerial;
            } catch (const std::exception&) {
                // Noted again at the next connect.
            }
        }
    }
    // Only an address route has something to remember; USB and Wi-Fi routes skip this.
    if (const auto* address = std::get_if<Transport::Address>(&route.route)) {
        try {
            RememberedAddresses(store->directory()).remember(out.phone.phoneId, *address);
        } catch (const std::exception& e) {
            // Kept as text, since throwing here would report a finished pairing as failed.
            out.addressNotRemembered = e.what();
        }
    }
    return out;
}

std::optional<std::string> tellPhoneToForget(const PairedPhone& phone, const std::function<PairedConnection()>& connect,
                                             std::stop_token stop) {
    try {
        const PairedConnection connection = connect();
        // Has to come before unpair: a mismatch throws, so a different phone at the end of the
        // route is not told to forget this computer.
        checkReached(connection.phone, phone);
        connection.client->unpair(stop);
        return std::nullopt;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        return describe(e);
    }
}

void forgetPhone(PairingStore& store, const std::string& phoneId) {
    // Outside any try, so a failure here ends the call with the settings below untouched. Each
    // later step has its own try, so one that fails does not keep the next from running.
    store.remove(phoneId);
    try {
        RememberedAddresses(store.directory()).forget(phoneId);
    } catch (const std::exception&) {
    }
    try {
        ConversionSettings settings(store.directory());
        if (settings.converts(phoneId)) settings.setConverts(phoneId, false);
    } catch (const std::exception&) {
    }
    try {
        FillSettingsStore fill(store.directory());
        if (fill.find(phoneId)) fill.set(phoneId, std::nullopt);
    } catch (const std::exception&) {
    }
    try {
        const AutoSyncSettings autoSync(store.directory());
        if (autoSync.enabled(phoneId)) autoSync.setEnabled(phoneId, false);
        autoSync.release(phoneId);
    } catch (const std::exception&) {
    }
}

}  // namespace zorbits::app
