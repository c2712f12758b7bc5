/*
 * Picks the first usable name from a fixed chain of sources and ends in a constant. The two
 * shorter overloads fill in the process environment and the system's sources, then hand over to
 * the one taking MacNameSources, which decides the order. A machine-info file that can't be read,
 * or an empty value, counts as absent and the next source is tried.
 */
#include "zorbits/pairing/mac_name.h"

#include "zorbits/core/atomic_file.h"

#include <climits>
#include <exception>
#include <string_view>
#include <unistd.h>

namespace zorbits {
namespace {

constexpr std::size_t kMaxMachineInfo = 64 * 1024;

// One value of an environment-style file: unquoted with backslash escapes, or in double
// quotes (backslash escapes) or single quotes (none), as systemd writes it.
std::string unquote(std::string_view value) {
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // Single quotes are tested first because a backslash inside them is literal; elsewhere it
        // takes the next character as it is. So "Ann\"s Mac" in double quotes yields Ann"s Mac,
        // and a lone backslash ending the value is kept.
        if (quote == '\'') {
            if (c == '\'') quote = 0;
            else out += c;
        } else if (c == '\\' && i + 1 < value.size()) {
            out += value[++i];
        } else if (quote == '"') {
            if (c == '"') quote = 0;
            else out += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> prettyHostName(const std::filesystem::path& machineInfo) {
    std::optional<std::string> text;
    try {
        text = atomic_file::read(machineInfo, kMaxMachineInfo);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!text) return std::nullopt;
    std::string_view rest(*text);
    std::optional<std::string> found;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
        constexpr std::string_view key = "PRETTY_HOSTNAME=";
        if (line.substr(0, key.size()) == key) found = unquote(line.substr(key.size()));  // the last one wins
    }
    // An empty last assignment cancels an earlier one: PRETTY_HOSTNAME=Desk followed by
    // PRETTY_HOSTNAME= gives nothing.
    if (found && found->empty()) return std::nullopt;
    return found;
}

std::optional<std::string> systemHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte less than the buffer is offered, so the zeroed last byte still ends the string if
    // the rest is filled.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

}  // namespace

std::string macDisplayName() { return macDisplayName(environment::process()); }

std::string macDisplayName(const GetEnv& getenv) { return macDisplayName({getenv, "/etc/machine-info", systemHostName}); }

std::string macDisplayName(const MacNameSources& sources) {
    if (auto name = environment::nonEmpty(sources.getenv, "ZORBITS_MAC_NAME")) return *name;
    if (auto pretty = prettyHostName(sources.machineInfo)) return *pretty;
    // Calling an unset std::function would throw, so a missing source is skipped.
    if (sources.hostName) {
        if (auto host = sources.hostName(); host && !host->empty()) return *host;
    }
    return "Computer";
}

}  // namespace zorbits
