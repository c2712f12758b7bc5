/*
 * Finds an adb executable, runs it as a child process and turns its text output into devices, port
 * numbers or errors. Locating tries a ranked list of paths and yields an ADB holding the first
 * usable one. The device, forward and wake calls build an argument list and hand it to run(),
 * which waits for the process and either returns its standard output or throws. The parsers work
 * on text alone, so they need no phone or adb. A forward stays open until removeForward() is
 * called with the same serial and the port that forward() returned.
 */
#include "zorbits/transport/adb.h"

#include "zorbits/core/error.h"
#include "zorbits/core/process.h"
#include "zorbits/core/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zorbits {
namespace {

constexpr std::string_view kSpace = " \t\r\n\v\f";

// The result is a view into the caller's text, so that text must outlive it. Blank input gives an
// empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// stat follows symbolic links, so a link to a program passes. The regular-file test matters
// because directories usually carry the execute bit too.
bool isExecutableFile(const std::string& path) {
    struct stat st{};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string utf8Lossy(std::string_view bytes) { return validUtf8(bytes); }

// The order is the priority, as locate() takes the first usable entry. Paths are not checked here,
// so absent ones may be listed.
std::vector<std::string> ADB::candidates(const GetEnv& getenv, const std::optional<std::filesystem::path>& ownFolder) {
    std::vector<std::string> list;
    if (const char* adb = getenv("ZORBITS_ADB")) list.emplace_back(adb);
    if (ownFolder) list.push_back((*ownFolder / "adb").string());
    if (const char* sdk = getenv("ANDROID_HOME")) list.push_back(std::string(sdk) + "/platform-tools/adb");
    if (const char* sdk = getenv("ANDROID_SDK_ROOT")) list.push_back(std::string(sdk) + "/platform-tools/adb");
    const auto home = environment::homeFolder(getenv);
    list.push_back((home / "Library/Android/sdk/platform-tools/adb").string());
    list.emplace_back("/opt/homebrew/bin/adb");
    list.emplace_back("/usr/local/bin/adb");
    list.push_back((home / "Android/Sdk/platform-tools/adb").string());
    list.emplace_back("/usr/bin/adb");
    return list;
}

// Each overload supplies one more input: the process environment, then the program's own folder,
// then the candidate list.
ADB ADB::locate() { return locate(environment::process()); }

ADB ADB::locate(const GetEnv& getenv) { return locate(getenv, environment::ownExecutableFolder()); }

ADB ADB::locate(const GetEnv& getenv, const std::optional<std::filesystem::path>& ownFolder) {
    return locate(candidates(getenv, ownFolder));
}

ADB ADB::locate(const std::vector<std::string>& candidates) {
    for (const auto& candidate : candidates)
        if (isExecutableFile(candidate)) return ADB{candidate};
    throw ZorbitsError::adbNotFound();
}

// Only a process that exited by itself gets past the switch; a stop becomes Cancelled, so callers
// can tell it from an adb failure.
std::string ADB::run(const std::vector<std::string>& arguments, std::stop_token stop) const {
    ProcessResult result;
    try {
        result = runProcess(path, arguments, {timeout, kMaxOutput, stop});
    } catch (const std::system_error& e) {
        throw ZorbitsError::adb(e.what());
    }
    switch (result.end) {
        case ProcessResult::End::exited:
            break;
        case ProcessResult::End::stopped:
            throw Cancelled();
        case ProcessResult::End::timedOut:
            // A count of 1500 reads as 1.5 s.
            throw ZorbitsError::adb(fmt::format("no answer from adb within {} s", timeout.count() / 1000.0));
        case ProcessResult::End::tooLong:
            throw ZorbitsError::adb("adb printed more than it ever should");
    }
    if (result.succeeded()) return utf8Lossy(result.out);
    // The copy into a string is needed: trimmed() returns a view into a temporary that dies at the
    // end of this statement. Error text is preferred to the signal, and the signal to the exit
    // code.
    const std::string error(trimmed(utf8Lossy(result.err)));
    if (!error.empty()) throw ZorbitsError::adb(error);
    if (auto signal = result.signal()) throw ZorbitsError::adb(fmt::format("signal {}", *signal));
    throw ZorbitsError::adb(fmt::format("exit {}", result.exitCode().value_or(-1)));
}

// After the heading, "abc123 device model:Pixel_8" gives serial abc123, state device and model
// "Pixel 8". Devices in every state are returned, so callers must check the state before using
// one.
std::vector<ADB::Device> ADB::parseDevices(std::string_view output) {
    std::vector<Device> devices;
    bool heading = true;
    while (!output.empty()) {
        const auto end = output.find('\n');
        const std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
        if (line.empty()) continue;
        if (heading) {  // the tool's heading, whatever it says
            heading = false;
            continue;
        }
        std::vector<std::string_view> fields;
        std::size_t at = 0;
        while (at < line.size()) {
            const auto start = line.find_first_not_of(" \t", at);
            if (start == std::string_view::npos) break;
            // At the last field find_first_of returns npos, which min turns into the line's
            // length.
            const auto stop = std::min(line.find_first_of(" \t", start), line.size());
            fields.push_back(line.substr(start, stop - start));
            at = stop;
        }
        if (fields.size() < 2) continue;
        Device device{std::string(fields[0]), std::string(fields[1]), std::nullopt};
        for (auto field : fields) {
            constexpr std::string_view prefix = "model:";
            if (field.substr(0, prefix.size()) != prefix) continue;
            std::string model(field.substr(prefix.size()));
            std::replace(model.begin(), model.end(), '_', ' ');
            device.model = std::move(model);
            break;
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

std::optional<int> ADB::parseForwardPort(std::string_view output) {
    std::string_view text = trimmed(output);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Five characters at most keep the value at 99999 or below, so the int cannot overflow before
    // the range check.
    if (text.empty() || text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    // A port the tool could really have picked; anything else would make a broken URL.
    if (negative || port < 1 || port > 65535) return std::nullopt;
    return port;
}

std::vector<ADB::Device> ADB::devices(std::stop_token stop) const { return parseDevices(run({"devices", "-l"}, stop)); }

// Local port 0 lets adb pick a free port, which it prints.
int ADB::forward(std::string_view serial, int remotePort, std::stop_token stop) const {
    const std::string output =
        run({"-s", std::string(serial), "forward", "tcp:0", "tcp:" + std::to_string(remotePort)}, stop);
    if (auto port = parseForwardPort(output)) return *port;
    throw ZorbitsError::adb("unexpected forward output: " + output);
}

// No stop token is passed, so the removal still runs after a sync was stopped.
void ADB::removeForward(std::string_view serial, int localPort) const noexcept {
    try {
        run({"-s", std::string(serial), "forward", "--remove", "tcp:" + std::to_string(localPort)});
    } catch (...) {
        // A forward that cannot be removed dies with the tool's server; nothing to tell.
    }
}

void ADB::wakePhoneApp(std::string_view serial, std::stop_token stop) const {
    const std::string package = kPhonePackage;
    const std::string output = run({"-s", std::string(serial), "shell", "am", "start-foreground-service", "-n",
                                    package + "/.SyncService", "-a", package + ".action.SYNC"},
                                   stop);
    // A zero exit status is not enough here: the text printed by am is searched for an error as
    // well.
    if (output.find("Error") != std::string::npos)
        throw ZorbitsError::adb("couldn't start Zorbits! on the phone: " + output);
}

}  // namespace zorbits
