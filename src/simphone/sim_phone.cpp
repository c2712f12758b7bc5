/*
 * Assembles a running phone from its parts and governs how they start and stop. Construction
 * builds the state, the key and both servers, reports their ports, and only then sets the threads
 * going, so requests find everything in place. One thread runs the io_context with the accept
 * loops and the announcement timer, while others serve the connections. stop() hands the shutdown
 * to the io thread, waits for it, then ends the connections and the announcer.
 */
#include "simphone/sim_phone.h"

#include "simphone/announcer.h"
#include "simphone/control_server.h"
#include "zorbits/core/atomic_file.h"
#include "simphone/http_util.h"
#include "simphone/phone_server.h"

#include <thread>
#include <vector>

namespace zorbits::simphone {

namespace {
// How long Avahi may take to announce before the phone says it serves unannounced.
constexpr auto kAnnounceBound = std::chrono::seconds(5);
// Threads that serve the connections: three uploads at a time and the control channel.
constexpr std::size_t kServingThreads = 4;
}  // namespace

struct SimPhone::Impl {
    // Members are initialised in the order declared below and destroyed in reverse, so that order
    // matters: identity takes the phoneId from store, and the servers are built over store,
    // pairing, serving and io.
    explicit Impl(SimPhoneOptions o)
        : options(std::move(o)),
          store(options.dataDir, options.overrides),
          identity(TlsIdentity::loadOrCreate(options.dataDir, options.keyType, options.newKey,
                                             "zorbits-phone " + store.identity().phoneId)),
          pairing(options.clock, [this](const std::optional<std::string>& code) { codeShown(code); }),
          main(asio::make_strand(io)),
          announceTimer(main) {
        phone = std::make_unique<PhoneServer>(
            io, serving, identity,
            PhoneServices{store, pairing, faults, log, options.appVersion, options.statsPageSize, options.wallClock},
            options.port);
        // about() looks up both servers when it is called, not here, so it can be handed over
        // before control is set.
        control = std::make_unique<ControlServer>(
            io, serving, ControlServices{store, pairing, faults, log, options.pairing, [this] { return about(); }},
            options.controlPort);
    }

    void line(const std::string& text) const {
        if (options.printLine) options.printLine(text);
    }
    void note(const std::string& text) const {
        if (options.note) options.note(text);
    }

    // Runs under the pairing window's lock.
    void codeShown(const std::optional<std::string>& code) {
        const auto file = options.dataDir / "code.txt";
        try {
            if (code) {
                atomic_file::write(file, *code + "\n");
            } else {
                // Removing a file that is not there is no error, so a repeated close leaves no
                // note.
                std::filesystem::remove(file);
            }
        } catch (const std::exception& e) {
            note(std::string("could not update code.txt: ") + e.what());
        }
        // Printed after the file is settled: a program waiting for this line finds code.txt up to
        // date, unless a note reported a failure.
        line(code ? "code " + *code : "pairing closed");
    }

    Json about() const {
        return Json{{"port", phone->port()},
                    {"controlPort", control->port()},
                    {"fingerprint", identity.fingerprint ? Json(hex(*identity.fingerprint)) : Json(nullptr)}};
    }

    SimPhoneOptions options;
    PhoneStore store;
    TlsIdentity identity;
    Faults faults;
    RequestLog log;
    PairingWindow pairing;
    // Declared before io: an accept loop holds a seat until it ends.
    ServingThreads serving{kServingThreads};
    // The accept loops, the phone's own timer and stop(), on a thread of their own.
    asio::io_context io{1};
    asio::strand<asio::io_context::executor_type> main;
    asio::steady_timer announceTimer;
    std::unique_ptr<PhoneServer> phone;
    std::unique_ptr<ControlServer> control;
    std::unique_ptr<Announcer> announcer;
    std::thread ioThread;
    // Has no lock, so it relies on stop() being called from one thread.
    bool stopped = false;
};

SimPhone::SimPhone(SimPhoneOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
    Impl& d = *impl_;
    d.line("port " + std::to_string(d.phone->port()));
    d.line("control " + std::to_string(d.control->port()));
    d.line("fingerprint " + (d.identity.fingerprint ? hex(*d.identity.fingerprint) : std::string("none")));
    d.line("id " + d.store.identity().phoneId);
    if (d.options.openPairing) d.pairing.open(d.options.pairing, d.options.pairingCode);
    d.phone->start();
    d.control->start();
    if (d.options.announce) {
        d.announcer = std::make_unique<Announcer>(
            d.store.identity().phoneName, d.phone->port(), d.store.identity().phoneId,
            [&d](const std::string& text) { d.note(text); }, [&d](const std::string& name) { d.line("announced " + name); });
        // Nothing cancels this timer when the announcement succeeds, so giveUp() is called after
        // five seconds then too, unless stop() comes first.
        d.announceTimer.expires_after(kAnnounceBound);
        d.announceTimer.async_wait([&d](const boost::system::error_code& ec) {
            if (!ec)
                d.announcer->giveUp("Avahi did not answer within " + std::to_string(kAnnounceBound.count()) +
                                    " seconds; serving without announcing the phone");
        });
    }
    // run() returns as soon as io has no work, so the servers and the timer are started before its
    // thread.
    d.serving.start();
    d.ioThread = std::thread([&d] { d.io.run(); });
    d.line("ready");
}

// Destroying a std::thread that was never joined ends the program, hence the stop() here.
SimPhone::~SimPhone() { stop(); }

void SimPhone::stop() {
    Impl& d = *impl_;
    if (d.stopped) return;
    d.stopped = true;
    // Posted to the strand so that it cannot overlap the timer's handler. Capturing d by reference
    // is sound because the join below outlasts the work.
    asio::post(d.main, [&d] {
        d.announceTimer.cancel();
        d.phone->stop();
        d.control->stop();
    });
    // The accept loops and the timer end, and with them run(); then every connection.
    d.ioThread.join();
    d.serving.finish();
    // Only after the join: a timer that had already expired when cancelled still runs its handler,
    // which uses the announcer.
    d.announcer.reset();
}

std::uint16_t SimPhone::port() const { return impl_->phone->port(); }
std::uint16_t SimPhone::controlPort() const { return impl_->control->port(); }
const std::optional<Bytes>& SimPhone::fingerprint() const { return impl_->identity.fingerprint; }
std::string SimPhone::phoneId() const { return impl_->store.identity().phoneId; }
PhoneStore& SimPhone::store() { return impl_->store; }
PairingWindow& SimPhone::pairing() { return impl_->pairing; }
Faults& SimPhone::faults() { return impl_->faults; }
RequestLog& SimPhone::log() { return impl_->log; }

}  // namespace zorbits::simphone
