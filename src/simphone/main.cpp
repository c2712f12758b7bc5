// zorbits-phone: a simulated phone that serves the phone side of the Zorbits protocol from
// a folder. Machine-readable lines go to stdout (flushed at once), notes to stderr.
//   zorbits-phone --data DIR [--port N] [--control-port N] [--name NAME] [--id ID]
//                 [--model M] [--total-bytes B] [--free-bytes B] [--pairing] [--code NNNNNN]
//                 [--pairing-seconds S] [--pairing-attempts N] [--stats-page N]
//                 [--key-type ec|ec-compressed|rsa] [--new-key] [--no-announce]
// Ends cleanly on SIGTERM or SIGINT.
#include "simphone/sim_phone.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <pthread.h>

namespace {

std::mutex outputMutex;

void printLine(const std::string& text) {
    std::lock_guard lock(outputMutex);
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void printNote(const std::string& text) {
    std::lock_guard lock(outputMutex);
    std::fputs(("zorbits-phone: " + text + "\n").c_str(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zorbits::simphone;
    SimPhoneOptions options;
    std::string dataDir;
    unsigned port = options.port;
    unsigned controlPort = 0;
    std::int64_t pairingSeconds = options.pairing.lifetime.count();
    std::string keyType = "ec";
    std::optional<std::string> name, id, model, code;
    std::optional<std::int64_t> totalBytes, freeBytes;
    bool noAnnounce = false;

    CLI::App app{"A simulated phone serving the Zorbits phone API from a folder."};
    app.add_option("--data", dataDir, "Folder that holds the phone's state, music and key")->required();
    app.add_option("--port", port, "HTTPS port on 127.0.0.1 (0 picks one)")->check(CLI::Range(0, 65535));
    app.add_option("--control-port", controlPort, "Control port on 127.0.0.1 (0 picks one)")->check(CLI::Range(0, 65535));
    app.add_option("--name", name, "The phone's display name");
    app.add_option("--id", id, "The phone's identifier (kept from the last start when left out)");
    app.add_option("--model", model, "The device model");
    app.add_option("--total-bytes", totalBytes, "Total storage in bytes")->check(CLI::NonNegativeNumber);
    app.add_option("--free-bytes", freeBytes, "Free storage in bytes, now")->check(CLI::NonNegativeNumber);
    app.add_flag("--pairing", options.openPairing, "Show a pairing code at start");
    app.add_option("--code", code, "Pairing code to show instead of a random one (6 digits)");
    app.add_option("--pairing-seconds", pairingSeconds, "How long a pairing code stays valid")->check(CLI::PositiveNumber);
    app.add_option("--pairing-attempts", options.pairing.attempts, "Wrong codes allowed before pairing closes")
        ->check(CLI::PositiveNumber);
    app.add_option("--stats-page", options.statsPageSize, "Statistics events per page")->check(CLI::PositiveNumber);
    app.add_option("--key-type", keyType, "Key made for a new identity")
        ->check(CLI::IsMember({"ec", "ec-compressed", "rsa"}));
    app.add_flag("--new-key", options.newKey, "Make a new key, as a reinstalled app would");
    app.add_flag("--no-announce", noAnnounce, "Do not announce the phone through Avahi");
    CLI11_PARSE(app, argc, argv);

    options.dataDir = dataDir;
    options.port = static_cast<std::uint16_t>(port);
    options.controlPort = static_cast<std::uint16_t>(controlPort);
    options.overrides = {id, name, model, totalBytes, freeBytes};
    options.pairingCode = code;
    options.pairing.lifetime = std::chrono::seconds(pairingSeconds);
    options.keyType = std::map<std::string, KeyType>{
        {"ec", KeyType::ecP256}, {"ec-compressed", KeyType::ecP256Compressed}, {"rsa", KeyType::rsa2048}}.at(keyType);
    options.announce = !noAnnounce;
    options.printLine = printLine;
    options.note = printNote;

    // The signals are taken by sigwait below; every thread started from here inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        SimPhone phone(std::move(options));
        int received = 0;
        sigwait(&signals, &received);
        phone.stop();
    } catch (const std::exception& e) {
        printNote(e.what());
        return 1;
    }
    return 0;
}
