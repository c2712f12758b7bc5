// macDisplayName: the name under which this computer introduces itself to a phone when
// pairing. ZORBITS_MAC_NAME when set and not empty, else the pretty host name of
// /etc/machine-info (PRETTY_HOSTNAME), else the host name, else "Computer". Any thread.
#pragma once

#include "zorbits/core/environment.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zorbits {

// In the process's environment, or in the one given.
std::string macDisplayName();
std::string macDisplayName(const GetEnv& getenv);

// Where macDisplayName looks, for a test to replace.
struct MacNameSources {
    GetEnv getenv;
    std::filesystem::path machineInfo = "/etc/machine-info";
    std::function<std::optional<std::string>()> hostName;  // gethostname
};
std::string macDisplayName(const MacNameSources& sources);

}  // namespace zorbits
