// macDisplayName: the name under which this computer introduces itself to a phone when
// pairing. ZORBITS_MAC_NAME when set and not empty, else the pretty host name of
// /etc/machine-info (PRETTY_HOSTNAME), else the host name, else "Mac". Any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zorbits {

std::string macDisplayName();

// Where macDisplayName looks, for a test to replace.
struct MacNameSources {
    std::function<const char*(const char*)> getenv;
    std::filesystem::path machineInfo = "/etc/machine-info";
    std::function<std::optional<std::string>()> hostName;  // gethostname
};
std::string macDisplayName(const MacNameSources& sources);

}  // namespace zorbits
