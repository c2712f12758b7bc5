// ADB: the Android Debug Bridge tool, through which a phone on a USB cable is reached. It
// finds the tool, lists the attached devices, forwards a local TCP port to the phone
// app's port and removes the forward, and starts the app's sync service on the phone.
//
// A plain value (the tool's path and a time limit per run); it holds no mutable state, so
// any number of threads may use one at once. Every operation that runs the tool blocks
// its thread until the child exits: run them from background threads. The tool runs
// through runProcess (core/process.h): no shell, both pipes drained, output bounded, killed
// and waited for when the time limit passes or the stop token fires.
#pragma once

#include "zorbits/core/environment.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zorbits {

// The phone app's package; its sync service and action are named after it.
inline constexpr const char* kPhonePackage = "app.zorbits.phone";

struct ADB {
    // One line of the tool's device list.
    struct Device {
        std::string serial;
        std::string state;                 // "device" means ready; every other word means not usable now
        std::optional<std::string> model;  // "model:" column with "_" as spaces
        bool operator==(const Device&) const = default;
    };

    using GetEnv = zorbits::GetEnv;

    static constexpr std::chrono::milliseconds kDefaultTimeout{30000};
    // Output beyond this much on either pipe is not the tool's: the run fails.
    static constexpr std::size_t kMaxOutput = 1 << 20;

    std::string path;
    std::chrono::milliseconds timeout = kDefaultTimeout;

    // The first executable among candidates() of this environment (the process's own
    // when not given) and this executable's folder; throws ZorbitsError::adbNotFound.
    static ADB locate();
    static ADB locate(const GetEnv& getenv);
    static ADB locate(const GetEnv& getenv, const std::optional<std::filesystem::path>& ownFolder);
    // The first of these paths that names an executable file.
    static ADB locate(const std::vector<std::string>& candidates);
    // In order: $ZORBITS_ADB; "adb" beside our own executable; $ANDROID_HOME and
    // $ANDROID_SDK_ROOT + "/platform-tools/adb"; ~/Library/Android/sdk/platform-tools/adb,
    // /opt/homebrew/bin/adb, /usr/local/bin/adb (the macOS places); then the Linux ones,
    // ~/Android/Sdk/platform-tools/adb and /usr/bin/adb. No search of PATH.
    static std::vector<std::string> candidates(const GetEnv& getenv, const std::optional<std::filesystem::path>& ownFolder);

    // "devices -l", parsed. Throws ZorbitsError::adb.
    std::vector<Device> devices(std::stop_token stop = {}) const;
    // "-s serial forward tcp:0 tcp:remotePort": the local port the tool picked.
    // Throws ZorbitsError::adb.
    int forward(std::string_view serial, int remotePort, std::stop_token stop = {}) const;
    // "-s serial forward --remove tcp:localPort"; every failure is ignored.
    void removeForward(std::string_view serial, int localPort) const noexcept;
    // Starts the phone app's sync service in the foreground. Throws ZorbitsError::adb,
    // also when the activity manager's output reports an "Error".
    void wakePhoneApp(std::string_view serial, std::stop_token stop = {}) const;

    // Runs the tool with exactly these arguments; standard output as UTF-8 (invalid bytes
    // become U+FFFD) on exit status 0. Throws ZorbitsError::adb with the trimmed error
    // output, or "exit N" when there is none, or why the tool could not run; Cancelled
    // when `stop` fires.
    std::string run(const std::vector<std::string>& arguments, std::stop_token stop = {}) const;

    // The parsers behind devices() and forward(), for the tool's output as printed.
    static std::vector<Device> parseDevices(std::string_view output);
    // A decimal port from 1 to 65535 (an optional sign, digits only) after trimming.
    static std::optional<int> parseForwardPort(std::string_view output);
};

// Text as UTF-8 with every invalid byte sequence replaced by U+FFFD.
std::string utf8Lossy(std::string_view bytes);

}  // namespace zorbits
